// Fuzzes the meta tag scanner and the substitution driver with arbitrary
// text: the plain tag reader against the full grammar at every '<', every
// scanner operation on every tag found, then a full expansion
// with a few handlers that replace, expand, cut, drop line ends and widen
// tags. The first byte picks the driver's arguments.

#include <cstddef>
#include <cstdint>

#include "base/Text.h"
#include "metatags/KeywordTexts.h"
#include "metatags/TagIterator.h"
#include "metatags/TagTrie.h"
#include "server/QueryThread.h"
#include "server/Subsystems.h"

namespace {

bool Echo(uint8_t, CText* out, CTagIterator* tag, bool*, bool*, bool*, TQueryThread*)
{
    tag->GetAttribute(&AttributeKeyword(kAttrVALUE), 1, out, true);
    return true;
}

bool Expand(uint8_t mode, CText* out, CTagIterator* tag, bool*, bool* refs, bool*,
            TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    tag->GetAttribute("", 1, out, true);
    thread->ExpandMetaTags(out, kExpandToEnd, mode, false, *refs, false);
    return true;
}

bool Block(uint8_t mode, CText* out, CTagIterator* tag, bool* html, bool*, bool*,
           TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    if (!tag->ExtractBlockBody(out))
        return false;
    *html = false;
    thread->ExpandMetaTags(out, kExpandToEnd, mode, false, false, false);
    return true;
}

bool CutAfter(uint8_t, CText*, CTagIterator* tag, bool*, bool*, bool*, TQueryThread*)
{
    tag->CutTextAfterTag();
    return true;
}

bool CutBefore(uint8_t, CText* out, CTagIterator* tag, bool*, bool*, bool*, TQueryThread*)
{
    tag->CutTextBeforeTag();
    out->AssignString("<@E VALUE=x>");
    return true;
}

bool Fail(uint8_t, CText* out, CTagIterator* tag, bool*, bool*, bool* sql, TQueryThread* thread) REQUIRES(GetGlobalLock())
{
    thread->ReportError(-18);
    tag->GetWord(-1, out);
    *sql = true;
    return true;
}

bool Branches(uint8_t, CText*, CTagIterator* tag, bool*, bool*, bool*, TQueryThread*)
{
    CText a1, a2;
    uint32_t elseStart = 0, elseLength = 0, endStart = 0, endLength = 0;
    tag->FindIfBranch(&a1, &a2, &elseStart, &elseLength, &endStart, &endLength);
    return false;
}

// Drops the line end after the tag; keeps the tag when it has attributes.
bool Drop(uint8_t, CText*, CTagIterator* tag, bool*, bool*, bool*, TQueryThread*)
{
    tag->DropLineEndAfterTag();
    return tag->wordCount < 2;
}

// @IF's way: reads the rest of the text, widens the tag over as much of it
// as its first attribute says, and drops the line end after that.
bool Widen(uint8_t, CText* out, CTagIterator* tag, bool*, bool*, bool*, TQueryThread*)
{
    CText rest;
    tag->CopyTextFromTag(&rest);
    CText count;
    tag->GetAttribute("", 1, &count, true);
    tag->tagLength += count.ToUInt() % 64;
    tag->AppendTextBeforeTag(out);
    tag->DropLineEndAfterTag();
    return rest.GetCharCount() % 2 == 0;
}

// A streaming loop: takes what stands before the tag, then cuts it off.
bool Flush(uint8_t, CText* out, CTagIterator* tag, bool*, bool*, bool*, TQueryThread*)
{
    tag->AppendTextBeforeTag(out);
    tag->CutTextBeforeTag();
    return true;
}

void Scan(const CText& input, bool blocks)
{
    // The fast reader of plain tags must read every '<' as the full grammar.
    const char* bytes = input.GetString();
    const uint32_t length = input.GetCharCount();
    for (uint32_t k = 0; k < length; ++k)
        if (bytes[k] == '<' && !CTagIterator::PlainReadAgrees(bytes, k, length))
            __builtin_trap();

    CText text(input);
    CTagIterator tag(&text);
    CText out;
    while (tag.NextTag()) {
        tag.GetAttribute(&AttributeKeyword(kAttrNAME), 1, &out, true);
        tag.GetAttribute("", -1, &out, false);
        tag.GetAttribute("", 2, &out, true);
        tag.GetWord(-1, &out);
        tag.HasEquals(1);
        if (blocks)
            tag.ExtractBlockBody(&out);
    }
    CText conditions(input);
    CTagIterator branches(&conditions);
    CText a1, a2;
    uint32_t elseStart = 0, elseLength = 0, endStart = 0, endLength = 0;
    branches.FindIfBranch(&a1, &a2, &elseStart, &elseLength, &endStart, &endLength);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    RegisterAllSubsystems();
    LoadKeywordTexts();
    g_TagTrie.Insert(CText("@E"), Echo);
    g_TagTrie.Insert(CText("@X"), Expand);
    g_TagTrie.Insert(CText("@B"), Block);
    g_TagTrie.Insert(CText("@CA"), CutAfter);
    g_TagTrie.Insert(CText("@CB"), CutBefore);
    g_TagTrie.Insert(CText("@F"), Fail);
    g_TagTrie.Insert(CText("@IFB"), Branches);
    g_TagTrie.Insert(CText("@D"), Drop);
    g_TagTrie.Insert(CText("@W"), Widen);
    g_TagTrie.Insert(CText("@FL"), Flush);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The driver keeps its state under the process-wide lock.
    GlobalLockHolder lock;
    const uint8_t flags = data[0];
    CText input;
    input.AssignBytes(data + 1, static_cast<uint32_t>(size - 1));

    Scan(input, (flags & 0x80) != 0);

    CText text(input);
    TQueryThread request;
    request.stopOnError = (flags & 1) != 0;
    const uint32_t end = (flags & 2) != 0 ? text.GetCharCount() / 2 : kExpandToEnd;
    request.ExpandMetaTags(&text, end, (flags >> 2) & 1, (flags & 8) != 0, (flags & 16) != 0,
                           (flags & 32) != 0);
    return 0;
}
