/*
 * Supplies the default behaviour that action classes inherit, along with helpers for comparing
 * texts, searching the tree and showing type codes. The defaults describe an action that needs no
 * data source or generator, hands control back to its parent node and yields its stored output
 * texts. Subclasses handle their own fields and property ids and pass the rest down to these
 * methods. Some defaults call virtual methods in turn, so an override of IsContainer,
 * IsValidProperty or GetResultsOutput also changes comparison or property access here.
 */
#include "appfiles/QueryAction.h"

#include <cstring>

// Same characters, letter case respected. An empty text equals every other
// empty text, however it came to be empty.
bool SameBytes(const CText& a, const CText& b)
{
    // The counts are compared first, so memcmp runs only when its length holds for both buffers.
    return a.GetCharCount() == b.GetCharCount() &&
           std::memcmp(a.GetString(), b.GetString(), a.GetCharCount()) == 0;
}

TActionNode* FindNamedAncestor(TActionNode* start, const CText& name)
{
    for (TActionNode* node = start; node != nullptr; node = node->Parent) {
        if (node->Action != nullptr && node->Action->GetNameText().IsEqualText(name))
            return node;
        // A node that is its own parent ends the walk; without this test the loop would never
        // leave it.
        if (node->Parent == node)
            break;
    }
    return nullptr;
}

CText TypeCodeText(uint32_t code)
{
    // The highest byte comes first, whatever the machine's byte order: 0x73726368 gives 's', 'r',
    // 'c', 'h'. The length of 4 is passed explicitly, so the padding spaces of a code such as "if
    // " are kept.
    const char chars[5] = {static_cast<char>(code >> 24), static_cast<char>(code >> 16),
                           static_cast<char>(code >> 8), static_cast<char>(code), '\0'};
    CText text;
    text.AssignBytes(chars, 4);
    return text;
}

TQuerySpecification::TQuerySpecification(uint32_t typeCode, uint32_t recordSize)
    : RecordSize(recordSize), TypeCode(typeCode)
{
}

TQuerySpecification::~TQuerySpecification()
{
    Assignments.FreeElementTexts();
}

void TQuerySpecification::ConvertLegacyRecord(uint32_t, uint32_t, const void*, uint32_t, void*) {}

TQuerySpecification* TQuerySpecification::Clone(TQuerySpecification* target) const
{
    if (target == nullptr)
        target = new TQuerySpecification();
    // OwnerFile and Node are copied as bare pointers, so source and clone refer to the same file
    // and node, and neither owns them.
    target->OwnerFile = OwnerFile;
    target->ErrorOutput.AssignText(ErrorOutput);
    target->NoResultsOutput.AssignText(NoResultsOutput);
    target->ResultsOutput.AssignText(ResultsOutput);
    target->Name.AssignText(Name);
    // The code follows the source even when target is a plain action. RecordSize stays as target's
    // constructor set it, because it describes target's own class.
    target->TypeCode = TypeCode;
    target->RecordVersion = RecordVersion;
    target->Comments.AssignText(Comments);
    target->ParentName.AssignText(ParentName);
    target->Node = Node;
    target->PushResults = PushResults;
    target->Expanded = Expanded;
    target->Assignments.AppendAll(Assignments);
    return target;
}

bool TQuerySpecification::IsEqual(const TQuerySpecification& other) const
{
    if (TypeCode != other.TypeCode)
        return false;
    // Two containers with the same code count as equal here, whatever their texts and flags.
    if (IsContainer())
        return true;
    return SameBytes(ResultsOutput, other.ResultsOutput) &&
           SameBytes(ErrorOutput, other.ErrorOutput) &&
           SameBytes(NoResultsOutput, other.NoResultsOutput) &&
           SameBytes(Comments, other.Comments) && PushResults == other.PushResults &&
           Expanded == other.Expanded;
}

TDataSource* TQuerySpecification::CreateDataSource(TQueryThread*)
{
    return nullptr;
}

bool TQuerySpecification::MatchesDataSource(TDataSource*, TQueryThread*)
{
    return true;
}

bool TQuerySpecification::AcceptsDataSource(TDataSource*, TQueryThread*)
{
    return true;
}

void TQuerySpecification::AttachDataSource(TDataSource*, TQueryThread*) {}

TQueryGenerator* TQuerySpecification::CreateGenerator(TQueryThread*, TDataSource*)
{
    return nullptr;
}

TActionNode* TQuerySpecification::NextNode(TActionNode*, TQueryThread*, bool&, CText&, CText&)
{
    // An action without a node cannot be walked; the sentinel ends the frame.
    return Node != nullptr ? Node->Parent : &TActionNode::EndSentinel;
}

bool TQuerySpecification::Link(TZarvoFile*)
{
    // An action that was never given a node fails the check, just as one with children does.
    return Node != nullptr && Node->FirstChild == nullptr;
}

void TQuerySpecification::Describe(CText& kind, CText& detail) const
{
    kind.AssignString("[Results Action] ");
    // Clears whatever the caller's text held before, so no detail of an earlier action remains.
    detail.Empty();
}

void TQuerySpecification::GetResultsOutput(CText& text) const
{
    text.AssignText(ResultsOutput);
}

int32_t TQuerySpecification::FirstProperty(int32_t& id, int32_t& index)
{
    id = kPropertyName;
    index = 0;
    return kPropertyOk;
}

int32_t TQuerySpecification::NextProperty(int32_t& id, int32_t& index)
{
    // Ids 1 to 4 step up by one, so 4 gives 5, while 0 goes straight to 2 as if Name had just been
    // visited. Id 5 ends the listing and keeps its value; negative ids and those above 5 are
    // unknown.
    if (id >= 0 && id < kPropertyErrorOutput) {
        id = id == 0 ? kPropertyComments : id + 1;
        index = 0;
        return kPropertyOk;
    }
    if (id == kPropertyErrorOutput) {
        index = 0;
        return kPropertyEnd;
    }
    return kPropertyUnknown;
}

bool TQuerySpecification::IsValidProperty(int32_t id, int32_t) const
{
    return id >= kPropertyName && id <= kPropertyErrorOutput;
}

int32_t TQuerySpecification::GetProperty(CText& text, int32_t id, int32_t) const
{
    switch (id) {
    case kPropertyName: text.AssignText(Name); return kPropertyOk;
    case kPropertyComments: text.AssignText(Comments); return kPropertyOk;
    // Goes through the virtual method, so a Presentation action reports its include tag here,
    // although SetProperty with the same id writes the ResultsOutput field.
    case kPropertyResultsOutput: GetResultsOutput(text); return kPropertyOk;
    case kPropertyNoResultsOutput: text.AssignText(NoResultsOutput); return kPropertyOk;
    case kPropertyErrorOutput: text.AssignText(ErrorOutput); return kPropertyOk;
    default: return kPropertyUnknown;
    }
}

int32_t TQuerySpecification::SetProperty(const CText* text, int32_t id, int32_t)
{
    // IsValidProperty is virtual and may accept a subclass's ids as well. Overrides must therefore
    // take their own ids out before calling this method, since the switch sends every id other
    // than 1 to 4 to ErrorOutput.
    if (!IsValidProperty(id, 0))
        return kPropertyUnknown;
    // A null text changes nothing, for every id.
    if (text == nullptr)
        return kPropertyOk;
    switch (id) {
    case kPropertyName: Name.AssignText(*text); break;
    case kPropertyComments: Comments.AssignText(*text); break;
    case kPropertyResultsOutput: ResultsOutput.AssignText(*text); break;
    case kPropertyNoResultsOutput: NoResultsOutput.AssignText(*text); break;
    default: ErrorOutput.AssignText(*text); break;
    }
    return kPropertyOk;
}

uint32_t TQuerySpecification::AddDependencies(TDependencySet&)
{
    return 0;
}

uint32_t TQuerySpecification::AddDependenciesCounted(TDependencyList&)
{
    return 0;
}

// Null means "leave as it is" in these three setters; to clear an output, pass an empty text.
void TQuerySpecification::SetResultsOutput(const CText* text)
{
    if (text != nullptr)
        ResultsOutput.AssignText(*text);
}

void TQuerySpecification::SetNoResultsOutput(const CText* text)
{
    if (text != nullptr)
        NoResultsOutput.AssignText(*text);
}

void TQuerySpecification::SetErrorOutput(const CText* text)
{
    if (text != nullptr)
        ErrorOutput.AssignText(*text);
}
