// Class files: the class definitions, the name mangler, and the "Classes"
// part written and read back.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TreeBuilder.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/ClassDef.h"
#include "appfiles/NameMangler.h"
#include "appfiles/ZarvoFile.h"
#include "base/DiskFile.h"
#include "dom/Dom.h"
#include "server/QueryApplication.h"
#include "server/QueryThread.h"
#include "support/TempDir.h"

using appfiletest::PreOrderNames;
using appfiletest::Str;
using appfiletest::TreeBuilder;

namespace {

// A body: a root container with a plain action (whose own name may hold
// dots) and a While with one action in its container.
TActionNode* Body(const char* first, const char* output)
{
    // The two top-level actions cover a plain one with output text and a loop whose content sits
    // one container deeper, so that reading and copying have to handle nesting.
    TreeBuilder t;
    t.Add(t.Root(), kActionNull, first)->Action->ResultsOutput = output;
    TActionNode* loop = t.Add(t.Root(), kActionWhile, "Loop");
    t.Add(t.Add(loop, kActionContainer, "c"), kActionStop, "Done");
    // Release gives the tree to the caller, so it lives on after the builder ends. The callers
    // store it in a Body at once.
    return t.Release();
}

// Fills one class with a constructor body, variables and two contrasting methods, and adds a
// second class with nothing but its name, so that both full and empty parts get written.
void FillCart(TZarvoFile& file)
{
    file.GetClassList().emplace_back(CText("Shop.Cart"));
    // This reference is used only until the next class is appended. A list that keeps its elements
    // in one block may move them when it grows, which would leave the reference dangling. The same
    // goes for add and the list of methods.
    TClassDef& cart = file.GetClassList().back();
    cart.On_Create.Body = Body("Init", "created");
    cart.On_Create.Comments = "makes a cart";
    // The numbers are type codes, and the written names show their meaning: 0 is Any, 2 is Array
    // and 4 is Document. A parameter starts with 1, which is Text.
    cart.Variables.emplace_back(CText("items"), 2);
    cart.Variables.emplace_back(CText("owner"), 4);

    cart.Methods.emplace_back(CText("Add"));
    TMethodDef& add = cart.Methods.back();
    add.Parameters.emplace_back(CText("item"));
    add.Parameters.emplace_back(CText("count"));
    // Direction 2 is written as In/Out. The first parameter keeps the default 0, which means In.
    add.Parameters.back().Direction = 2;
    add.Parameters.back().DataType = 0;
    add.Parameters.back().Comments = "how many";
    // The dots in this action name test the removal of the class and method prefix. Cutting at the
    // last dot would leave only "two".
    add.Body = Body("step.one.two", "added <@VAR item>");
    add.Comments = "adds";
    add.ReturnValueType = 2;
    add.UseReturnValue = true;

    cart.Methods.emplace_back(CText("Clear"));
    // A new method definition names its return value "returnValue". Emptying the name is what
    // makes Clear a method without one.
    cart.Methods.back().ReturnValueName.Empty();

    file.GetClassList().emplace_back(CText("Empty"));
}

// Gives the XML text of the file. When no document can be built it returns a marker that is not
// XML, so a caller sees a failed comparison instead of using a null pointer.
std::string Serialize(TZarvoFile& file)
{
    std::unique_ptr<dom::Document> document = file.BuildXMLDocument();
    if (document == nullptr)
        return "<failed>";
    CText text;
    document->Serialize(text);
    return Str(text);
}

// Reads an XML text as a class file.
int16_t ReadClasses(const std::string& xml, TZarvoFile& file, bool full = true)
{
    std::unique_ptr<dom::Document> document =
        dom::Document::Parse(xml.data(), static_cast<uint32_t>(xml.size()), true);
    // Text that does not parse gives -1 before the class reader is reached.
    if (document == nullptr)
        return -1;
    return file.ReadXMLDocument(*document, full);
}

TEST(ClassFile, WrittenAndReadBack)
{
    TZarvoFile file(kFileKindClass);
    FillCart(file);
    const std::string xml = Serialize(file);
    // The marker is ruled out first, since the searches below would otherwise fail one after
    // another for the same reason.
    ASSERT_NE("<failed>", xml);
    // Stored names carry the class and method in front; comments mark the parts.
    for (const char* piece :
         {"<!--Defined Classes-->", "ID=\"Shop.Cart.Add.step.one.two\"",
          "ID=\"Shop.Cart.On_Create.Init\"", "<MethodParameterItem DataType=\"Any\" Direction=\"In/Out\">",
          "<VariableDef DataType=\"Document\">", "<UseReturnValue>TRUE</UseReturnValue>",
          "<ReturnValueType>Array</ReturnValueType>", "<!--Instance variables for this class-->"})
        EXPECT_NE(std::string::npos, xml.find(piece)) << piece;

    // The kind starts as unknown, so the class kind checked below can only have come from reading.
    TZarvoFile back(kFileKindUnknown);
    ASSERT_EQ(kAppFileOk, ReadClasses(xml, back));
    EXPECT_EQ(kFileKindClass, back.GetKind());
    ASSERT_EQ(2u, back.GetClassList().size());
    TClassDef& cart = back.GetClassList()[0];
    EXPECT_EQ("Shop.Cart", Str(cart.Name));
    EXPECT_EQ("makes a cart", Str(cart.On_Create.Comments));
    ASSERT_EQ(2u, cart.Variables.size());
    EXPECT_EQ("owner", Str(cart.Variables[1].Name));
    EXPECT_EQ(4u, cart.Variables[1].DataType);
    EXPECT_EQ(2u, cart.Variables[0].DataType);

    // The sizes are asserted rather than expected, because the indexing that follows would be
    // undefined on a shorter list.
    ASSERT_EQ(2u, cart.Methods.size());
    TMethodDef& add = cart.Methods[0];
    EXPECT_EQ("adds", Str(add.Comments));
    EXPECT_EQ("returnValue", Str(add.ReturnValueName));
    EXPECT_EQ(2u, add.ReturnValueType);
    EXPECT_TRUE(add.UseReturnValue);
    ASSERT_EQ(2u, add.GetParameterCount());
    EXPECT_EQ("item", Str(add.GetParameter(0)->Name));
    EXPECT_EQ(1u, add.GetParameter(0)->DataType);
    EXPECT_EQ(0u, add.GetParameter(0)->Direction);
    EXPECT_EQ(2u, add.GetParameter(1)->Direction);
    EXPECT_EQ(0u, add.GetParameter(1)->DataType);
    EXPECT_EQ("how many", Str(add.GetParameter(1)->Comments));
    // Index 2 is just past the two parameters and gives null, so a caller can test for the end
    // this way.
    EXPECT_EQ(nullptr, add.GetParameter(2));

    // Bodies keep their actions, names with dots included.
    EXPECT_EQ((std::vector<std::string>{"ContainerSpecif__1", "step.one.two", "Loop",
                                        "ContainerSpecif__2", "Done"}),
              PreOrderNames(add.Body));
    EXPECT_EQ("added <@VAR item>", Str(add.Body->FirstChild->Action->ResultsOutput));
    EXPECT_EQ("Init", Str(cart.On_Create.Body->FirstChild->Action->GetNameText()));
    // Actions read inside a method body belong to the file that was read, just like those of a
    // program tree.
    EXPECT_EQ(&back, add.Body->FirstChild->Action->GetOwnerFile());

    // Without a name there is no return value, and none is written again.
    TMethodDef& clear = cart.Methods[1];
    EXPECT_TRUE(clear.ReturnValueName.IsEmpty());
    EXPECT_FALSE(clear.UseReturnValue);
    const std::string again = Serialize(back);
    // Equal first and last positions mean that the element occurs no more than once. Add accounts
    // for it, so Clear has written none.
    EXPECT_EQ(again.find("<ReturnValueName>"), again.rfind("<ReturnValueName>"));
    // The two texts agree although the loop's container is called "c" in the first file and
    // ContainerSpecif__2 in the second, so a container's name does not get into the XML.
    EXPECT_EQ(Serialize(file), again);

    TClassDef& empty = back.GetClassList()[1];
    EXPECT_TRUE(empty.Methods.empty());
    EXPECT_TRUE(empty.Variables.empty());

    // Without bodies: the same definitions, every body null.
    TZarvoFile shallow(kFileKindUnknown);
    // With false as the last argument the reader passes over the bodies but still takes in the
    // methods and their parameters.
    ASSERT_EQ(kAppFileOk, ReadClasses(xml, shallow, false));
    ASSERT_EQ(2u, shallow.GetClassList().size());
    EXPECT_EQ(nullptr, shallow.GetClassList()[0].On_Create.Body);
    EXPECT_EQ(nullptr, shallow.GetClassList()[0].Methods[0].Body);
    EXPECT_EQ(2u, shallow.GetClassList()[0].Methods[0].GetParameterCount());
}

TEST(ClassFile, SavedAndLoadedThroughTheFileReader)
{
    testsupport::TempDir dir;
    TZarvoFile file(kFileKindClass);
    FillCart(file);
    const std::string path = dir.File("cart.zcf");
    ASSERT_EQ(kAppFileOk, appfiletest::Save(file, path));
    TQueryApplication app;
    TQueryThread request(&app);
    std::unique_ptr<TZarvoFile> back = appfiletest::Load(path, request);
    ASSERT_NE(nullptr, back);
    // Both lookups use a different letter case from the stored names and must still succeed.
    TClassDef* cart = back->FindClass(CText("shop.cart"));
    ASSERT_NE(nullptr, cart);
    TMethodDef* add = cart->FindMethod(CText("ADD"));
    ASSERT_NE(nullptr, add);
    EXPECT_EQ(2u, add->GetParameterCount());
    CText first;
    back->GetFirstClassName(first);
    // The name comes back in its stored spelling, whatever case the lookup used.
    EXPECT_EQ("Shop.Cart", Str(first));
}

TEST(ClassFile, NamesTablesAndMissingParts)
{
    // head and tail form the smallest class file around the part that varies, so a refusal can be
    // put down to that part.
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<ZCF Version=\"0x02000002\">";
    const std::string tail = "<Actions/></ZCF>";
    // Puts the fragment after a name and two complete special methods. Each of these has its
    // Implementation, which the reader insists on, so only the fragment can cause a refusal.
    auto classWith = [](const std::string& inside) {
        return "<Classes><ClassDef><Name>C</Name>"
               "<On_Create><Implementation/></On_Create><On_Destroy><Implementation/></On_Destroy>" +
               inside + "</ClassDef></Classes>";
    };
    // Wraps a parameter in an otherwise complete method and adds an empty Variables part, because
    // a class without one is refused. The second text goes in after the Implementation, where the
    // return value elements are tested.
    auto method = [](const std::string& parameter, const std::string& rest = "") {
        return "<Methods><MethodDef><Name>M</Name><MethodParameterList>" + parameter +
               "</MethodParameterList><Implementation/>" + rest + "</MethodDef></Methods><Variables/>";
    };
    struct Case {
        const char* title;
        std::string classes;
        int16_t status;
    };
    // The rows separate absent from empty: an empty Classes, Methods or Variables element is
    // accepted, while a missing one is corrupt. An unknown data type or direction is corrupt too,
    // but an unknown return type is not.
    const Case cases[] = {
        {"empty Classes", "<Classes/>", kAppFileOk},
        {"no Classes", "", kErrorCorruptStructure},
        {"class without name", "<Classes><ClassDef/></Classes>", kErrorCorruptStructure},
        {"no Methods", classWith("<Variables/>"), kErrorCorruptStructure},
        {"no Variables", classWith("<Methods/>"), kErrorCorruptStructure},
        {"no Implementation of On_Create",
         "<Classes><ClassDef><Name>C</Name><On_Create/><On_Destroy><Implementation/></On_Destroy>"
         "<Methods/><Variables/></ClassDef></Classes>",
         kErrorCorruptStructure},
        {"method without parameter list",
         classWith("<Methods><MethodDef><Name>M</Name><Implementation/></MethodDef></Methods>"
                   "<Variables/>"),
         kErrorCorruptStructure},
        {"method without name",
         classWith("<Methods><MethodDef><MethodParameterList/><Implementation/></MethodDef></Methods>"
                   "<Variables/>"),
         kErrorCorruptStructure},
        {"direction InOut in any case",
         classWith(method("<MethodParameterItem DataType=\"dom\" Direction=\"inOUT\"><Name>p</Name>"
                          "</MethodParameterItem>")),
         kAppFileOk},
        {"no direction reads In",
         classWith(method("<MethodParameterItem DataType=\"Text\"><Name>p</Name></MethodParameterItem>")),
         kAppFileOk},
        {"unknown direction",
         classWith(method("<MethodParameterItem DataType=\"Text\" Direction=\"Up\"><Name>p</Name>"
                          "</MethodParameterItem>")),
         kErrorCorruptStructure},
        {"unknown data type",
         classWith(method("<MethodParameterItem DataType=\"Scalar\"><Name>p</Name></MethodParameterItem>")),
         kErrorCorruptStructure},
        {"parameter without name",
         classWith(method("<MethodParameterItem DataType=\"Text\"/>")), kErrorCorruptStructure},
        {"variable without name",
         classWith("<Methods/><Variables><VariableDef DataType=\"Text\"/></Variables>"),
         kErrorCorruptStructure},
        {"variable of unknown type",
         classWith("<Methods/><Variables><VariableDef DataType=\"Blob\"><Name>v</Name></VariableDef>"
                   "</Variables>"),
         kErrorCorruptStructure},
        {"UseReturnValue FALSE still counts, unknown return type ignored",
         classWith(method("", "<ReturnValueType>Nothing</ReturnValueType>"
                              "<UseReturnValue>FALSE</UseReturnValue>")),
         kAppFileOk},
    };
    for (const Case& c : cases) {
        // A new file for each row keeps the classes of an earlier row from influencing the next.
        TZarvoFile file(kFileKindUnknown);
        EXPECT_EQ(c.status, ReadClasses(head + c.classes + tail, file)) << c.title;
    }

    // The table only shows that odd spellings are accepted. This reading shows what they turn
    // into.
    TZarvoFile file(kFileKindUnknown);
    ASSERT_EQ(kAppFileOk,
              ReadClasses(head +
                              classWith(method("<MethodParameterItem DataType=\"DOM\" Direction=\"In/out\">"
                                               "<Name>p</Name></MethodParameterItem>",
                                               "<ReturnValueType>Nothing</ReturnValueType>"
                                               "<UseReturnValue>FALSE</UseReturnValue>")) +
                              tail,
                          file));
    TMethodDef& m = file.GetClassList()[0].Methods[0];
    // DOM is a second name for type 4, which is written as Document.
    EXPECT_EQ(4u, m.GetParameter(0)->DataType);
    EXPECT_EQ(2u, m.GetParameter(0)->Direction);
    // The presence of the element counts and not its text, so FALSE still sets the flag.
    EXPECT_TRUE(m.UseReturnValue);
    // The unknown type name Nothing falls back to 0, the value a new definition has.
    EXPECT_EQ(0u, m.ReturnValueType);
    // No ReturnValueName was stored, so the name is empty here and not the "returnValue" of a new
    // definition.
    EXPECT_TRUE(m.ReturnValueName.IsEmpty());

    // A type without a name (a code outside the table) is written empty and
    // reads back as Text.
    TZarvoFile odd(kFileKindClass);
    odd.GetClassList().emplace_back(CText("C"));
    // Code 9 has no name in the type table. The round trip therefore does not keep it: 9 is
    // written as an empty attribute and comes back as 1.
    odd.GetClassList()[0].Variables.emplace_back(CText("v"), 9);
    const std::string xml = Serialize(odd);
    EXPECT_NE(std::string::npos, xml.find("<VariableDef DataType=\"\">"));
    TZarvoFile back(kFileKindUnknown);
    ASSERT_EQ(kAppFileOk, ReadClasses(xml, back));
    EXPECT_EQ(1u, back.GetClassList()[0].Variables[0].DataType);

    // An empty class list still writes its part.
    TZarvoFile none(kFileKindClass);
    const std::string bare = Serialize(none);
    const size_t comment = bare.find("<!--Defined Classes-->");
    ASSERT_NE(std::string::npos, comment) << bare;
    EXPECT_LT(comment, bare.find("<Classes/>")) << bare;
    // A search that finds nothing gives npos, the largest value. The comparison above would then
    // still hold, but this one would fail, so together they prove that the empty element is there.
    EXPECT_LT(bare.find("<Classes/>"), bare.find("<!--Program actions-->")) << bare;
}

TEST(ClassFile, ManglerKeepsDotsOfActionNames)
{
    ClassMangler mangler;
    mangler.SetMethod(CText("Shop.Cart"), CText("Add"));
    // The prefix ends with a dot, so the rest of a stored name begins directly with the action's
    // own name.
    EXPECT_EQ("Shop.Cart.Add.", Str(mangler.Prefix));
    struct Case {
        const char* stored;
        const char* name;
    };
    // The prefix is compared without regard to case and removed as a whole: taking the 14
    // characters of "shop.cart.add." off the second name leaves "a.b.c". Only a name with another
    // prefix is cut after its last dot, and one without dots stays as it is.
    const Case cases[] = {
        {"Shop.Cart.Add.step", "step"},
        {"shop.cart.add.a.b.c", "a.b.c"},
        {"Other.Method.x.y", "y"},   // not this method's: the last-dot rule
        {"plain", "plain"},
        {"", ""},
        {"Shop.Cart.Add.", ""},
        {"trailing.", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.name, Str(mangler.Unmangle(CText(c.stored)))) << c.stored;
    EXPECT_EQ("Shop.Cart.Add.a.b", Str(mangler.Mangle(CText("a.b"))));
}

TEST(ClassFile, DefinitionsCopyTheirBodies)
{
    // Declared outside the block so that it outlives the source. A copy that shared nodes with the
    // source would then be left with dangling pointers.
    std::unique_ptr<TClassDef> copy;
    {
        TClassDef source(CText("C"));
        source.On_Create.Body = Body("Init", "x");
        source.Methods.emplace_back(CText("On_Create"));
        source.Methods.emplace_back(CText("Run"));
        source.Methods.back().Body = Body("First", "run output");
        source.Methods.back().Parameters.emplace_back(CText("p"));
        source.Variables.emplace_back(CText("v"));

        // The class has its own method called On_Create, and it is found before the built-in one.
        // On_Destroy has no such rival, so the search falls through to the built-in member.
        EXPECT_EQ(&source.Methods[0], source.FindMethod(CText("on_create")));
        EXPECT_EQ(&source.On_Destroy, source.FindMethod(CText("ON_DESTROY")));
        EXPECT_EQ(&source.Methods[1], source.FindMethod(CText("RUN")));
        EXPECT_EQ(nullptr, source.FindMethod(CText("Walk")));
        copy = std::make_unique<TClassDef>(source);
        // Different nodes are not enough: two trees could still share their actions, so these are
        // compared as well.
        EXPECT_NE(source.Methods[1].Body, copy->Methods[1].Body);
        EXPECT_NE(source.Methods[1].Body->FirstChild->Action,
                  copy->Methods[1].Body->FirstChild->Action);
    }
    // The source is gone; the copy's trees and actions are its own.
    TMethodDef* run = copy->FindMethod(CText("Run"));
    ASSERT_NE(nullptr, run);
    // The container keeps its name "c" here because copying takes names over, whereas reading from
    // XML makes a new one.
    EXPECT_EQ((std::vector<std::string>{"ContainerSpecif__1", "First", "Loop", "c", "Done"}),
              PreOrderNames(run->Body));
    // Each copied action has to point back to its own new node. One still pointing into the source
    // would pass the name check above but fail here.
    for (TActionNode* n = run->Body; n != nullptr; n = TActionNode::NextInSubtree(n, run->Body))
        EXPECT_EQ(n, n->Action->GetNode());
    EXPECT_EQ("run output", Str(run->Body->FirstChild->Action->ResultsOutput));
    EXPECT_EQ("p", Str(run->GetParameter(0)->Name));
    // On_Destroy had no body in the source, and copying leaves it null instead of making an empty
    // tree.
    EXPECT_EQ(nullptr, copy->On_Destroy.Body);
    TMethodDef fresh(CText("New"));
    EXPECT_EQ("returnValue", Str(fresh.ReturnValueName));
    EXPECT_EQ(0u, fresh.ReturnValueType);
    TParameterDef parameter(CText("p"));
    EXPECT_EQ(1u, parameter.DataType);
}

}  // namespace
