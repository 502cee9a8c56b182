// Object security lists: loading from a stanza file and deciding.

#include "objects/ObjectSecurityList.h"

#include "base/ConfigFile.h"
#include "base/Keywords.h"
#include "base/Log.h"
#include "metatags/KeywordTexts.h"
#include "objects/metaobj/ObjectIdentity.h"

namespace {

// The numbers below are indexes into the keyword tables. RuleOf walks from kRuleAll to
// kRuleExcept, so the four rule indexes must stay consecutive and in step with their table.
constexpr char kObjectsStanza[] = "Objects";
constexpr int32_t kRuleKey = 1;    // category 12910
constexpr int32_t kObjectKey = 2;
constexpr int32_t kRuleAll = 1;    // category 12911
constexpr int32_t kRuleNone = 2;
constexpr int32_t kRuleOnly = 3;
constexpr int32_t kRuleExcept = 4;

// The format must hold exactly one %s, which receives path.
void Warn(const char* format, const char* path)
{
    if (!IsLoggingOn())
        return;
    LogLinePrefix();
    LogMessage("WARNING", format, path);
}

const CText& RuleWord(int32_t index)
{
    return KeywordText(kKeywordObjectRules, index);
}

// The rule as written when it is one of the four (ignoring case), else None.
CText RuleOf(const CText* value)
{
    // A missing or misspelled rule ends as None, so the kind is still listed but nothing of it may
    // be created.
    if (value != nullptr)
        for (int32_t index = kRuleAll; index <= kRuleExcept; ++index)
            if (value->IsEqualText(RuleWord(index)))
                return *value;
    return RuleWord(kRuleNone);
}

// Appends the pieces of a ';'-separated list, dropping empty ones.
void SplitObjects(const CText& list, std::vector<CText>& objects)
{
    const char* text = list.GetString();
    const uint32_t length = list.GetCharCount();
    uint32_t start = 0;
    // Running to i == length closes the last piece without a trailing ';'. With "a;;b", i=1 stores
    // "a", i=2 finds start already 2 and stores nothing, and i=4 stores "b". Spaces around a name
    // are kept.
    for (uint32_t i = 0; i <= length; ++i) {
        if (i < length && text[i] != ';')
            continue;
        if (i > start) {
            CText piece;
            piece.AssignBytes(text + start, i - start);
            objects.push_back(piece);
        }
        start = i + 1;
    }
}

}  // namespace

void TObjectSecurityList::Load(const ConfigFile& file)
{
    // Clearing comes first, so a file without the stanza leaves an empty list, which refuses every
    // kind.
    Clear();
    if (file.FindStanza(kObjectsStanza) == nullptr) {
        Warn("Could not read Objects from file %s", file.GetPath().GetString());
        return;
    }
    const char* objectKey = KeywordText(kKeywordObjectRuleKeys, kObjectKey).GetString();
    for (uint32_t i = 0; i < file.CountEntries(); ++i) {
        const Stanza* stanza = file.FindEntryStanza(i);
        if (stanza == nullptr) {
            Warn("Incorrect format for %s. Object Security information could not be loaded.",
                 file.GetPath().GetString());
            return;
        }
        Entry entry;
        entry.kind = stanza->GetName();
        entry.rule = RuleOf(stanza->GetValue(KeywordText(kKeywordObjectRuleKeys, kRuleKey).GetString()));
        // Values are numbered from 1 and the first null ends the loop; the pieces of all Object
        // keys join one list.
        for (uint32_t n = 1; const CText* list = stanza->GetNthValue(objectKey, n); ++n)
            SplitObjects(*list, entry.objects);
        m_entries.push_back(std::move(entry));
    }
}

bool TObjectSecurityList::IsAllowed(const CText& kind, const CText& object) const
{
    // The first entry whose kind matches decides; a later entry for the same kind is never
    // consulted.
    for (const Entry& entry : m_entries) {
        if (!entry.kind.IsEqualText(kind))
            continue;
        if (entry.rule.IsEqualText(RuleWord(kRuleAll)))
            return true;
        const bool onlyRule = entry.rule.IsEqualText(RuleWord(kRuleOnly));
        // Whatever is not All, Only or Except is refused here, before any path is resolved.
        if (!onlyRule && !entry.rule.IsEqualText(RuleWord(kRuleExcept)))
            return false;
        // Compared as resolved paths: "./a" or "b/../a" is the object "a".
        const CText resolved = ResolveObjectPath(object);
        bool listed = false;
        for (const CText& name : entry.objects)
            listed = listed || ResolveObjectPath(name).IsEqualText(resolved);
        // With the list "a;b", Only allows "a" and refuses "c", while Except does the reverse.
        // With an empty list, Only allows nothing and Except allows everything.
        return onlyRule ? listed : !listed;
    }
    return false;
}
