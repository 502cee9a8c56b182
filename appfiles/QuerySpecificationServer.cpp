#include "appfiles/QuerySpecificationServer.h"

#include <cstring>
#include <new>

#include "appfiles/ActionSpecifications.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/ControlFlowSpecifications.h"
#include "appfiles/QueryAction.h"
#include "appfiles/StopAction.h"
#include "appfiles/WhileAction.h"
#include "appfiles/ZarvoFile.h"
#include "base/DiskFile.h"
#include "base/Log.h"
#include "datasources/UnixQueryAction.h"
#include "dbactions/SourceSpecifications.h"
#include "objects/ObjectSpecifications.h"
#include "server/QueryThread.h"

namespace {

struct ElementKind {
    const char* name;
    uint32_t code;
};

// Searched in this order, names compared exactly.
constexpr ElementKind kElementKinds[] = {
    {"ResultAction", kActionNull},
    {"DirectDBMSAction", kActionCustom},
    {"MailAction", kActionMail},
    {"SearchAction", kActionSearch},
    {"InsertAction", kActionInsert},
    {"UpdateAction", kActionUpdate},
    {"DeleteAction", kActionDelete},
    {"AppleEventAction", kActionCommandLine},
    {"ExternalDLLAction", kActionExternalDll},
    {"CommandLineAction", kActionCommandLine},
    {"FileAction", kActionFile},
    {"JavaAction", kActionJava},
    {"ScriptAction", kActionScript},
    {"GroupAction", kActionGroup},
    {"AssignAction", kActionAssign},
    {"WhileAction", kActionWhile},
    {"ForAction", kActionFor},
    {"BreakAction", kActionBreak},
    {"IfAction", kActionIf},
    {"ElseIfAction", kActionElseIf},
    {"ElseAction", kActionElse},
    {"BeginTransactionAction", kActionBeginTransaction},
    {"EndTransactionAction", kActionEndTransaction},
    {"SearchBuilderAction", kActionSearchBuilder},
    {"NewRecordBuilderAction", kActionNewRecordBuilder},
    {"BranchAction", kActionBranch},
    {"ReturnAction", kActionStop},
    {"CallMethodAction", kActionCallMethod},
    {"CreateObjectAction", kActionCreateObject},
    {"PresentationAction", kActionPresentation},
    {"ObjectsLoopAction", kActionObjectsLoop},
};

template <class T>
TQuerySpecification* Make()
{
    return new (std::nothrow) T();
}

}  // namespace

uint32_t TQuerySpecificationServer::TypeCodeOfElementName(const CText& elementName)
{
    for (const ElementKind& kind : kElementKinds)
        if (elementName.GetCharCount() == std::strlen(kind.name) &&
            std::memcmp(elementName.GetString(), kind.name, elementName.GetCharCount()) == 0)
            return kind.code;
    return kActionNull;
}

TQuerySpecification* TQuerySpecificationServer::CreateSpecification(uint32_t typeCode) const
{
    switch (typeCode) {
    case kActionNull: return Make<TNullSpecification>();
    case kActionStop: return Make<TStopSpecification>();
    case kActionWhile: return Make<TWhileSpecification>();
    case kActionIf: return Make<TIfSpecification>();
    case kActionElseIf: return Make<TElseifSpecification>();
    case kActionElse: return Make<TElseSpecification>();
    case kActionFor: return Make<TForSpecification>();
    case kActionBreak: return Make<TBreakSpecification>();
    case kActionGroup: return Make<TGroupSpecification>();
    case kActionContainer: return Make<TContainerSpecification>();
    case kActionBranch: return Make<TBranchSpecification>();
    case kActionGoto: return Make<TControlFlowSpecification>();
    case kActionBranchTrue: return Make<TBranchTrueSpecification>();
    case kActionBranchFalse: return Make<TBranchFalseSpecification>();
    case kActionAssign: return Make<TAssignSpecification>();
    case kActionPresentation: return Make<TPresentationSpecification>();
    case kActionObjectsLoop: return Make<TObjectsLoopSpecification>();
    case kActionMail: return Make<TEmailSpecification>();
    case kActionJava: return Make<TJavaQuerySpecification>();
    case kActionFile: return Make<TFileQuerySpecification>();
    case kActionExternalDll: return Make<TNTQuerySpecification>();
    case kActionCommandLine: return Make<TUnixQuerySpecification>();
    case kActionScript: return Make<TScriptSpecification>();
    case kActionSearch: return Make<TSearchSpecification>();
    case kActionInsert: return Make<TInsertSpecification>();
    case kActionUpdate: return Make<TUpdateSpecification>();
    case kActionDelete: return Make<TDeleteSpecification>();
    case kActionCustom: return Make<TCustomSpecification>();
    case kActionBeginTransaction: return Make<TTransOpenSpecification>();
    case kActionEndTransaction: return Make<TTransCloseSpecification>();
    case kActionSearchBuilder: return Make<TSearchGroupSpecification>();
    case kActionNewRecordBuilder: return Make<TInsertGroupSpecification>();
    case kActionCreateObject: return Make<TCreateObjectSpecification>();
    case kActionCallMethod: return Make<TCallMethodSpecification>();
    default:
        // 'glob' and every unknown code: a plain action, type code 'null'.
        return Make<TQuerySpecification>();
    }
}

TQuerySpecification* TQuerySpecificationServer::CreateSpecificationFromKind(const CText& elementName,
                                                                           const CText& sig) const
{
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
    if (thread != nullptr && thread->HasConnection()) {
        std::unique_ptr<char[]> buffer;
        int32_t size = 0;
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
    stream->Close();
    stream.reset();
    if (status == kAppFileOk && file->GetVersion() == kLegacyVersion1)
        status = kErrorBadFileVersion;
    if (status != kAppFileOk && IsLoggingOn()) {
        LogLinePrefix();
        LogMessage("ERROR", "Application file \"%s\" not loaded: error %d", name.GetString(),
                   status);
    }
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
