/*
 * Answers the data-source tags from the request's thread object and the connection it currently
 * holds. The date, time and timestamp handlers differ only in a LiteralKind record and share
 * WriteLiteral, which picks value and format, expands both and lets the connection rewrite the
 * value in place. Numbers take a path of their own, because they are checked against the request's
 * number format before they are stripped and rewritten. RegisterDataSourceTags ties the handlers
 * to their tag codes.
 */
#include "datasources/DataSourceTags.h"

#include "base/ErrorNumbers.h"
#include "base/Text.h"
#include "datasources/DataSource.h"
#include "datasources/PageButtonTags.h"
#include "metatags/CalcExpression.h"
#include "metatags/KeywordTexts.h"
#include "metatags/MetaTagHandler.h"
#include "metatags/TagIterator.h"
#include "metatags/TagTable.h"
#include "server/QueryThread.h"

namespace {

// Which literal a date-like tag writes: its value attribute, the request's
// format for it and the connection's formatter.
struct LiteralKind {
    // The member pointers let one function serve three tags: requestFormat is called on the
    // thread, formatLiteral on its connection.
    int32_t valueAttribute;
    void (TQueryThread::*requestFormat)(CText&) const;
    void (TDataSource::*formatLiteral)(CText&, const CText&);
    bool fromFirstConversion;
};

// Works in place. The quotes are taken off after the expansion, so the test for an empty format in
// WriteLiteral sees the final text.
void ExpandUnquoted(TQueryThread* thread, uint8_t mode, CText* text) REQUIRES(GetGlobalLock())
{
    thread->ExpandMetaTags(text, kExpandToEnd, mode, false, false, false);
    text->Unquote();
}

bool WriteLiteral(const LiteralKind& kind, uint8_t mode, CText* out, CTagIterator* tag,
                  TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    CText format;
    out->Empty();
    tag->GetAttribute(&AttributeKeyword(kind.valueAttribute), 1, out, true);
    tag->GetAttribute(&AttributeKeyword(kAttrINFORMAT), 2, &format, true);
    TDataSource* connection = thread->connection;
    if (connection == nullptr)
        return true;
    // The default is fetched before the expansion, so the request's own format is expanded like a
    // written one.
    if (format.IsEmpty())
        (thread->*kind.requestFormat)(format);
    ExpandUnquoted(thread, mode, out);
    ExpandUnquoted(thread, mode, &format);
    // A written format can still expand to nothing, for instance when it is a tag with an empty
    // result; the request's format then steps in a second time.
    if (format.IsEmpty())
        (thread->*kind.requestFormat)(format);
    if (kind.fromFirstConversion) {
        // Text written before the first conversion is no part of the value's
        // layout.
        const int32_t percent = format.Find("%", 0, 1);
        // With "at %Y-%m" the percent sign is at 3 of 8 characters, so the right 5, "%Y-%m",
        // remain. A format without any conversion becomes empty and is passed on that way.
        if (percent < 0)
            format.Empty();
        else
            format = format.Right(format.GetCharCount() - static_cast<uint32_t>(percent));
    }
    (connection->*kind.formatLiteral)(*out, format);
    return true;
}

}  // namespace

bool DbmsTag(uint8_t, CText* out, CTagIterator*, bool*, bool*, bool*, TQueryThread* thread)
{
    // Emptied first, so that a request without a connection yields an empty text and still counts
    // as handled.
    out->Empty();
    if (thread->connection != nullptr)
        thread->connection->GetServerInfo(*out);
    return true;
}

bool DsTypeTag(uint8_t, CText* out, CTagIterator*, bool*, bool*, bool*, TQueryThread* thread)
{
    out->Empty();
    if (thread->connection != nullptr)
        thread->connection->GetDBMSName(*out);
    return true;
}

bool DsDateTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
               TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    static constexpr LiteralKind kDate{kAttrDATE, &TQueryThread::GetDateFormat,
                                       &TDataSource::FormatDateLiteral, false};
    return WriteLiteral(kDate, mode, out, tag, thread);
}

bool DsTimeTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
               TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    static constexpr LiteralKind kTime{kAttrTIME, &TQueryThread::GetTimeFormat,
                                       &TDataSource::FormatTimeLiteral, false};
    return WriteLiteral(kTime, mode, out, tag, thread);
}

bool DsTimestampTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
                    TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    // Of the three literal tags only this one drops the text before the first conversion; date and
    // time formats reach the connection whole.
    static constexpr LiteralKind kTimestamp{kAttrTS, &TQueryThread::GetTimestampFormat,
                                            &TDataSource::FormatTimestampLiteral, true};
    return WriteLiteral(kTimestamp, mode, out, tag, thread);
}

bool DsNumTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
              TQueryThread* thread)
{
    out->Empty();
    tag->GetAttribute(&AttributeKeyword(kAttrNUM), 1, out, true);
    ExpandUnquoted(thread, mode, out);
    CText decimal, currency, thousands;
    thread->GetDecimalChar(decimal);
    thread->GetCurrencyChar(currency);
    thread->GetThousandsChar(thousands);
    CCalcExpression calculation(thread, decimal, currency, thousands);
    // The check must come before the characters are removed, since it reads the value by the
    // request's own decimal, currency and thousands characters.
    if (!calculation.IsNumber(*out)) {
        // Spliced into a statement as it stands, such a value would be SQL
        // of the visitor's own making.
        if (thread->connection != nullptr) {
            // The message takes its copy of the value before NULL overwrites it.
            CText detail("@DSNUM: not a number, NULL used: ");
            detail.AppendText(*out);
            thread->ReportError(errnum::kExpression, &detail);
            out->AssignString("NULL");
        }
        return true;
    }
    // With currency "$" and thousands ",", an accepted "$1,234.50" becomes "1234.50". An unset
    // character is skipped, so no empty search text is passed to the replacement.
    if (!currency.IsEmpty())
        out->ReplaceAllExact(currency.GetString(), "");
    if (!thousands.IsEmpty())
        out->ReplaceAllExact(thousands.GetString(), "");
    if (thread->connection != nullptr) {
        CText dbDecimal;
        thread->GetDBDecimalChar(dbDecimal);
        thread->connection->FormatNumberLiteral(*out, dbDecimal.CharAtConst(0));
    }
    return true;
}

bool NumAffectedTag(uint8_t mode, CText* out, CTagIterator*, bool*, bool*, bool*,
                    TQueryThread* thread)
{
    // Declining comes before the first write, so out keeps what it held.
    if (mode != kExpandNormal)
        return false;
    // The count is kept on the thread, not on the connection, so it can be read without one.
    out->AssignLong(thread->affectedRows);
    return true;
}

void RegisterDataSourceTags()
{
    RegisterTagHandler(kTagDBMS, DbmsTag);
    RegisterTagHandler(kTagDSTYPE, DsTypeTag);
    RegisterTagHandler(kTagDSDATE, DsDateTag);
    RegisterTagHandler(kTagDSTIME, DsTimeTag);
    RegisterTagHandler(kTagDSTIMESTAMP, DsTimestampTag);
    RegisterTagHandler(kTagDSNUM, DsNumTag);
    RegisterTagHandler(kTagNEXT, NextTag);
    RegisterTagHandler(kTagPREV, PrevTag);
    RegisterTagHandler(kTagNUMAFFECTED, NumAffectedTag);
}
