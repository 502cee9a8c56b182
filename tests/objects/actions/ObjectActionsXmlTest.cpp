// The object actions as application-file elements: the CreateObject and
// CallMethod elements written and read back, the elements a reader refuses,
// the legacy binary form, copies, comparisons, dependencies and the
// editable texts.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../../appfiles/ActionDocument.h"
#include "appfiles/Dependency.h"
#include "appfiles/XmlHelpers.h"
#include "base/EncodeDecode.h"
#include "base/ErrorNumbers.h"
#include "dbactions/DataSourceElement.h"
#include "objects/ObjectSpecifications.h"
#include "objects/metaobj/MetaObjectItem.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "support/TempDir.h"

using appfiletest::ActionDocument;
using appfiletest::Str;
using MetaObj::CMetaObjectItem;

namespace {

CWideText W(const char* text) { return CWideText::ConstructFromNarrow(text); }
// A null narrow pointer becomes an empty string here, because building a std::string from a null
// pointer is undefined behaviour. Empty and absent texts therefore compare alike in the tests.
std::string N(const CWideText& text) { return text.GetNarrow() != nullptr ? text.GetNarrow() : ""; }

// The value comes back through an out parameter of GetText, so this wrapper lets a test compare it
// in one expression.
std::string ItemValue(const CMetaObjectItem& item)
{
    CWideText text;
    item.GetText(text);
    return N(text);
}

// One action element parsed from text, read into a new action of its kind.
struct ParsedAction {
    // Wraps the element in the smallest application document that has the Actions, Outputs and
    // DataSources children the context is built from. Only EXPECT can be used here, since the
    // fatal ASSERT macros return from the function and a constructor does not allow that.
    explicit ParsedAction(const std::string& element)
    {
        const std::string xml = "<ZAF Version=\"0x02000002\"><Actions>" + element +
                                "</Actions><Outputs/><DataSources/></ZAF>";
        document = dom::Document::Parse(xml.data(), static_cast<uint32_t>(xml.size()), true);
        EXPECT_NE(nullptr, document);
        const dom::Element root = document->getDocumentElement();
        const dom::Element actions = FindChildElement(root, "Actions");
        // The context is handed the document and the mangler. Both are declared before it, so they
        // are destroyed after it.
        context = std::make_unique<TXmlActionContext>(*document, actions, FindChildElement(root, "Outputs"),
                                                      FindChildElement(root, "DataSources"), mangler);
        CChildElementIterator children(actions, "*");
        // The "*" pattern takes the first child whatever its name, and the factory then picks the
        // action class from that element. One helper thus serves both action kinds.
        const dom::Element first = children.First();
        TQuerySpecificationServer factory;
        action.reset(factory.CreateSpecificationFromElement(first));
        // The status is kept rather than checked, because some tests expect a refusal. Zero means
        // that the element was read.
        status = action->ReadXML(*context, first);
    }
    // The cast is to a reference, so an action of the wrong kind throws std::bad_cast and fails
    // the test instead of yielding a null pointer.
    TCallMethodSpecification& Call() { return dynamic_cast<TCallMethodSpecification&>(*action); }
    TCreateObjectSpecification& Create() { return dynamic_cast<TCreateObjectSpecification&>(*action); }

    std::unique_ptr<dom::Document> document;
    ApplicationMangler mangler;
    std::unique_ptr<TXmlActionContext> context;
    std::unique_ptr<TQuerySpecification> action;
    int16_t status = 0;
};

// Builds a call on the instance "cart". The items land inside the parameter list, while the second
// text goes between the instance and the list, which is where a MethodResult element can be
// placed.
std::string CallElement(const std::string& items, const std::string& more = "")
{
    return "<CallMethodAction ID=\"a1\" MethodID=\"Add\"><ObjectInstance><Name>cart</Name></ObjectInstance>" +
           more + "<CallParameterList>" + items + "</CallParameterList></CallMethodAction>";
}

// The 0 is the by-reference count of the type, the field that reads back as ByRef. The tests pass
// each new item to AppendParameter and do not delete it themselves.
CMetaObjectItem* NewItem(uint32_t type)
{
    const MetaObj::CMetaObject factory;
    return factory.CreateItem(MetaObj::CTypeDesc(type, 0, false));
}

}  // namespace

TEST(CreateObjectActionXml, EveryFieldSurvivesARoundTripAndLoginsAreStoredEnciphered)
{
    TCreateObjectSpecification action;
    action.SetObjectIdentity(CText("ZCF://Shop.zcf?Class=Cart"));
    action.SetObjectName(CText("Cart"));
    action.InstanceName = "cart";
    // The scope is a tag, not a plain word. It has to come back unexpanded, with its angle
    // brackets intact after XML escaping.
    action.InstanceScope = "<@VAR NAME=where>";
    action.UserName = "Ada";
    // These 29 characters do not fill a whole number of 8-byte blocks: they need four blocks, or
    // 32 bytes. An exact match after reading shows that the password spans blocks correctly and
    // that the filling is removed again.
    action.Password = "a password of more than eight";
    action.Expiry = "http://127.0.0.1/gone";
    action.InitString = "init";
    action.ConnectToExisting = true;
    action.ResultsOutput = "done";

    ActionDocument doc;
    std::string xml;
    std::unique_ptr<TQuerySpecification> back = doc.RoundTrip(action, xml);
    auto& read = dynamic_cast<TCreateObjectSpecification&>(*back);
    EXPECT_EQ("ZCF://Shop.zcf?Class=Cart", Str(read.GetObjectIdentity().GetText()));
    EXPECT_EQ("Shop.zcf", Str(read.GetObjectIdentity().GetPath()));
    EXPECT_EQ("Cart", Str(read.GetObjectName()));
    EXPECT_EQ("cart", Str(read.InstanceName));
    EXPECT_EQ("<@VAR NAME=where>", Str(read.InstanceScope));
    EXPECT_EQ("Ada", Str(read.UserName));
    EXPECT_EQ("a password of more than eight", Str(read.Password));
    EXPECT_EQ("http://127.0.0.1/gone", Str(read.Expiry));
    EXPECT_EQ("init", Str(read.InitString));
    EXPECT_TRUE(read.ConnectToExisting);
    EXPECT_EQ("done", Str(read.ResultsOutput));

    // The clear texts never reach the file; a 3-character name is one
    // 8-byte block once deciphered.
    EXPECT_EQ(std::string::npos, xml.find(">Ada<"));
    // This phrase begins at offset 14 of the password, beyond the first 8-byte block. Finding it
    // would mean that only the start had been enciphered.
    EXPECT_EQ(std::string::npos, xml.find("more than eight"));
    EXPECT_NE(std::string::npos, xml.find("<UserInfo Encrypted=\"True\">"));
    // The document still holds the element that the round trip wrote, so the stored text can be
    // examined without going through the action's own reader.
    dom::Element element = doc.actions.getFirstChild().AsElement();
    CText stored;
    ReadChildElementText(FindChildElement(element, "UserInfo"), "UserName", stored);
    // The URL coding is the outer layer and has to come off before counting, since an escaped byte
    // takes several characters. The three characters of "Ada" then show as one full block of 8.
    TEncodeDecode(&stored).Decode(TEncodeDecode::kUrl);
    EXPECT_EQ(8u, stored.GetCharCount());
}

// An installation with its own login key writes object logins under it; the
// built-in form written without a key stays readable once a key is set, and
// a key text reads as empty where no key is set.
TEST(CreateObjectActionXml, TheInstallationLoginKeyProtectsObjectLogins)
{
    // The login key is shared state that outlasts this test. Clearing it in a destructor also
    // covers the early return of a failed ASSERT, after which later tests would otherwise write
    // keyed logins.
    struct KeyReset {
        ~KeyReset() { SetDataSourceLoginKey(CText()); }
    } reset;
    TCreateObjectSpecification action;
    action.InstanceName = "o";
    action.UserName = "Ada";
    action.Password = "secret";
    ActionDocument doc;

    // This copy has to be written before the key is set, because the writer chooses the form from
    // the key in force at that moment.
    std::string builtIn;
    doc.RoundTrip(action, builtIn);
    EXPECT_NE(std::string::npos, builtIn.find("<UserInfo Encrypted=\"True\">")) << builtIn;

    SetDataSourceLoginKey(CText("this installation's own key"));
    std::string keyed;
    std::unique_ptr<TQuerySpecification> back = doc.RoundTrip(action, keyed);
    EXPECT_NE(std::string::npos, keyed.find("<UserInfo Encrypted=\"Installation\">")) << keyed;
    EXPECT_EQ("secret", Str(dynamic_cast<TCreateObjectSpecification&>(*back).Password));
    // The two forms encipher differently.
    const auto userText = [](const std::string& xml) {
        // Cuts from the opening tag up to, but not including, the closing one. The opening tag
        // stays in both results and so does not affect the comparison.
        const size_t from = xml.find("<UserName>");
        return xml.substr(from, xml.find("</UserName>") - from);
    };
    // Both texts hold the same name, "Ada", so a difference can come only from the way it was
    // enciphered.
    EXPECT_NE(userText(builtIn), userText(keyed));

    // The built-in form is still read while a key is set.
    ParsedAction older("<CreateObjectAction ID=\"c\"><ObjectInstance><Name>o</Name></ObjectInstance>" +
                       builtIn.substr(builtIn.find("<UserInfo"),
                                      builtIn.find("</UserInfo>") + 11 - builtIn.find("<UserInfo")) +
                       "</CreateObjectAction>");
    // The marker inside the block decides how it is deciphered, not the key currently set. This is
    // what keeps files written before the key was introduced readable.
    ASSERT_EQ(0, older.status);
    EXPECT_EQ("Ada", Str(older.Create().UserName));

    // Without the key, a keyed login reads as empty, never as the cipher text.
    SetDataSourceLoginKey(CText());
    // The whole UserInfo block, marker included, is moved into a new element. The 11 is the length
    // of "</UserInfo>", which find alone would leave out because it returns the start of the
    // closing tag.
    ParsedAction keyless("<CreateObjectAction ID=\"c\"><ObjectInstance><Name>o</Name></ObjectInstance>" +
                         keyed.substr(keyed.find("<UserInfo"),
                                      keyed.find("</UserInfo>") + 11 - keyed.find("<UserInfo")) +
                         "</CreateObjectAction>");
    // A login that cannot be deciphered is not a read error: the action still loads, with status
    // 0, and only its login texts are lost.
    ASSERT_EQ(0, keyless.status);
    EXPECT_EQ("", Str(keyless.Create().Password));
}

TEST(CreateObjectActionXml, OptionalPartsAndPlainLogins)
{
    TCreateObjectSpecification action;
    action.InstanceName = "o";
    ActionDocument doc;
    std::string xml;
    std::unique_ptr<TQuerySpecification> back = doc.RoundTrip(action, xml);
    // No identity: an empty child; no expiry, no init string; the switch and
    // the login block always.
    EXPECT_NE(std::string::npos, xml.find("<ObjectIdentity/>")) << xml;
    // The bare word is searched for, without brackets, so neither an element nor an attribute of
    // that name may appear when the field is empty.
    EXPECT_EQ(std::string::npos, xml.find("Expiry")) << xml;
    EXPECT_EQ(std::string::npos, xml.find("InitString")) << xml;
    EXPECT_NE(std::string::npos, xml.find("ConnectToExisting=\"False\"")) << xml;
    // The empty ObjectIdentity child has to read back as an empty text, the same state the action
    // had before writing.
    EXPECT_TRUE(dynamic_cast<TCreateObjectSpecification&>(*back).GetObjectIdentity().GetText().IsEmpty());

    // A login block that is not marked exactly "True" holds plain texts.
    for (const char* marker : {"", " Encrypted=\"true\""}) {
        // The two markers cover a missing attribute and one in the wrong case. If either were
        // taken for an enciphered login, "Ada" and "pw" would not come out unchanged.
        ParsedAction parsed("<CreateObjectAction ID=\"c\"><ObjectInstance><Name>o</Name></ObjectInstance>"
                            "<UserInfo" + std::string(marker) +
                            "><UserName>Ada</UserName><Password>pw</Password></UserInfo></CreateObjectAction>");
        ASSERT_EQ(0, parsed.status) << marker;
        EXPECT_EQ("Ada", Str(parsed.Create().UserName)) << marker;
        EXPECT_EQ("pw", Str(parsed.Create().Password)) << marker;
    }
}

TEST(ObjectActionsXml, ElementsWithoutTheirRequiredChildrenAreRefused)
{
    // This item is complete. Placed before the faulty one in the "item without a source" case, it
    // shows that an error in a later item still fails the whole action.
    const std::string value = "<CallParameterItem><Name>a</Name><CallParameterValue><Value>1</Value>"
                              "</CallParameterValue></CallParameterItem>";
    // Each case lacks one required part. In the last one the VariableName is empty and there is no
    // Value element at all; an item with both elements present but empty is accepted in the
    // reading test further down, so what counts is the presence of Value, not its content.
    const struct {
        const char* what;
        std::string element;
    } cases[] = {
        {"create without instance", "<CreateObjectAction ID=\"c\"><ObjectName>x</ObjectName></CreateObjectAction>"},
        {"call without instance", "<CallMethodAction ID=\"c\"><CallParameterList/></CallMethodAction>"},
        {"call without list",
         "<CallMethodAction ID=\"c\"><ObjectInstance><Name>o</Name></ObjectInstance></CallMethodAction>"},
        {"item without a source", CallElement(value + "<CallParameterItem><Name>b</Name></CallParameterItem>")},
        {"value without text",
         CallElement("<CallParameterItem><CallParameterValue><VariableName></VariableName>"
                     "</CallParameterValue></CallParameterItem>")},
    };
    for (const auto& c : cases) {
        ParsedAction parsed(c.element);
        // All the cases share one error number, so the label streamed after the check is what
        // tells a failing case apart.
        EXPECT_EQ(errnum::kFileStructureCorrupt, parsed.status) << c.what;
    }
}

TEST(CallMethodActionXml, ArgumentsResultAndMethodSurviveARoundTrip)
{
    TCallMethodSpecification action;
    action.SetObjectIdentity(CText("REC://Thing"));
    action.SetObjectName(CText("Thing"));
    action.MethodName = W("Add");
    action.InstanceName = "cart";
    action.InstanceScope = "user";
    action.ResultName = "total";
    action.ResultScope = "local";
    // The 1 is the by-reference count and is checked below as ByRef, so the result keeps more than
    // its type code.
    action.ResultType = MetaObj::CTypeDesc(MetaObj::kTypeString, 1, false);

    // The four arguments cover the different sources an item can have: a variable, an expression,
    // a literal value and nothing at all.
    CMetaObjectItem* bound = NewItem(MetaObj::kTypeString);
    bound->SetName(W("note"));
    bound->SetVariableReference(W("note"), W("local"));
    // A two-way direction is only meaningful together with the variable set above, because an item
    // with a value source reads back as InBound whatever was written.
    bound->SetDirection(MetaObj::kDirectionInOutBound);
    action.AppendParameter(bound);
    CMetaObjectItem* expression = NewItem(MetaObj::kTypeInt);
    expression->SetName(W("qty"));
    // The expression contains both angle brackets and quotes, so it comes back unchanged only if
    // the writer escapes it and the reader undoes that.
    expression->SetReference(W("<@CALC EXPR=\"1+2\">"));
    action.AppendParameter(expression);
    CMetaObjectItem* literal = NewItem(MetaObj::kTypeInt);
    literal->SetText(W("42"));
    // Optional but not omitted is the delicate combination: the reader treats an optional argument
    // as left out unless the file says it was specified, so the writer has to record that.
    literal->SetOptional(true);
    literal->SetVariant(true);
    action.AppendParameter(literal);
    // The counterpart of the literal: optional and left out. Its type still has to survive
    // although there is no value to store.
    CMetaObjectItem* omitted = NewItem(MetaObj::kTypeReal);
    omitted->SetOptional(true);
    omitted->SetOmitted(true);
    action.AppendParameter(omitted);

    ActionDocument doc;
    std::string xml;
    std::unique_ptr<TQuerySpecification> back = doc.RoundTrip(action, xml);
    auto& read = dynamic_cast<TCallMethodSpecification&>(*back);
    EXPECT_EQ("Add", N(read.MethodName));
    EXPECT_EQ("REC://Thing", Str(read.GetObjectIdentity().GetText()));
    EXPECT_EQ("cart", Str(read.InstanceName));
    EXPECT_EQ("user", Str(read.InstanceScope));
    EXPECT_EQ("total", Str(read.ResultName));
    EXPECT_EQ("local", Str(read.ResultScope));
    EXPECT_EQ(MetaObj::kTypeString, read.ResultType.TypeCode);
    EXPECT_EQ(1u, read.ResultType.ByRef);
    // A fatal check, since the lines below dereference the parameters by index.
    ASSERT_EQ(4u, read.GetParameterCount());

    CWideText name, scope;
    const CMetaObjectItem& first = *read.GetParameter(0);
    EXPECT_TRUE(first.IsVariableReference());
    // Name and scope are filled in by the call, and its result says whether the item is bound to a
    // variable.
    ASSERT_TRUE(first.GetVariableReference(name, scope));
    EXPECT_EQ("note", N(name));
    EXPECT_EQ("local", N(scope));
    EXPECT_EQ(MetaObj::kDirectionInOutBound, first.GetDirection());
    EXPECT_EQ(MetaObj::kTypeString, first.GetTypeDesc().TypeCode);

    const CMetaObjectItem& second = *read.GetParameter(1);
    EXPECT_EQ("<@CALC EXPR=\"1+2\">", N(second.GetReference()));
    EXPECT_EQ("qty", N(second.GetName()));

    const CMetaObjectItem& third = *read.GetParameter(2);
    // Without this check, a literal that came back as an expression with the text "42" could go
    // unnoticed.
    EXPECT_FALSE(third.HasReference());
    EXPECT_EQ("42", ItemValue(third));
    EXPECT_TRUE(third.IsOptional());
    EXPECT_FALSE(third.IsOmitted());
    EXPECT_TRUE(third.IsVariant());

    const CMetaObjectItem& fourth = *read.GetParameter(3);
    EXPECT_TRUE(fourth.IsOptional());
    EXPECT_TRUE(fourth.IsOmitted());
    EXPECT_EQ(MetaObj::kTypeReal, fourth.GetTypeDesc().TypeCode);

    // A copy owns copies of the items.
    std::unique_ptr<TQuerySpecification> copy(read.Clone(nullptr));
    auto& clone = dynamic_cast<TCallMethodSpecification&>(*copy);
    ASSERT_EQ(4u, clone.GetParameterCount());
    // Different addresses with equal values show a deep copy, so the original and the clone can be
    // changed or destroyed independently.
    EXPECT_NE(read.GetParameter(2), clone.GetParameter(2));
    EXPECT_EQ("42", ItemValue(*clone.GetParameter(2)));
    EXPECT_EQ("REC://Thing", Str(clone.GetObjectIdentity().GetText()));
    EXPECT_EQ("total", Str(clone.ResultName));
}

TEST(CallMethodActionXml, ReadingFollowsTheFileNotTheWriter)
{
    // The attribute text has to bring its own leading space, as it is appended directly to the
    // element name. Every item is called "p", which also shows that repeated names are accepted
    // and that arguments are told apart by position.
    const auto item = [](const std::string& attributes, const std::string& direction, const std::string& source) {
        return "<CallParameterItem" + attributes + "><Name>p</Name><Direction>" + direction + "</Direction>" +
               source + "</CallParameterItem>";
    };
    const std::string value = "<CallParameterValue><Value>5</Value></CallParameterValue>";
    const std::string variable = "<CallParameterVariable><Name>v</Name><Scope>local</Scope></CallParameterVariable>";
    // The order of these nine items matters, because the checks below address them by index, from
    // 0 for the "Unknown" type to 8 for the array with bounds.
    ParsedAction parsed(CallElement(
        item(" Type=\"Unknown\"", "OutBound", value) + item(" Type=\"Object\"", "InBound", value) +
        item("", "OutBound", variable) + item("", "outbound", variable) +
        item(" Array=\"True\"", "InBound", value) + item(" Optional=\"True\"", "InBound", value) +
        item("", "InBound",
             "<CallParameterValue><VariableName>&lt;@VAR NAME=x&gt;</VariableName><Value>7</Value>"
             "</CallParameterValue>") +
        item("", "InBound", "<CallParameterValue><VariableName/><Value/></CallParameterValue>") +
        item(" Type=\"Int\" Array=\"True\" ArrayInfo=\"0,3\"", "InBound", value),
        "<MethodResult Type=\"Void\"/>"));
    ASSERT_EQ(0, parsed.status);
    TCallMethodSpecification& call = parsed.Call();
    ASSERT_EQ(9u, call.GetParameterCount());
    // The MethodResult element has a type but no name, so the type is read while the result name
    // stays empty.
    EXPECT_TRUE(call.ResultName.IsEmpty());
    EXPECT_EQ(MetaObj::kTypeVoid, call.ResultType.TypeCode);

    // "Unknown" reads as Int; a value source is always InBound.
    EXPECT_EQ(MetaObj::kTypeInt, call.GetParameter(0)->GetTypeDesc().TypeCode);
    // The element says "OutBound", but its source is a value, and a value has nowhere to store
    // anything coming back.
    EXPECT_EQ(MetaObj::kDirectionInBound, call.GetParameter(0)->GetDirection());
    EXPECT_EQ("5", ItemValue(*call.GetParameter(0)));
    EXPECT_EQ(MetaObj::kTypeObject, call.GetParameter(1)->GetTypeDesc().TypeCode);
    // The direction word counts only for a variable, and only as written.
    EXPECT_EQ(MetaObj::kDirectionOutBound, call.GetParameter(2)->GetDirection());
    // The word is compared with its case: "outbound" is not recognised and falls back to InBound
    // without an error.
    EXPECT_EQ(MetaObj::kDirectionInBound, call.GetParameter(3)->GetDirection());
    // "Array" without bounds is no array.
    EXPECT_FALSE(call.GetParameter(4)->GetTypeDesc().IsArray());
    // An optional argument without "Specified" is left out.
    EXPECT_TRUE(call.GetParameter(5)->IsOmitted());
    // An expression wins over a value; empty texts give no value.
    EXPECT_EQ("<@VAR NAME=x>", N(call.GetParameter(6)->GetReference()));
    EXPECT_FALSE(call.GetParameter(7)->HasReference());
    // Empty VariableName and Value elements leave the item without a value, which is a different
    // state from holding an empty text.
    EXPECT_FALSE(call.GetParameter(7)->IsValueSet());
    EXPECT_TRUE(call.GetParameter(8)->GetTypeDesc().IsArray());
    // The pair "0,3" describes one dimension, so the count is 1 and not 2.
    EXPECT_EQ(1u, call.GetParameter(8)->GetTypeDesc().BoundCount());
}

TEST(CallMethodActionXml, NoArgumentsMeansNoListAndAResultWithoutNameStoresNothing)
{
    TCallMethodSpecification action;
    action.InstanceName = "o";
    action.ResultType = MetaObj::CTypeDesc(MetaObj::kTypeInt, 0, false);
    ActionDocument doc;
    std::string xml;
    std::unique_ptr<TQuerySpecification> back = doc.RoundTrip(action, xml);
    // The empty list element is still written, because the reader refuses a call element that has
    // no CallParameterList.
    EXPECT_NE(std::string::npos, xml.find("<CallParameterList/>")) << xml;
    EXPECT_NE(std::string::npos, xml.find("<MethodResult Type=\"Int\"/>")) << xml;
    // An empty method name leaves the attribute out altogether instead of writing it with an empty
    // value.
    EXPECT_EQ(std::string::npos, xml.find("MethodID")) << xml;
    auto& read = dynamic_cast<TCallMethodSpecification&>(*back);
    // With no arguments GetParameters returns null, not an empty collection, so callers have to
    // test for it. The clone below has to cope with the null and keep it.
    EXPECT_EQ(nullptr, read.GetParameters());
    std::unique_ptr<TQuerySpecification> copy(read.Clone(nullptr));
    EXPECT_EQ(nullptr, dynamic_cast<TCallMethodSpecification&>(*copy).GetParameters());
}

TEST(ObjectActions, CompareByTheCommonPartAndDependOnNamedObjectsOnce)
{
    TCreateObjectSpecification a, b;
    a.SetObjectIdentity(CText("ZCF://Shop.zcf"));
    a.InstanceName = "one";
    b.SetObjectIdentity(CText("ZCF://Other.zcf"));
    b.InstanceName = "two";
    // The identities and instance names differ, yet the actions count as equal: the comparison
    // ignores the fields that belong to this kind of action. Equality therefore does not mean that
    // both create the same object.
    EXPECT_TRUE(a.IsEqual(b));
    TCallMethodSpecification c, d;
    c.MethodName = W("Add");
    d.ResultName = "x";
    EXPECT_TRUE(c.IsEqual(d));

    // No name, no dependency; identities that differ in case are one.
    TDependencySet set;
    // The action already has an identity here, but without an object name it reports nothing.
    EXPECT_EQ(0u, a.AddDependencies(set));
    a.SetObjectName(CText("Shop"));
    c.SetObjectIdentity(CText("zcf://SHOP.ZCF"));
    c.SetObjectName(CText("Shop too"));
    EXPECT_EQ(1u, a.AddDependencies(set));
    // The call reports 1 although its object is already in the set. This result counts what the
    // action depends on, not what was new, which is why the set itself still holds a single entry.
    EXPECT_EQ(1u, c.AddDependencies(set));
    EXPECT_EQ(1u, set.GetCount());

    TDependencyList list;
    EXPECT_EQ(1u, a.AddDependenciesCounted(list));
    // The counted form differs: a dependency already in the list adds 0. The next line also gives
    // 0, but for another reason, as that action has no object name.
    EXPECT_EQ(0u, c.AddDependenciesCounted(list));
    EXPECT_EQ(0u, b.AddDependenciesCounted(list));
    ASSERT_EQ(1u, list.GetCount());
    // No handler serves that identity here.
    EXPECT_FALSE(list.GetAt(0)->Check());
}

TEST(ObjectActions, LegacyBinaryFormCarriesTheCommonPart)
{
    testsupport::TempDir dir;
    const std::string path = dir.File("objects.zaf");
    {
        // The file object lives only in this block, so what is examined afterwards can come only
        // from the saved file.
        TZarvoFile file(kFileKindApplication);
        appfiletest::TreeBuilder tree;
        TActionNode* create = tree.Add(tree.Root(), kActionCreateObject, "Make");
        create->Action->ResultsOutput = "made";
        // This field is particular to the action kind and is set in order to show that the binary
        // form drops it.
        dynamic_cast<TCreateObjectSpecification&>(*create->Action).InstanceName = "lost";
        TActionNode* call = tree.Add(tree.Root(), kActionCallMethod, "Call");
        call->Action->ErrorOutput = "failed";
        // The finished tree is handed to the file before saving, and the node pointers taken above
        // are not used after this point.
        tree.GiveTo(file);
        ASSERT_EQ(0, appfiletest::Save(file, path, false));
    }
    // The application comes first because the request is built with a pointer to it, and it is
    // also destroyed last.
    TQueryApplication app;
    TQueryThread request(&app);
    std::unique_ptr<TZarvoFile> loaded = appfiletest::Load(path, request);
    ASSERT_NE(nullptr, loaded);
    TActionNode* make = loaded->FindActionNode(CText("Make"), nullptr);
    TActionNode* call = loaded->FindActionNode(CText("Call"), nullptr);
    ASSERT_NE(nullptr, make);
    ASSERT_NE(nullptr, call);
    // The cast also checks that the action kind was restored, since it throws if another class was
    // created.
    auto& created = dynamic_cast<TCreateObjectSpecification&>(*make->Action);
    EXPECT_EQ("made", Str(created.ResultsOutput));
    // Only the common fields come back. The instance name is empty, so saving an object action in
    // this form loses its object settings.
    EXPECT_TRUE(created.InstanceName.IsEmpty());
    EXPECT_EQ("failed", Str(dynamic_cast<TCallMethodSpecification&>(*call->Action).ErrorOutput));
}

TEST(ObjectActions, EditableTextsInTheirOrder)
{
    TCallMethodSpecification call;
    // The first argument begins with an expression and the second with an empty reference, so the
    // edits below start from both states.
    for (int i = 0; i < 2; ++i) {
        CMetaObjectItem* item = NewItem(MetaObj::kTypeString);
        item->SetReference(W(i == 0 ? "<@VAR NAME=a>" : ""));
        call.AppendParameter(item);
    }
    std::vector<std::pair<int32_t, int32_t>> order;
    // The walk starts from the error output property, so the first step leads to the properties of
    // this action kind. NextProperty moves both the id and the index in place.
    int32_t id = kPropertyErrorOutput;
    int32_t index = 0;
    while (call.NextProperty(id, index) == kPropertyOk)
        order.emplace_back(id, index);
    const std::vector<std::pair<int32_t, int32_t>> expected = {
        {900, 0}, {901, 0}, {902, 0}, {903, 0}, {904, 0}, {905, 0}, {904, 1}, {905, 1}};
    // The call's own texts, 900 to 903, come once. The pair 904 and 905 then repeats for each
    // argument, so the index advances only after 905: {905, 0} is followed by {904, 1}.
    EXPECT_EQ(expected, order);
    id = 4711;
    // An id that the action does not know gives its own result code and not the one for success,
    // so a walk begun from it stops at once.
    EXPECT_EQ(kPropertyUnknown, call.NextProperty(id, index));

    // 905 edits the expression; 904 makes a variable binding of it with an
    // empty name, which 905 then names.
    CText text("<@VAR NAME=b>");
    EXPECT_EQ(kPropertyOk, call.SetProperty(&text, kPropertyCallArgumentName, 1));
    EXPECT_EQ("<@VAR NAME=b>", N(call.GetParameter(1)->GetReference()));
    text = "user";
    // Setting the scope first matters. It replaces the expression with a variable binding, so the
    // name set next becomes the variable's name; in the reverse order "who" would become an
    // expression and then be lost to the new binding.
    call.SetProperty(&text, kPropertyCallArgumentScope, 0);
    text = "who";
    call.SetProperty(&text, kPropertyCallArgumentName, 0);
    CText out("untouched");
    call.GetProperty(out, kPropertyCallArgumentScope, 0);
    EXPECT_EQ("user", Str(out));
    call.GetProperty(out, kPropertyCallArgumentName, 0);
    EXPECT_EQ("who", Str(out));
    // The second argument still holds an expression and has no scope. The output is cleared for
    // it, so the earlier "who" does not linger.
    call.GetProperty(out, kPropertyCallArgumentScope, 1);
    EXPECT_EQ("", Str(out));
    out = "untouched";
    // Index 7 is beyond the two arguments. Here the output is left as it was, unlike an existing
    // argument with no scope, which empties it.
    call.GetProperty(out, kPropertyCallArgumentName, 7);
    EXPECT_EQ("untouched", Str(out));
    text = "obj";
    call.SetProperty(&text, kPropertyCallInstanceName, 0);
    EXPECT_EQ("obj", Str(call.InstanceName));

    TCreateObjectSpecification create;
    order.clear();
    // Only the id is set back. The index keeps what the previous walk left in it, and the expected
    // pairs still all carry 0.
    id = kPropertyErrorOutput;
    while (create.NextProperty(id, index) == kPropertyOk)
        order.emplace_back(id, index);
    EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{700, 0}, {701, 0}, {702, 0}, {703, 0}, {704, 0}, {705, 0}}),
              order);
    text = "http://x/";
    EXPECT_EQ(kPropertyOk, create.SetProperty(&text, kPropertyCreateExpiry, 0));
    create.GetProperty(out, kPropertyCreateExpiry, 0);
    EXPECT_EQ("http://x/", Str(out));
    EXPECT_TRUE(create.IsValidProperty(kPropertyCreatePassword, 0));
    // 706 is one past the last id of the walk above, so the valid range ends exactly where the
    // enumeration does.
    EXPECT_FALSE(create.IsValidProperty(706, 0));
}
