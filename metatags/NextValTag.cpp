/*
 * Reads and expands the tag's attributes, looks the variable up, and adds the step to its value.
 * FindVariable yields both a variable to read from and the store that holds it; the new value goes
 * back through that store. Each check that fails returns true while the output is still empty and
 * before anything is stored, so the order of checks decides which warning appears.
 */
#include "metatags/NextValTag.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "base/Text.h"
#include "metatags/KeywordTexts.h"
#include "metatags/MetaTagHandler.h"
#include "metatags/TagIterator.h"
#include "metatags/VariableTags.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "variables/Variable.h"
#include "variables/VariableStore.h"

namespace {

// A whole number in at most the first 99 bytes of text, white space allowed
// after its digits and nothing else.
bool ParseWholeNumber(const char* bytes, uint32_t length, int32_t& value)
{
    // Zero-filled and one byte longer than what is copied, so strtol finds a terminating NUL;
    // bytes past the 99th are ignored.
    char buffer[100] = {};
    const uint32_t kept = length < 99 ? length : 99;
    for (uint32_t i = 0; i < kept; ++i)
        buffer[i] = bytes[i];
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good number.
    errno = 0;
    const long parsed = std::strtol(buffer, &end, 10);
    // end stays at buffer when there are no digits, as with empty text. The range test matters
    // where long has 64 bits: 2147483648 parses there but is refused here.
    if (end == buffer || errno == ERANGE || parsed > INT32_MAX || parsed < INT32_MIN)
        return false;
    while (*end != '\0' && std::isspace(static_cast<unsigned char>(*end)))
        ++end;
    if (*end != '\0')
        return false;
    value = static_cast<int32_t>(parsed);
    return true;
}

void Warn(TQueryThread* thread, const char* what, const CText& quoted, const char* tail) REQUIRES(GetGlobalLock())
{
    // Tested first, so the row is not built when logging is off.
    if (thread->GetLoggingLevel() <= 0)
        return;
    CText row("[Warning] NEXTVAL: ");
    row.AppendString(what);
    row.AppendChar('"');
    row.AppendText(quoted);
    row.AppendChar('"');
    row.AppendString(tail);
    thread->AddDebugRow(row);
}

}  // namespace

bool NextValTag(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool*, bool*,
                TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    if (mode != kExpandNormal)
        return false;
    out->Empty();
    TQueryApplication* app = thread->Server();
    CText name, scope, step;
    if (app == nullptr || !tag->GetAttribute(&AttributeKeyword(kAttrNAME), 1, &name, true)) {
        if (thread->GetLoggingLevel() > 0)
            thread->AddDebugRow(CText("[Warning] NEXTVAL: no name specified"));
        return true;
    }
    auto expand = [thread](CText& text) REQUIRES(GetGlobalLock()) {
        thread->ExpandMetaTags(&text, kExpandToEnd, kExpandNormal, false, false, false);
    };
    expand(name);
    if (tag->GetAttribute(&AttributeKeyword(kAttrSCOPE), 0, &scope, true))
        expand(scope);
    if (tag->GetAttribute(&AttributeKeyword(kAttrSTEP), 2, &step, true))
        expand(step);
    // Tested after expansion, so a STEP that expands to nothing counts as 1, just like a missing
    // one.
    if (step.IsEmpty())
        step = "1";

    // "scope$name" as messages show it.
    CText fullName;
    if (!scope.IsEmpty()) {
        // The resolved scope serves the messages only; the lookup below gets the scope as
        // expanded.
        thread->ResolveScopeName(scope, fullName);
        if (!fullName.IsEmpty())
            fullName.AppendChar('$');
    }
    fullName.AppendText(name);

    // The lookup gets its own copies, so name and scope are still as expanded when the change is
    // recorded at the end.
    CText findName(name), findScope(scope);
    std::unique_ptr<Variable> copy;
    VariableStore* store = nullptr;
    app->FindVariable(thread, findName, findScope, copy, store);
    if (copy == nullptr || store == nullptr) {
        Warn(thread, "variable ", fullName, " not found");
        return true;
    }
    // Must come before the cast to Scalar below, which checks nothing at run time.
    if (!IsScalar(copy.get())) {
        Warn(thread, "variable ", fullName, " not a scalar");
        return true;
    }
    const auto& scalar = static_cast<const Scalar&>(*copy);
    const char* data = scalar.GetData();
    int32_t value = 0;
    // Null data is read as empty text, which is no number, so it ends in the warning.
    if (!ParseWholeNumber(data != nullptr ? data : "", data != nullptr ? scalar.GetDataSize() : 0,
                          value)) {
        Warn(thread, "variable ", fullName, " not an integer");
        return true;
    }
    int32_t increment = 0;
    // A sign is accepted, so a STEP of -1 counts down.
    if (!ParseWholeNumber(step.GetString(), step.GetCharCount(), increment)) {
        CText tail(" specified for \"");
        tail.AppendText(fullName);
        tail.AppendChar('"');
        Warn(thread, "bad step ", step, tail.GetString());
        return true;
    }
    // Wraps as the 32-bit counter it is.
    const auto next = static_cast<int32_t>(static_cast<uint32_t>(value) +
                                           static_cast<uint32_t>(increment));
    // Added as unsigned because signed overflow is undefined: 2147483647 plus 1 gives -2147483648.
    // The output is filled first, since its text is also what is stored and recorded below.
    out->AssignLong(next);
    store->SetValue(copy.get(), out->GetString(), out->GetCharCount());
    RecordChangedVariable(scope, name, *out, thread);
    return true;
}
