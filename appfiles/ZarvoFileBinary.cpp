// The legacy binary chunk file: a header, the action records, the file
// chunks and the file's section map. Run-only files scramble everything
// after the header and the not-viewable page.
#include <cstring>
#include <memory>

#include "appfiles/ActionRecord.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/QueryAction.h"
#include "appfiles/QuerySpecificationServer.h"
#include "appfiles/ZarvoFile.h"
#include "server/QueryThread.h"
#include "base/CipherText.h"
#include "base/DiskFile.h"
#include "base/Keywords.h"

namespace {

// WriteBinary stores 'rdoc' as the header's typeCode for a run-only file and 'docu' for any other;
// ReadBinary turns scrambling on only when it finds 'rdoc'.
constexpr uint32_t kKindRunOnly = FourCharCode("rdoc");
constexpr uint32_t kKindDocument = FourCharCode("docu");
constexpr uint32_t kChunkHostType = FourCharCode("htyp");
constexpr uint32_t kChunkDebug = FourCharCode("dbug");
constexpr uint32_t kChunkUser = FourCharCode("user");
constexpr uint32_t kChunkPassword = FourCharCode("pass");
constexpr int32_t kBitRoll = 0;  // the cipher method of the 'user' and 'pass' chunks
// Names the root that ReadBinary makes up when the first action is not a container, and stands in
// for an empty parent name in later records. Both uses need the same text, or such records would
// not find that root.
constexpr char kRootContainerName[] = "ContainerSpecif__1";

// Ties a chunk tag to the file field it fills, so that ReadFileChunk and WriteFileChunks work from
// one table. The 'dbug' entry has no field: both functions deal with that tag before they would
// use the pointer, and a new entry without a field needs the same care.
struct TextChunk {
    uint32_t tag;
    CText TZarvoFile::*field;
};

// The text chunks in the order they are written (after 'htyp').
constexpr TextChunk kTextChunks[] = {
    {FourCharCode("dsrc"), &TZarvoFile::DataSourceName},
    {FourCharCode("host"), &TZarvoFile::Host},
    {FourCharCode("data"), &TZarvoFile::Database},
    {kChunkUser, &TZarvoFile::UserName},
    {kChunkPassword, &TZarvoFile::Password},
    {FourCharCode("dbms"), &TZarvoFile::DBMS},
    {FourCharCode("form"), &TZarvoFile::Form},
    {kChunkDebug, nullptr},
    {FourCharCode("asts"), &TZarvoFile::ASTSignature},
    {FourCharCode("cmnt"), &TZarvoFile::Comments},
    {FourCharCode("athr"), &TZarvoFile::Author},
    {FourCharCode("titl"), &TZarvoFile::Title},
    {FourCharCode("vers"), &TZarvoFile::Revision},
};

// Asked by both the reader and the writer, so a tag added here is enciphered and deciphered alike;
// files that already hold that chunk in plain text would then be misread.
bool IsEnciphered(uint32_t tag)
{
    return tag == kChunkUser || tag == kChunkPassword;
}

}  // namespace

// Reads the header at offset 0, then takes the section map in its stored order: 'head' entries
// build ActionTree, the others go to ReadFileChunk. On an error the nodes attached so far stay in
// ActionTree. Linking the actions is left to the caller, as ReadFile does.
int16_t TZarvoFile::ReadBinary(TDiskFile* stream, TQuerySpecificationServer* factory,
                               TQueryThread* thread, bool allowRunOnly)
{
    if (stream == nullptr)
        return kErrorNoStream;
    Kind = kFileKindApplication;
    stream->SetScramble(false);
    TActionRecordHeader header;
    int16_t status = ReadRecordHeader(stream, 0, header);
    if (status != kDiskFileOk)
        return status;
    if (header.version < kLegacyVersion1 || header.version > kLegacyVersion3)
        return kErrorBadFileVersion;
    Version = header.version;
    if (header.typeCode == kKindRunOnly) {
        // Set before the permission check, so that a refused file is still marked as enveloped.
        Enveloped = true;
        if (!allowRunOnly)
            return kErrorEnvelopeNotAllowed;
        // The header is stored plain and the map is not, so the switch has to come between the two
        // reads.
        stream->SetScramble(true);
    }
    CQuerySectionIterator map(stream, header.mapOffset, header.sectionCount);
    if (map.GetCount() != header.sectionCount)
        return kErrorCorruptStructure;

    // The node attached last. A record gives its parent only by name, and the search starts here:
    // after A, B inside A and C inside B, a record with parent A is placed by going up from C
    // through B to A.
    TActionNode* previous = nullptr;
    while (const TSectionMapEntry* entry = map.Next()) {
        if (entry->tag != FourCharCode("head")) {
            ReadFileChunk(stream, entry->tag, entry->offset, entry->length);
            continue;
        }
        TActionRecordHeader record;
        status = ReadRecordHeader(stream, entry->offset, record);
        if (status != kDiskFileOk)
            return status;
        // A record of a version this server does not know is refused rather
        // than leaving a partial tree.
        if (record.version > kLegacyRecordVersion2 && record.version != kLegacyRecordVersion3)
            return kErrorBadFileVersion;
        // Without a factory the record headers are still checked but no actions are made, so the
        // read yields only the file's own fields.
        if (factory == nullptr)
            continue;
        // Owns the action until a node takes it over, so the error returns below free it. A type
        // the factory makes nothing for is passed over and does not fail the read.
        std::unique_ptr<TQuerySpecification> action(factory->CreateSpecification(record.typeCode));
        if (action == nullptr)
            continue;
        action->SetName(CText(record.name));
        status = action->ReadBinary(stream, record);
        if (status != kAppFileOk)
            return status;
        action->SetOwnerFile(this);
        AddToSize(action->GetRecordSize());

        TActionNode* parent = nullptr;
        // A first action that is no container gets a made-up root above it. A first action that is
        // a container meets neither branch, keeps a null parent and becomes the root itself. Later
        // records must find their parent by name.
        if (ActionTree == nullptr && action->GetTypeCode() != kActionContainer) {
            TQuerySpecification* root = factory->CreateSpecification(kActionContainer);
            if (root == nullptr)
                return kErrorCorruptStructure;
            root->SetName(CText(kRootContainerName));
            root->SetParentName(CText(kRootContainerName));
            root->SetOwnerFile(this);
            ActionTree = new TActionNode(root);
            root->SetNode(ActionTree);
            action->SetParentName(CText(kRootContainerName));
            parent = ActionTree;
        } else if (ActionTree != nullptr) {
            CText parentName;
            action->GetParentName(parentName);
            if (parentName.IsEmpty())
                parentName = kRootContainerName;
            parent = FindNamedAncestor(previous, parentName);
            if (parent == nullptr)
                return kErrorCorruptStructure;
        }
        auto* node = new TActionNode(action.release());
        node->Action->SetNode(node);
        if (parent == nullptr)
            ActionTree = node;
        else
            TActionNode::AppendChild(node, parent);
        previous = node;
        // A long file is read under the process-wide lock: let other
        // requests run between records. The tree is not visible to them yet.
        if (thread != nullptr)
            thread->CheckPoint();
    }
    return kAppFileOk;
}

// Handles a map entry that is not an action. A tag missing from the table changes no field and is
// only counted in the size, so an unknown chunk does not stop the read.
int16_t TZarvoFile::ReadFileChunk(TDiskFile* stream, uint32_t tag, uint32_t offset, uint32_t length)
{
    if (stream == nullptr)
        return kErrorNoStream;
    if (tag == kChunkHostType) {
        uint32_t kind = 0;
        int16_t status = stream->ReadLong(tag, offset, length, &kind);
        if (status != kDiskFileOk)
            return status;
        DefaultDataSourceKind = kind;
    } else if (tag == kChunkDebug) {
        // The entry's presence is the whole value: the writer maps this chunk with length 0 and
        // writes no bytes for it.
        Debug = true;
    } else {
        for (const TextChunk& chunk : kTextChunks) {
            if (chunk.tag != tag)
                continue;
            // The offset and length come from the file itself, so they are held against the stream
            // before a text of that length is read.
            if (!FitsInStream(stream, offset, length))
                return kDiskFileFailure;
            CCipherText text;
            int16_t status = stream->ReadText(tag, offset, length, &text);
            if (status != kDiskFileOk)
                return status;
            if (IsEnciphered(tag))
                text.Decrypt(kBitRoll, nullptr);
            // A deciphered text ends at its first NUL.
            AssignField(this->*chunk.field, text.GetString(), text.GetCharCount());
            break;
        }
    }
    AddToSize(length);
    return kAppFileOk;
}

// Writes each chunk at position and moves position past it, so the caller can put the map right
// behind the last one: from 1000, a reported length of 4 puts the next chunk at 1004. An empty
// field gets no chunk, and a later read leaves that field as it was.
void TZarvoFile::WriteFileChunks(TDiskFile* stream, uint32_t& position, TSectionMap& map,
                                 bool writePassword)
{
    uint32_t length = 0;
    stream->WriteLong(kChunkHostType, position, &length, &DefaultDataSourceKind);
    AddSectionMapEntry(map, kChunkHostType, position, length);
    position += length;
    for (const TextChunk& chunk : kTextChunks) {
        if (chunk.tag == kChunkDebug) {
            if (Debug)
                AddSectionMapEntry(map, kChunkDebug, position, 0);
            continue;
        }
        // The password goes into a file only when asked for: BitRoll hides
        // nothing.
        if (chunk.tag == kChunkPassword && !writePassword)
            continue;
        CCipherText text;
        text.AssignText(this->*chunk.field);
        if (text.IsEmpty())
            continue;
        if (IsEnciphered(chunk.tag))
            text.Encrypt(kBitRoll, nullptr);
        stream->WriteText(chunk.tag, position, &length, &text, true);
        AddSectionMapEntry(map, chunk.tag, position, length);
        position += length;
    }
}

// Lays the file out front to back and writes the header twice: first to take up its place, then
// with the map offset and section count, which are known only at the end.
int16_t TZarvoFile::WriteBinary(TDiskFile* stream, bool runOnly, bool writePassword)
{
    if (stream == nullptr)
        return kErrorNoStream;
    stream->SetScramble(false);
    TActionRecordHeader header;
    WriteRecordHeader(stream, 0, header);
    uint32_t position = kRecordHeaderSize;
    CText page;
    LoadTypedResourceText(FourCharCode("html"), 1, page);
    if (!page.IsEmpty()) {
        uint32_t length = 0;
        // The page gets no map entry, so ReadBinary does not come across it. It goes out before
        // scrambling is set, which keeps it plain in a run-only file too.
        stream->WriteText(FourCharCode("blur"), position, &length, &page, true);
        position += length;
    }
    stream->SetScramble(runOnly);

    TSectionMap map;
    for (TActionNode* node = ActionTree; node != nullptr;
         node = TActionNode::NextInSubtree(node, ActionTree)) {
        TQuerySpecification* action = node->Action;
        if (action == nullptr)
            continue;
        // The file keeps the tree only as parent names, so the name is taken afresh from the tree
        // here; otherwise a renamed parent or a moved node would be stored under its old parent.
        if (node->Parent != nullptr && node->Parent->Action != nullptr)
            action->SetParentName(node->Parent->Action->GetNameText());
        TActionRecordHeader record;
        action->WriteBinary(stream, position, record);
        // Follows the action's own write, because that call fills in the record being stored here.
        WriteRecordHeader(stream, position, record);
        AddSectionMapEntry(map, FourCharCode("head"), position, kRecordHeaderSize);
        position += kRecordHeaderSize;
    }
    WriteFileChunks(stream, position, map, writePassword);
    header.mapOffset = position;
    header.sectionCount = static_cast<uint32_t>(map.size());
    WriteSectionMap(stream, position, map);

    header.version = kLegacyRecordVersion2;
    header.typeCode = runOnly ? kKindRunOnly : kKindDocument;
    // ReadBinary reads the header before it knows the kind, so the header must be plain even when
    // the rest is scrambled.
    stream->SetScramble(false);
    return WriteRecordHeader(stream, 0, header);
}
