// The action factories: every type code and element name, the "Sig" rule,
// and the file loader's failures.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <typeindex>

#include "appfiles/ActionSpecifications.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/ControlFlowSpecifications.h"
#include "appfiles/QuerySpecificationServer.h"
#include "appfiles/StopAction.h"
#include "appfiles/WhileAction.h"
#include "appfiles/ZarvoFile.h"
#include "datasources/UnixQueryAction.h"
#include "dbactions/SourceSpecifications.h"
#include "objects/ObjectSpecifications.h"
#include "server/QueryThread.h"
#include "support/TempDir.h"

namespace {

// One row of the factory table. std::type_index is used because it can be copied into a table and
// compared, which a bare std::type_info cannot.
struct CodeCase {
    const char* code;
    std::type_index type;
    const char* resultCode;  // the type code the new action carries
};

// Codes are exactly four characters, so "if  " carries two trailing spaces. In all but two rows
// the action keeps the code it was asked for; "glob" and the unknown "zzzz" give a plain
// TQuerySpecification that carries "null".
const CodeCase kCodeCases[] = {
    {"null", typeid(TNullSpecification), "null"},
    {"glob", typeid(TQuerySpecification), "null"},
    {"stop", typeid(TStopSpecification), "stop"},
    {"whil", typeid(TWhileSpecification), "whil"},
    {"if  ", typeid(TIfSpecification), "if  "},
    {"elif", typeid(TElseifSpecification), "elif"},
    {"else", typeid(TElseSpecification), "else"},
    {"forl", typeid(TForSpecification), "forl"},
    {"brek", typeid(TBreakSpecification), "brek"},
    {"grop", typeid(TGroupSpecification), "grop"},
    {"cntr", typeid(TContainerSpecification), "cntr"},
    {"bran", typeid(TBranchSpecification), "bran"},
    {"goto", typeid(TControlFlowSpecification), "goto"},
    {"brtr", typeid(TBranchTrueSpecification), "brtr"},
    {"brfa", typeid(TBranchFalseSpecification), "brfa"},
    {"asgn", typeid(TAssignSpecification), "asgn"},
    {"pres", typeid(TPresentationSpecification), "pres"},
    {"oblp", typeid(TObjectsLoopSpecification), "oblp"},
    {"mail", typeid(TEmailSpecification), "mail"},
    {"jvvt", typeid(TJavaQuerySpecification), "jvvt"},
    {"flvt", typeid(TFileQuerySpecification), "flvt"},
    {"adll", typeid(TNTQuerySpecification), "adll"},
    {"aevt", typeid(TUnixQuerySpecification), "aevt"},
    {"scrp", typeid(TScriptSpecification), "scrp"},
    {"srch", typeid(TSearchSpecification), "srch"},
    {"insr", typeid(TInsertSpecification), "insr"},
    {"updt", typeid(TUpdateSpecification), "updt"},
    {"dele", typeid(TDeleteSpecification), "dele"},
    {"cust", typeid(TCustomSpecification), "cust"},
    {"bgnt", typeid(TTransOpenSpecification), "bgnt"},
    {"endt", typeid(TTransCloseSpecification), "endt"},
    {"sgrp", typeid(TSearchGroupSpecification), "sgrp"},
    {"igrp", typeid(TInsertGroupSpecification), "igrp"},
    {"cobj", typeid(TCreateObjectSpecification), "cobj"},
    {"calm", typeid(TCallMethodSpecification), "calm"},
    {"zzzz", typeid(TQuerySpecification), "null"},
};

// Converts through the same CText method for input and expectation, so the tables can hold
// readable text while the factory is called with numbers.
uint32_t Code(const char* s)
{
    return CText(s).ToFourCharCode();
}

TEST(ActionFactory, EveryTypeCodeMakesItsClass)
{
    TQuerySpecificationServer factory;
    for (const CodeCase& c : kCodeCases) {
        // CreateSpecification returns a raw pointer that the caller owns. Even an unknown code
        // yields an object rather than null.
        std::unique_ptr<TQuerySpecification> action(factory.CreateSpecification(Code(c.code)));
        ASSERT_NE(action, nullptr) << c.code;
        // typeid gives the dynamic class only when applied to a polymorphic object, not to a
        // pointer, hence the reference. The comparison is exact: a subclass of the expected class
        // would fail, where a dynamic_cast would let it through.
        const TQuerySpecification& made = *action;
        EXPECT_EQ(std::type_index(typeid(made)), c.type) << c.code;
        EXPECT_EQ(action->GetTypeCode(), Code(c.resultCode)) << c.code;
        // Whatever its class, an action must report a record size no smaller than the base
        // object's own size.
        EXPECT_GE(action->GetRecordSize(), sizeof(TQuerySpecification)) << c.code;
    }
    // Uses the named constant instead of the text "cntr", so the constant is checked along with
    // the class.
    std::unique_ptr<TQuerySpecification> container(factory.CreateSpecification(kActionContainer));
    EXPECT_TRUE(container->IsContainer());
}

TEST(ActionFactory, EveryElementNameMakesItsKind)
{
    // Several names may share a code: AppleEventAction and CommandLineAction both give "aevt". A
    // name that is not known gives "null", as does an empty one.
    struct NameCase {
        const char* name;
        const char* code;
    } cases[] = {
        {"ResultAction", "null"}, {"DirectDBMSAction", "cust"}, {"MailAction", "mail"},
        {"SearchAction", "srch"}, {"InsertAction", "insr"}, {"UpdateAction", "updt"},
        {"DeleteAction", "dele"}, {"AppleEventAction", "aevt"}, {"ExternalDLLAction", "adll"},
        {"CommandLineAction", "aevt"}, {"FileAction", "flvt"}, {"JavaAction", "jvvt"},
        {"ScriptAction", "scrp"}, {"GroupAction", "grop"}, {"AssignAction", "asgn"},
        {"WhileAction", "whil"}, {"ForAction", "forl"}, {"BreakAction", "brek"},
        {"IfAction", "if  "}, {"ElseIfAction", "elif"}, {"ElseAction", "else"},
        {"BeginTransactionAction", "bgnt"}, {"EndTransactionAction", "endt"},
        {"SearchBuilderAction", "sgrp"}, {"NewRecordBuilderAction", "igrp"},
        {"BranchAction", "bran"}, {"ReturnAction", "stop"}, {"CallMethodAction", "calm"},
        {"CreateObjectAction", "cobj"}, {"PresentationAction", "pres"},
        {"ObjectsLoopAction", "oblp"},
        // Exact names only.
        {"ifaction", "null"}, {"Foo", "null"}, {"", "null"},
    };
    TQuerySpecificationServer factory;
    for (const NameCase& c : cases) {
        // The name is checked on two routes, the static lookup and a full creation with an empty
        // Sig, and both must arrive at the same code.
        EXPECT_EQ(TQuerySpecificationServer::TypeCodeOfElementName(CText(c.name)), Code(c.code))
            << c.name;
        std::unique_ptr<TQuerySpecification> action(
            factory.CreateSpecificationFromKind(CText(c.name), CText()));
        EXPECT_EQ(action->GetTypeCode(), Code(c.code)) << c.name;
    }
}

TEST(ActionFactory, SigDecidesOverTheElementName)
{
    // The class is listed beside the code because the code alone cannot tell two fallbacks apart.
    // An unknown name without a Sig gives TNullSpecification, an unknown Sig gives
    // TQuerySpecification, and both carry "null".
    struct SigCase {
        const char* name;
        const char* sig;
        std::type_index type;
        const char* code;
    } cases[] = {
        {"ReturnAction", "", typeid(TStopSpecification), "stop"},
        {"ReturnAction", "whil", typeid(TWhileSpecification), "whil"},
        {"IfAction", "srch", typeid(TSearchSpecification), "srch"},
        {"Foo", "", typeid(TNullSpecification), "null"},
        // A code no class has gives a plain action, not that code.
        {"IfAction", "abcd", typeid(TQuerySpecification), "null"},
        // A short Sig is padded with NULs: no class has such a code.
        {"IfAction", "if", typeid(TQuerySpecification), "null"},
        // Only the first four characters count.
        {"ResultAction", "cntrXYZ", typeid(TContainerSpecification), "cntr"},
    };
    TQuerySpecificationServer factory;
    for (const SigCase& c : cases) {
        // A Sig that is not empty wins even where it contradicts the name: "IfAction" with "srch"
        // makes a search action. The name counts only when the Sig is empty.
        std::unique_ptr<TQuerySpecification> action(
            factory.CreateSpecificationFromKind(CText(c.name), CText(c.sig)));
        ASSERT_NE(action, nullptr) << c.name << "/" << c.sig;
        const TQuerySpecification& made = *action;
        EXPECT_EQ(std::type_index(typeid(made)), c.type) << c.name << "/" << c.sig;
        EXPECT_EQ(action->GetTypeCode(), Code(c.code)) << c.name << "/" << c.sig;
    }
}

// A request that fetches files through its client connection.
class NetworkRequest : public TQueryThread {
public:
    // Tells the loader that there is a client to ask, so files are fetched through GetNetworkFile
    // below instead of being opened on disk.
    bool HasConnection() override { return true; }
    bool GetNetworkFile(const char* name, std::unique_ptr<char[]>& buffer, int32_t& size) override
    {
        // Recorded before the availability check, so a failed fetch still shows which name was
        // asked for. On failure the buffer and size are left as they were.
        asked = name;
        if (!available)
            return false;
        // The size leaves out the terminating NUL and the buffer holds none, so the receiver must
        // go by the size. For kBytes that is 53.
        size = static_cast<int32_t>(std::strlen(kBytes));
        buffer = std::make_unique<char[]>(static_cast<size_t>(size));
        std::memcpy(buffer.get(), kBytes, static_cast<size_t>(size));
        return true;
    }
    static constexpr const char* kBytes = "not an application file, but long enough to be probed";
    // Starts as a failing fetch; a test sets it to true to let the same request succeed.
    bool available = false;
    std::string asked;
};

// A missing file is the caller's to report, by its name (-3); the loader
// adds no "not enough memory" row of its own.
TEST(FileLoader, MissingFileIsLeftToTheCaller)
{
    // A new directory of the test's own, in which missing.zaf is never created.
    testsupport::TempDir dir;
    TQueryThread request;
    TQuerySpecificationServer factory;
    EXPECT_EQ(factory.LoadFile(CText(dir.File("missing.zaf").c_str()), &request), nullptr);
    EXPECT_EQ(request.GetErrorCount(), 0u);
    // Without a request nothing is reported, and nothing breaks.
    EXPECT_EQ(factory.LoadFile(CText(dir.File("missing.zaf").c_str()), nullptr), nullptr);
}

TEST(FileLoader, NetworkFetchFailureIsLeftToTheCallerAndUnknownFormIsReported)
{
    TQuerySpecificationServer factory;
    NetworkRequest request;
    // A failed fetch gives a null stream and leaves the request's error list empty, so the caller
    // has to check the pointer to notice the failure.
    EXPECT_EQ(factory.OpenFileStream(CText("/apps/a.zaf"), &request), nullptr);
    EXPECT_EQ(request.asked, "/apps/a.zaf");
    EXPECT_EQ(request.GetErrorCount(), 0u);

    // A fetched file of no known form is refused with the reader's status.
    request.available = true;
    // Opening alone accepts the bytes whatever they contain; the stream simply has their length.
    // The form is judged only when LoadFile reads the file.
    std::unique_ptr<TDataFile> stream = factory.OpenFileStream(CText("/apps/a.zaf"), &request);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->GetSize(), std::strlen(NetworkRequest::kBytes));
    // LoadFile gets the name rather than the stream above, so it fetches the file again through
    // the request. It returns null and adds exactly one error.
    EXPECT_EQ(factory.LoadFile(CText("/apps/a.zaf"), &request), nullptr);
    // ASSERT rather than EXPECT, because the next line reads record 0 and needs it to exist.
    ASSERT_EQ(request.GetErrorCount(), 1u);
    EXPECT_EQ(request.errors.RecordAt(0)->number1, kErrorBadFileVersion);
}

}  // namespace
