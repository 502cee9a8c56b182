// The BeginTransaction and EndTransaction actions: their stored forms, the
// transaction begun on the connection, and their executor.
#include "dbactions/TransactionActions.h"

#include <new>

#include "appfiles/AppFileErrors.h"
#include "appfiles/SectionHelpers.h"
#include "appfiles/XmlActionContext.h"
#include "appfiles/XmlHelpers.h"
#include "datasources/DataSource.h"
#include "dbactions/TransactionGenerator.h"
#include "server/QueryThread.h"

namespace {

// The value of a child whose text names one of two words (letter case
// ignored); an empty or missing child names the first. False for any other
// text.
bool ReadChoice(const dom::Element& element, const char* child, const char* first,
                uint32_t firstValue, const char* second, uint32_t secondValue, uint32_t& value)
{
    // The caller's value is written on a match alone, so a word that fits neither choice leaves
    // the field as it was. The order of the two words matters: the first is also the default for
    // an absent child.
    CText text;
    ReadChildElementText(element, child, text);
    if (text.IsEmpty() || text.IsEqualString(first)) {
        value = firstValue;
        return true;
    }
    if (text.IsEqualString(second)) {
        value = secondValue;
        return true;
    }
    return false;
}

}  // namespace

// ---- BeginTransaction -----------------------------------------------------

TTransOpenSpecification::TTransOpenSpecification()
    : TSourceSpecification(kActionBeginTransaction, sizeof(TTransOpenSpecification))
{
}

TTransOpenSpecification::~TTransOpenSpecification() = default;

// Works in two modes: without a target it makes the object itself, and with one it fills what the
// caller made. Running out of memory gives null rather than an exception.
TQuerySpecification* TTransOpenSpecification::Clone(TQuerySpecification* target) const
{
    if (target == nullptr) {
        target = new (std::nothrow) TTransOpenSpecification();
        if (target == nullptr)
            return nullptr;
    }
    // A target of another class fails the cast and gets just what the base class copies.
    if (auto* copy = dynamic_cast<TTransOpenSpecification*>(target)) {
        copy->Isolation = Isolation;
        copy->BeginFlag = BeginFlag;
    }
    // The base gets a target that exists by now, so the object filled above is the one it
    // completes.
    return TSourceSpecification::Clone(target);
}

bool TTransOpenSpecification::IsEqual(const TQuerySpecification& other) const
{
    // The pointer form of the cast gives null for another class instead of throwing. The null test
    // must stay ahead of the field comparisons, which read through o.
    const auto* o = dynamic_cast<const TTransOpenSpecification*>(&other);
    return TSourceSpecification::IsEqual(other) && o != nullptr && Isolation == o->Isolation &&
           BeginFlag == o->BeginFlag;
}

int16_t TTransOpenSpecification::ReadBinarySection(TDiskFile* stream, uint32_t tag,
                                                   uint32_t offset, uint32_t length)
{
    if (stream == nullptr)
        return kErrorNoStream;
    // Each call handles one section, so the fields can arrive in any order. A tag unknown here
    // goes to the base class, and a field whose section never comes keeps its present value.
    switch (tag) {
    case kSectionIsolation: return ReadWordSection(stream, tag, offset, length, Isolation);
    case kSectionBeginFlag: return ReadWordSection(stream, tag, offset, length, BeginFlag);
    default: return TSourceSpecification::ReadBinarySection(stream, tag, offset, length);
    }
}

int16_t TTransOpenSpecification::WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                                     std::vector<TSectionMapEntry>* map)
{
    if (stream == nullptr || map == nullptr)
        return kErrorNoStream;
    // The tags written here must match the cases of ReadBinarySection, or a saved value would not
    // come back. The same offset and map then go on to the base class for its sections.
    WriteWordSection(stream, offset, *map, kSectionIsolation, Isolation);
    WriteWordSection(stream, offset, *map, kSectionBeginFlag, BeginFlag);
    return TSourceSpecification::WriteBinarySections(stream, offset, map);
}

void TTransOpenSpecification::BeginOn(TDataSource* connection) const
{
    // The cast keeps the low eight bits of BeginFlag: 1 arrives as 1, but 256 would arrive as 0.
    connection->BeginTransaction(static_cast<uint8_t>(BeginFlag), Isolation);
}

// A new connection is handed out with its transaction already begun, so the caller must not begin
// another. A null from the base class is passed on with nothing begun.
TDataSource* TTransOpenSpecification::CreateDataSource(TQueryThread* thread)
{
    TDataSource* connection = TSourceSpecification::CreateDataSource(thread);
    if (connection != nullptr)
        BeginOn(connection);
    return connection;
}

// More than a test: a true result means the transaction has been begun on this connection, so call
// it just when the connection will be used.
bool TTransOpenSpecification::AcceptsDataSource(TDataSource* connection, TQueryThread* thread)
{
    // The base class is asked first, and the connection is touched only once it has agreed. A
    // connection that is not idle is turned down before anything is begun on it.
    if (!TSourceSpecification::AcceptsDataSource(connection, thread) || !connection->IsIdle())
        return false;
    BeginOn(connection);
    connection->SetTransactionIsolation(Isolation);
    return true;
}

TQueryGenerator* TTransOpenSpecification::CreateGenerator(TQueryThread* thread,
                                                          TDataSource* connection)
{
    return new (std::nothrow) TSQLTransactionGenerator(thread, this, connection);
}

void TTransOpenSpecification::Describe(CText& kind, CText& detail) const
{
    kind.AssignString("[Open Transaction] ");
    // Clears whatever text the caller's variable held before, as there is no detail to show.
    detail.Empty();
}

dom::Element TTransOpenSpecification::WriteXML(TXmlActionContext& context, dom::Element element)
{
    element = OwnActionElement(context, element, "BeginTransactionAction");
    if (element.IsNull())
        return element;
    element = TSourceSpecification::WriteXML(context, element);
    if (element.IsNull())
        return element;
    // Only these two values produce an element. With any other value none is written here, and
    // ReadXML takes the missing child as Exclusive.
    if (Isolation == kIsolationUncommitted)
        WriteTextElement(context.document, element, "Isolation", CText("Uncommitted"));
    else if (Isolation == kIsolationExclusive)
        WriteTextElement(context.document, element, "Isolation", CText("Exclusive"));
    return element;
}

int16_t TTransOpenSpecification::ReadXML(TXmlActionContext& context, const dom::Element& element)
{
    // Checked before the base class reads its part, so an unknown word ends the read early with
    // Isolation unchanged.
    if (!ReadChoice(element, "Isolation", "Exclusive", kIsolationExclusive, "Uncommitted",
                    kIsolationUncommitted, Isolation))
        return kErrorCorruptStructure;
    return TSourceSpecification::ReadXML(context, element);
}

// ---- EndTransaction -------------------------------------------------------

TTransCloseSpecification::TTransCloseSpecification()
    : TSourceSpecification(kActionEndTransaction, sizeof(TTransCloseSpecification))
{
}

TTransCloseSpecification::~TTransCloseSpecification() = default;

TQuerySpecification* TTransCloseSpecification::Clone(TQuerySpecification* target) const
{
    if (target == nullptr) {
        target = new (std::nothrow) TTransCloseSpecification();
        if (target == nullptr)
            return nullptr;
    }
    if (auto* copy = dynamic_cast<TTransCloseSpecification*>(target))
        copy->EndType = EndType;
    return TSourceSpecification::Clone(target);
}

bool TTransCloseSpecification::IsEqual(const TQuerySpecification& other) const
{
    const auto* o = dynamic_cast<const TTransCloseSpecification*>(&other);
    return TSourceSpecification::IsEqual(other) && o != nullptr && EndType == o->EndType;
}

int16_t TTransCloseSpecification::ReadBinarySection(TDiskFile* stream, uint32_t tag,
                                                    uint32_t offset, uint32_t length)
{
    if (stream == nullptr)
        return kErrorNoStream;
    switch (tag) {
    case kSectionEndType: return ReadWordSection(stream, tag, offset, length, EndType);
    case kSectionPlatform: {
        // The code goes into a local first because it is not an end type itself: 'mac ' becomes
        // commit, any other code rollback. This section and kSectionEndType set the same field, so
        // whichever is read later decides.
        uint32_t code = 0;
        const int16_t status = ReadWordSection(stream, tag, offset, length, code);
        // After a failed read EndType keeps its value instead of turning into a rollback from the
        // zero in code.
        if (status == kAppFileOk)
            EndType = code == FourCharCode("mac ") ? kEndCommit : kEndRollback;
        return status;
    }
    default: return TSourceSpecification::ReadBinarySection(stream, tag, offset, length);
    }
}

int16_t TTransCloseSpecification::WriteBinarySections(TDiskFile* stream, uint32_t& offset,
                                                      std::vector<TSectionMapEntry>* map)
{
    if (stream == nullptr || map == nullptr)
        return kErrorNoStream;
    // The end type is saved under its own tag, including one that was derived from a platform
    // section.
    WriteWordSection(stream, offset, *map, kSectionEndType, EndType);
    return TSourceSpecification::WriteBinarySections(stream, offset, map);
}

TQueryGenerator* TTransCloseSpecification::CreateGenerator(TQueryThread* thread,
                                                           TDataSource* /*connection*/)
{
    // The transaction to end belongs to the thread, so the connection passed in is ignored.
    // Without a thread or an explicit transaction the generator is still made, with a null data
    // source.
    TDataSource* open = thread != nullptr ? thread->GetExplicitTransaction() : nullptr;
    auto* generator = new (std::nothrow) TSQLTransactionGenerator(thread, this, open);
    // The choice is copied into the generator now; a later change of EndType does not reach a
    // generator already made.
    if (generator != nullptr)
        generator->SetCommit(IsCommit());
    return generator;
}

void TTransCloseSpecification::Describe(CText& kind, CText& detail) const
{
    kind.AssignString("[Close Transaction] ");
    detail.AssignString(IsCommit() ? " with commit " : " with rollback ");
}

dom::Element TTransCloseSpecification::WriteXML(TXmlActionContext& context, dom::Element element)
{
    element = OwnActionElement(context, element, "EndTransactionAction");
    if (element.IsNull())
        return element;
    // Written for every value: kEndRollback gives Rollback, anything else Commit.
    WriteTextElement(context.document, element, "EndType",
                     CText(EndType == kEndRollback ? "Rollback" : "Commit"));
    // Goes straight to TQuerySpecification, passing over the XML part of TSourceSpecification,
    // unlike the binary form. ReadXML skips the same level, and the two must change together.
    return TQuerySpecification::WriteXML(context, element);
}

int16_t TTransCloseSpecification::ReadXML(TXmlActionContext& context, const dom::Element& element)
{
    // A missing or empty EndType means commit, while a word such as "abort" is refused as a
    // corrupt structure.
    if (!ReadChoice(element, "EndType", "Commit", kEndCommit, "Rollback", kEndRollback, EndType))
        return kErrorCorruptStructure;
    return TQuerySpecification::ReadXML(context, element);
}
