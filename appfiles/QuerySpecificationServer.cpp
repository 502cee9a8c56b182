/*
 * Keeps two process-wide tables, one from XML element name to type code and one from type code to
 * maker function, and builds actions through them. An element name goes through the first table
 * and then the second, while a stored type code goes straight to the second. Loading gets the
 * bytes from the request's connection or from disk, hands them to a TZarvoFile together with this
 * object, and turns the read status into a usable file, a file without its tree, or null.
 * Registration has to come before the first creation, since a code without a maker becomes a plain
 * action.
 */
#include "appfiles/QuerySpecificationServer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "appfiles/ActionSpecifications.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/ControlFlowSpecifications.h"
#include "appfiles/QueryAction.h"
#include "appfiles/StopAction.h"
#include "appfiles/WhileAction.h"
#include "appfiles/ZarvoFile.h"
#include "base/DiskFile.h"
#include "base/Log.h"
#include "server/QueryThread.h"

namespace {

struct ElementKind {
    std::string name;
    uint32_t code;
};

struct ActionKind {
    uint32_t code;
    TQuerySpecificationServer::ActionMaker maker;
};

// Written at start-up only (see the header); a handful of kinds, searched
// in the order registered.
std::vector<ElementKind>& ElementKinds()
{
    // A local static is built on the first call, so registration works however early it runs,
    // whatever the order in which globals are constructed.
    static std::vector<ElementKind> kinds;
    return kinds;
}

std::vector<ActionKind>& ActionKinds()
{
    static std::vector<ActionKind> kinds;
    return kinds;
}

}  // namespace

void TQuerySpecificationServer::RegisterActionKind(uint32_t typeCode, ActionMaker maker,
                                                   std::initializer_list<const char*> elementNames)
{
    std::vector<ActionKind>& kinds = ActionKinds();
    auto kind = std::find_if(kinds.begin(), kinds.end(),
                             [typeCode](const ActionKind& k) { return k.code == typeCode; });
    // Replacing in place keeps one entry per code, so a lookup can stop at its first match.
    if (kind != kinds.end())
        kind->maker = maker;
    else
        kinds.push_back({typeCode, maker});
    std::vector<ElementKind>& names = ElementKinds();
    // Names are updated apart from the maker: registering a code again with fewer names leaves its
    // earlier names pointing to it, and a name listed under a new code moves to that code.
    for (const char* name : elementNames) {
        auto known = std::find_if(names.begin(), names.end(),
                                  [name](const ElementKind& k) { return k.name == name; });
        if (known != names.end())
            known->code = typeCode;
        else
            names.push_back({name, typeCode});
    }
}

uint32_t TQuerySpecificationServer::TypeCodeOfElementName(const CText& elementName)
{
    // The lengths are compared first, so memcmp stays within both texts and a mere prefix such as
    // "If" does not match "IfAction".
    for (const ElementKind& kind : ElementKinds())
        if (elementName.GetCharCount() == kind.name.size() &&
            std::memcmp(elementName.GetString(), kind.name.data(), kind.name.size()) == 0)
            return kind.code;
    return kActionNull;
}

TQuerySpecification* TQuerySpecificationServer::CreateSpecification(uint32_t typeCode) const
{
    // A null from a registered maker is returned as it is; the plain action below is only for
    // codes that are not in the table.
    for (const ActionKind& kind : ActionKinds())
        if (kind.code == typeCode)
            return kind.maker();
    // 'glob' and every unknown code: a plain action, type code 'null'.
    return MakeAction<TQuerySpecification>();
}

void RegisterAppFileActionKinds()
{
    using Factory = TQuerySpecificationServer;
    // An unknown element name is turned into kActionNull and so ends here with a
    // TNullSpecification, while an unknown type code misses the table and gets the plain base
    // action.
    Factory::RegisterActionKind(kActionNull, Factory::MakeAction<TNullSpecification>, {"ResultAction"});
    Factory::RegisterActionKind(kActionStop, Factory::MakeAction<TStopSpecification>, {"ReturnAction"});
    Factory::RegisterActionKind(kActionWhile, Factory::MakeAction<TWhileSpecification>, {"WhileAction"});
    Factory::RegisterActionKind(kActionIf, Factory::MakeAction<TIfSpecification>, {"IfAction"});
    Factory::RegisterActionKind(kActionElseIf, Factory::MakeAction<TElseifSpecification>, {"ElseIfAction"});
    Factory::RegisterActionKind(kActionElse, Factory::MakeAction<TElseSpecification>, {"ElseAction"});
    Factory::RegisterActionKind(kActionFor, Factory::MakeAction<TForSpecification>, {"ForAction"});
    Factory::RegisterActionKind(kActionBreak, Factory::MakeAction<TBreakSpecification>, {"BreakAction"});
    Factory::RegisterActionKind(kActionGroup, Factory::MakeAction<TGroupSpecification>, {"GroupAction"});
    // With an empty name list a kind can be made only from its type code or a "Sig", because no
    // element name leads to it.
    Factory::RegisterActionKind(kActionContainer, Factory::MakeAction<TContainerSpecification>, {});
    Factory::RegisterActionKind(kActionBranch, Factory::MakeAction<TBranchSpecification>, {"BranchAction"});
    Factory::RegisterActionKind(kActionGoto, Factory::MakeAction<TControlFlowSpecification>, {});
    Factory::RegisterActionKind(kActionBranchTrue, Factory::MakeAction<TBranchTrueSpecification>, {});
    Factory::RegisterActionKind(kActionBranchFalse, Factory::MakeAction<TBranchFalseSpecification>, {});
    Factory::RegisterActionKind(kActionAssign, Factory::MakeAction<TAssignSpecification>, {"AssignAction"});
    Factory::RegisterActionKind(kActionPresentation, Factory::MakeAction<TPresentationSpecification>,
                                {"PresentationAction"});
    Factory::RegisterActionKind(kActionMail, Factory::MakeAction<TEmailSpecification>, {"MailAction"});
    Factory::RegisterActionKind(kActionJava, Factory::MakeAction<TJavaQuerySpecification>, {"JavaAction"});
    Factory::RegisterActionKind(kActionFile, Factory::MakeAction<TFileQuerySpecification>, {"FileAction"});
    Factory::RegisterActionKind(kActionExternalDll, Factory::MakeAction<TNTQuerySpecification>,
                                {"ExternalDLLAction"});
    Factory::RegisterActionKind(kActionScript, Factory::MakeAction<TScriptSpecification>, {"ScriptAction"});
}

TQuerySpecification* TQuerySpecificationServer::CreateSpecificationFromKind(const CText& elementName,
                                                                           const CText& sig) const
{
    // CreateSpecification answers even an unknown code with a plain action, so a non-empty sig
    // settles the matter; the element name is tried after it only when that creation returned
    // null.
    if (!sig.IsEmpty()) {
        if (TQuerySpecification* action = CreateSpecification(sig.ToFourCharCode()))
            return action;
    }
    return CreateSpecification(TypeCodeOfElementName(elementName));
}

std::unique_ptr<TDataFile> TQuerySpecificationServer::OpenFileStream(const CText& name,
                                                                     TQueryThread* thread)
{
    std::unique_ptr<TDataFile> stream;
    // With a connection the client is the only source: a failed fetch gives null and does not fall
    // back to a file of the same name on disk.
    if (thread != nullptr && thread->HasConnection()) {
        std::unique_ptr<char[]> buffer;
        int32_t size = 0;
        // The sign is tested before the cast, which would turn a size of -1 into 4294967295. On
        // success the stream takes over the buffer.
        if (thread->GetNetworkFile(name.GetString(), buffer, size) && size >= 0)
            stream = TDataFile::TDataFileOnBuffer(std::move(buffer), static_cast<uint32_t>(size));
    } else {
        stream = std::make_unique<TDataFile>();
        if (stream->Open(&name, kOpenInMemory) != kDiskFileOk)
            stream.reset();
    }
    // A file that is not there is not a lack of memory: the callers report
    // the missing file by its name (-3), so nothing is added here.
    return stream;
}

std::unique_ptr<TZarvoFile> TQuerySpecificationServer::LoadFile(const CText& name,
                                                                TQueryThread* thread)
{
    std::unique_ptr<TDataFile> stream = OpenFileStream(name, thread);
    if (stream == nullptr)
        return nullptr;
    auto file = std::make_unique<TZarvoFile>(kFileKindUnknown);
    int16_t status = file->ReadFile(stream.get(), this, thread, true, true);
    // The stream is released before the status is examined, so none of the exits below has to do
    // it.
    stream->Close();
    stream.reset();
    // The version is judged only after a good read, so an earlier error keeps its own code; a
    // version 1 file then takes the same logging and reporting path as a failed read.
    if (status == kAppFileOk && file->GetVersion() == kLegacyVersion1)
        status = kErrorBadFileVersion;
    if (status != kAppFileOk && IsLoggingOn()) {
        LogLinePrefix();
        LogMessage("ERROR", "Application file \"%s\" not loaded: error %d", name.GetString(),
                   status);
    }
    // This case must come before the general failure branch, which would report the status and
    // destroy the file. Here the caller gets a file object, not null.
    if (status == kErrorCorruptStructure) {
        // The faults were reported one by one; a request that runs the file
        // learns that it could not be loaded.
        file->SetActionTree(nullptr);
        return file;
    }
    if (status != kAppFileOk) {
        if (thread != nullptr)
            thread->ReportError(status);
        return nullptr;
    }
    if (thread != nullptr && thread->GetLoggingLevel() >= 2) {
        CText row("[Thread] Network file loaded: ");
        row.AppendText(name);
        thread->AddDebugRow(row);
    }
    return file;
}
