// Feeds arbitrary bytes to the application-file reader (XML, the chunk form
// and enveloped files) with linking on. Whatever it accepts must write out in both forms;
// what it read as XML must read back from its XML to a tree of the same
// shape. (Texts may differ: a lone CR read from a character reference comes
// back as CR LF. Chunk files may hold trees XML cannot express.)

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "appfiles/QueryAction.h"
#include "appfiles/QuerySpecificationServer.h"
#include "appfiles/ZarvoFile.h"
#include "base/DiskFile.h"
#include "server/Subsystems.h"
#include "threads/Threads.h"

namespace {

std::unique_ptr<TDataFile> Stream(const char* bytes, size_t size)
{
    auto buffer = std::make_unique<char[]>(size > 0 ? size : 1);
    std::memcpy(buffer.get(), bytes, size);
    return TDataFile::TDataFileOnBuffer(std::move(buffer), static_cast<uint32_t>(size));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    RegisterAllSubsystems();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The code under test keeps its state under the process-wide lock.
    GlobalLockHolder lock;
    if (size > (1u << 20))
        return 0;
    static const bool passphraseSet = [] {
        SetEnvelopePassphrase(CText("FUZZ(\"zarvo.fuzz.app_file_reader\")"));
        return true;
    }();
    (void)passphraseSet;
    TQuerySpecificationServer factory;
    auto stream = Stream(reinterpret_cast<const char*>(data), size);
    TZarvoFile file(kFileKindUnknown);
    if (file.ReadFile(stream.get(), &factory, nullptr, true, true) != 0)
        return 0;

    char* written = nullptr;
    size_t writtenSize = 0;
    if (std::FILE* out = ::open_memstream(&written, &writtenSize)) {
        {
            TDataFile chunks(out);
            file.WriteBinary(&chunks, (size & 1) != 0);
        }
        std::fclose(out);
        std::free(written);
    }

    std::unique_ptr<dom::Document> document = file.BuildXMLDocument();
    if (document == nullptr)
        std::abort();
    CText printed;
    if (!document->Serialize(printed))
        std::abort();
    if (file.GetVersion() < kXmlVersion1)
        return 0;
    auto again = Stream(printed.GetString(), printed.GetCharCount());
    TZarvoFile reread(kFileKindUnknown);
    if (reread.ReadFile(again.get(), &factory, nullptr, true, true) != 0)
        std::abort();
    TActionNode* a = file.GetActionTree();
    TActionNode* b = reread.GetActionTree();
    const TActionNode* rootA = a;
    const TActionNode* rootB = b;
    while (a != nullptr && b != nullptr) {
        if (a->Action->GetTypeCode() != b->Action->GetTypeCode())
            std::abort();
        a = TActionNode::NextInSubtree(a, rootA);
        b = TActionNode::NextInSubtree(b, rootB);
    }
    if (a != nullptr || b != nullptr)
        std::abort();
    return 0;
}
