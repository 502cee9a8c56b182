/*
 * Turns a @NEXT or @PREV tag into an HTML form with a single button. Both handlers go through
 * WriteButton, which reads the tag's attributes, collects the start row, page size and row counts
 * of the running action from the thread, and lets one of the two page window functions work out
 * the target page. The window and the texts then go to TQueryThread::BuildButtonForm, which
 * encodes them and writes the markup. The window functions touch no shared state, while the
 * handlers need the global lock for what they read from the thread.
 */
#include "datasources/PageButtonTags.h"

#include <algorithm>
#include <memory>

#include "base/EncodeDecode.h"
#include "base/Text.h"
#include "datasources/DataSource.h"
#include "metatags/KeywordTexts.h"
#include "metatags/MetaTagHandler.h"
#include "metatags/ResultRowTags.h"
#include "metatags/TagIterator.h"
#include "server/QueryThread.h"
#include "variables/Variable.h"

namespace {

// Without MaxRows the page is what was shown.
uint32_t PageSize(uint32_t pageSize, uint32_t fetched)
{
    // This is also the step between pages: with no MaxRows and 7 rows shown, paging moves by 7.
    return pageSize != 0 ? pageSize : fetched;
}

// Rows of the running action's result set (its last row index); 0 when
// there is none.
uint32_t FetchedRows(TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    std::unique_ptr<Variable> found = thread->LookupVariable(ResultSetName(), CText());
    // The cast below holds only for an array, so any other value counts as no rows.
    if (!IsArray(found.get()))
        return 0;
    // A negative last row would turn into a huge unsigned number in the cast, so it is raised to 0
    // first.
    return static_cast<uint32_t>(std::max(0, static_cast<const Array&>(*found).GetLastRow()));
}

// An attribute by name or position, unquoted, unexpanded; fallback when it
// is absent or empty.
CText ReadOr(CTagIterator* tag, int32_t attribute, int32_t position, const char* fallback)
{
    CText value;
    // An attribute that is present but empty must not win over the default, or the form could get
    // an unnamed query argument.
    if (!tag->GetAttribute(&AttributeKeyword(attribute), position, &value, true) ||
        value.IsEmpty())
        value = fallback;
    return value;
}

bool WriteButton(bool next, uint8_t mode, CText* out, CTagIterator* tag, TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    // Other modes leave out untouched; true is returned only once the form has been written.
    if (mode != kExpandNormal)
        return false;
    const CText label =
        ReadOr(tag, kAttrFORMAT, 0, next ? "Next %d Matches" : "Previous %d Matches");
    const CText name = ReadOr(tag, kAttrNAME, 1, "start");
    const CText search = ReadOr(tag, kAttrSEARCH, 2, "");
    const CText trailer = ReadOr(tag, kAttrPOST, 3, "");
    const CText image = ReadOr(tag, kAttrIMAGE, 4, "");

    const uint32_t start = CurrentStartRow(thread);
    const uint32_t pageSize = CurrentMaxRows(thread);
    const uint32_t fetched = FetchedRows(thread);
    // Without a connection the total is passed as unknown, so NextPageWindow judges by whether the
    // page was full. The previous page needs no total, as its rows follow from the start row and
    // the step.
    const PageWindow page =
        next ? NextPageWindow(start, pageSize, fetched,
                              thread->connection != nullptr ? thread->connection->GetTotalRows()
                                                            : -1)
             : PreviousPageWindow(start, pageSize, fetched);
    thread->BuildButtonForm(*out, label, name, search, trailer, image, page.firstRow,
                            page.rowCount);
    return true;
}

}  // namespace

PageWindow NextPageWindow(uint32_t startRow, uint32_t pageSize, uint32_t fetched,
                          int32_t totalRows)
{
    const uint32_t size = PageSize(pageSize, fetched);
    // The sum is taken in 64 bits because a start row near the 32-bit limit would otherwise wrap
    // to a small one.
    const uint64_t first = static_cast<uint64_t>(startRow) + size;
    uint64_t left = 0;
    // Start 11, size 10 and total 25 give first 21 and 5 rows left; with total 20 nothing is left.
    // Comparing before subtracting keeps the unsigned difference from wrapping.
    if (totalRows >= 0)
        left = static_cast<uint64_t>(totalRows) >= first ? totalRows - first + 1 : 0;
    else if (pageSize != 0 && fetched >= pageSize)
        left = size;  // a full page: there may be more
    const auto clamp = [](uint64_t n) {
        return static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
    };
    // What is left is cut to one page: start 1, size 10 and total 100 leave 90 rows, but the
    // window is 11 with 10 rows.
    return {clamp(first), clamp(std::min<uint64_t>(left, size))};
}

PageWindow PreviousPageWindow(uint32_t startRow, uint32_t pageSize, uint32_t fetched)
{
    const uint32_t size = PageSize(pageSize, fetched);
    // A start row of 0 counts as 1; otherwise start - first below would be 0 - 1 and wrap.
    const uint32_t start = std::max<uint32_t>(startRow, 1);
    // Start 21 with size 10 gives row 11 and 10 rows, start 6 gives row 1 and 5 rows, and start 1
    // gives row 1 and none.
    const uint32_t first = start > size ? start - size : 1;
    return {first, start - first};
}

void TQueryThread::BuildButtonForm(CText& out, const CText& label, const CText& argumentName,
                                   const CText& search, const CText& trailer, const CText& image,
                                   uint32_t firstRow, uint32_t rowCount)
{
    // Everything but the trailer lands inside a quoted attribute value: a
    // quote or angle bracket in a page-supplied text must not end it.
    CText action;
    GetActionPath(action);
    CText file;
    GetCurrentAppFileName(file);
    action.AppendText(file);
    // Encoding works in place and the parameters are const, so each text is encoded in a copy.
    CText name(argumentName);
    CText query(search);
    CText picture(image);
    CText count;
    count.AssignULong(rowCount);
    // The label is text with "%d" in it, never a format: every other "%"
    // stays as written.
    const char* text = label.GetString();
    const uint32_t length = label.GetCharCount();
    CText shown = CText::WithCapacity(length + 16);
    for (uint32_t i = 0; i < length; ++i) {
        // With a count of 10, "50% of %d" becomes "50% of 10". The length test keeps a "%" at the
        // very end from looking past the text.
        if (text[i] == '%' && i + 1 < length && text[i + 1] == 'd') {
            shown.AppendText(count);
            ++i;
        } else {
            shown.AppendChar(text[i]);
        }
    }
    // Encoding follows the filling in of the label and comes before the capacity is added up, so
    // the sizes summed below are those of the encoded texts.
    for (CText* attribute : {&action, &name, &query, &picture, &shown})
        TEncodeDecode(attribute).Encode(TEncodeDecode::kHtmlEntities);

    CText form = CText::WithCapacity(128 + action.GetCharCount() + name.GetCharCount() +
                                     query.GetCharCount() + shown.GetCharCount() +
                                     trailer.GetCharCount() + picture.GetCharCount());
    form.AppendString("<FORM METHOD=POST ACTION=\"");
    form.AppendText(action);
    form.AppendChar('?');
    form.AppendText(name);
    form.AppendChar('=');
    form.AppendULong(firstRow);
    if (!query.IsEmpty()) {
        form.AppendChar('&');
        form.AppendText(query);
    }
    form.AppendString("\"><INPUT TYPE=");
    // Both branches stop inside an open VALUE quote, so the label appended next fits either kind
    // of button.
    if (!picture.IsEmpty()) {
        form.AppendString("IMAGE SRC=\"");
        form.AppendText(picture);
        form.AppendString("\" VALUE=\"");
    } else {
        form.AppendString("SUBMIT VALUE=\"");
    }
    form.AppendText(shown);
    form.AppendString("\">");
    form.AppendText(trailer);
    form.AppendString("</FORM>");
    out = form;
}

bool NextTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
             TQueryThread* thread)
{
    return WriteButton(true, mode, out, tag, thread);
}

bool PrevTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
             TQueryThread* thread)
{
    return WriteButton(false, mode, out, tag, thread);
}
