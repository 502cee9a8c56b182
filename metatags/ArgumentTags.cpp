/*
 * Turns request data into tag output. The three argument handlers are thin wrappers that pass a
 * list selector to one shared routine, which reads the attributes and then either takes a single
 * value and formats it, or builds a one-column array and stores it as a temporary result. The CGI
 * field and cookie handlers write straight into the output text, while the counting loop hands its
 * block body to the shared loop machinery. A handler returning true has settled its output, even
 * an empty one; false means the tag was not handled.
 */
#include "metatags/ArgumentTags.h"

#include <memory>

#include "base/ErrorNumbers.h"
#include "base/Keywords.h"
#include "base/NameChains.h"
#include "base/Text.h"
#include "metatags/ArrayResult.h"
#include "metatags/FormatAttribute.h"
#include "metatags/KeywordTexts.h"
#include "metatags/RowLoopTags.h"
#include "metatags/TagAttributeValue.h"
#include "metatags/TagIterator.h"
#include "server/QueryThread.h"
#include "variables/Variable.h"

namespace {

constexpr int32_t kUserReferenceCookieKeyword = 25;  // among the configuration names

// Chooses the list for the array form and also the getter for the single-value form, so a new
// enumerator needs a case in both switches.
enum class ArgumentList { Search, Post, All };

// Returns a reference into the thread's own lists, so nothing is copied and the result must not
// outlive the thread object.
const TNameChain<TNamedValueList>& ListOf(TQueryThread* thread, ArgumentList list)
{
    switch (list) {
    case ArgumentList::Search: return thread->searchArguments;
    case ArgumentList::Post: return thread->postArguments;
    case ArgumentList::All: break;
    }
    // All leaves the switch and ends here, which also gives every path a return value.
    return thread->arguments;
}

// The argument's values as a one-column array result. The values come from
// outside, so the array is capped like every array built from outside input:
// more values than the cap are refused (-625, empty output), never cut to a
// part the page would take for the whole.
bool ArgumentArray(TQueryThread* thread, CTagIterator* tag, ArgumentList list,
                   const CText& name, CText* out, bool* htmlEncode, bool referencesAsText) REQUIRES(GetGlobalLock())
{
    const TNamedValueList* node = ListOf(thread, list).Find(name);
    // An argument that is not in the list counts as zero values and still yields an array, one
    // without data rows, instead of an error.
    const uint32_t rows = node != nullptr ? node->values.Count() : 0;
    if (rows > thread->GetMaxInputArrayCells()) {
        // With 5000 values and a smaller cap the detail reads "5000 x 1", rows by columns.
        CText detail;
        detail.AssignULong(rows).AppendString(" x 1");
        thread->ReportError(errnum::kArrayTooLarge, &detail);
        out->Empty();
        return true;
    }
    // The cast to a signed row count comes after the cap check, and the array gets its final size
    // at once.
    Array values("", "", nullptr, static_cast<int32_t>(rows), 1);
    if (node != nullptr) {
        ListIterators<CText> value(node->values);
        // Rows start at 1 because row 0 holds column names: values "7" and "9" land in cells (1,1)
        // and (2,1). The count comes from the same node, so the iterator is not advanced past its
        // last value.
        for (uint32_t row = 1; row <= rows; ++row) {
            const CText& text = value++;
            values.SetCellData(static_cast<int32_t>(row), 1, text.GetString(),
                               text.GetCharCount());
        }
    }
    return StoreArrayResult(thread, tag, values, out, htmlEncode, referencesAsText);
}

// Shared body of the argument handlers. The output is left as it came in when the mode is not
// kExpandNormal or when no name is given; the first case returns false, the second true.
bool ArgumentTag(ArgumentList list, const char* formatTagName, uint8_t mode, CText* out,
                 CTagIterator* tag, bool* htmlEncode, bool referencesAsText,
                 TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    if (mode != kExpandNormal)
        return false;
    CText name, type;
    ReadExpandedAttribute(tag, thread, kAttrNAME, 1, &name);
    ReadExpandedAttribute(tag, thread, kAttrTYPE, 0, &type);
    if (name.IsEmpty())
        return true;
    // The array form returns here, so a FORMAT attribute has no effect on it.
    if (type.IsEqualString("ARRAY"))
        return ArgumentArray(thread, tag, list, name, out, htmlEncode, referencesAsText);

    switch (list) {
    case ArgumentList::Search: thread->GetSearchArgument(name, *out); break;
    case ArgumentList::Post: thread->GetPostArgument(name, *out); break;
    case ArgumentList::All: thread->GetArgument(name, *out); break;
    }
    CText format;
    // Formatting works in place on the fetched value and therefore has to follow the getter; it
    // also runs when the argument was absent and the text is empty.
    if (ReadExpandedAttribute(tag, thread, kAttrFORMAT, 0, &format))
        ApplyFormatAttribute(thread, out, &format, nullptr, formatTagName);
    return true;
}

}  // namespace

bool SearchArgTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                  bool* referencesAsText, bool*, TQueryThread* thread)
{
    return ArgumentTag(ArgumentList::Search, "SEARCHARG", mode, out, tag, htmlEncode,
                       *referencesAsText, thread);
}

bool PostArgTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
                bool* referencesAsText, bool*, TQueryThread* thread)
{
    return ArgumentTag(ArgumentList::Post, "POSTARG", mode, out, tag, htmlEncode,
                       *referencesAsText, thread);
}

bool ArgTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
            bool* referencesAsText, bool*, TQueryThread* thread)
{
    return ArgumentTag(ArgumentList::All, "ARG", mode, out, tag, htmlEncode, *referencesAsText,
                       thread);
}

// Unlike the argument handlers this one accepts any mode and passes it on when expanding the name.
// The output is cleared before the lookup, so an early return leaves it empty.
bool CgiParamTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
                 TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    CText name;
    if (tag->GetAttribute(&AttributeKeyword(kAttrNAME), 1, &name, true))
        thread->ExpandMetaTags(&name, kExpandToEnd, mode, false, false, false);
    out->Empty();
    if (name.IsEmpty())
        return true;
    if (name.IsEqualString("PATH_ARGS")) {
        // Requests that come through the web server's plug-in carry no path
        // arguments of their own here.
        CText plugin;
        thread->GetCGIFieldByName(CText("PLUGIN_NAME"), plugin);
        if (plugin.IsEqualString("Plugin"))
            return true;
    }
    thread->GetCGIFieldByName(name, *out);
    return true;
}

// Also runs in every mode. The header line is a configured text that may itself hold tags, hence
// the expansion after it is copied to the output.
bool UserReferenceCookieTag(uint8_t mode, CText* out, CTagIterator*, bool*, bool*, bool*,
                            TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    out->Empty();
    if (thread->newUserReference) {
        out->AssignText(KeywordText(kKeywordConfigNames, kUserReferenceCookieKeyword));
        thread->ExpandMetaTags(out, kExpandToEnd, mode, false, false, false);
    }
    return true;
}

bool ForTag(uint8_t mode, CText* out, CTagIterator* tag, bool* htmlEncode,
            bool* referencesAsText, bool*, TQueryThread* thread)
{
    if (mode != kExpandNormal)
        return false;
    CText body;
    // Without a block body there is nothing to repeat, and false leaves the tag unhandled before
    // any loop attribute is read.
    if (!tag->ExtractBlockBody(&body))
        return false;
    const TagLoop::Walk walk = TagLoop::ReadWalk(tag, thread, 0);
    TagLoop(thread, nullptr).Run(tag, body, walk, false, *referencesAsText, true, out);
    *htmlEncode = false;
    return true;
}
