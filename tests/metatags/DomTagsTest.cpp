// @DOM, @DOMINSERT, @DOMREPLACE and @DOMDELETE on documents held in
// variables: building and editing, the positions of an insertion, the
// errors that leave a tag in the text, and the life of a document variable.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TagRequest.h"
#include "base/ErrorNumbers.h"
#include "base/HandleRegistry.h"
#include "variables/Variable.h"
#include "variables/VariableStore.h"

namespace {

using namespace tagrequest;

class DomTags : public TagRequest {
protected:
    // The document of a variable printed through @VAR (its root element).
    std::string Xml(const std::string& name)
    {
        return Expand("<@VAR NAME=" + name + " TYPE=TEXT>");
    }
    // Builds a document in the local variable doc from xml, in place of
    // the one it may hold.
    void Build(const std::string& xml, const std::string& printed = "")
    {
        app.PurgeVariable(&request, CText("doc"), CText("local"));
        TakeErrors(request);
        ASSERT_EQ("", Expand("<@DOMINSERT OBJECT=doc SCOPE=local>" + xml + "</@DOMINSERT>"));
        ASSERT_EQ(0u, request.GetErrorCount());
        ASSERT_EQ(printed.empty() ? xml : printed, Xml("doc"));
    }
    uint32_t Flags(const char* name)
    {
        std::unique_ptr<Variable> copy;
        if (!LocalScope().GetVariable(name, requestfixture::kLocalKey, &copy) ||
            copy == nullptr)
            return 0;
        return copy->GetFlags();
    }
};

TEST_F(DomTags, InsertCreatesADocumentThenEditsIt)
{
    const uint32_t handles = HandleRegistry::Instance().Count();
    // A new document needs an empty ELEMENT.
    const std::string refused = "<@DOMINSERT OBJECT=doc SCOPE=local ELEMENT=/a><a/></@DOMINSERT>";
    EXPECT_EQ(refused, Expand(refused));
    EXPECT_EQ("/a", TakeOnlyErrorDetail(request));
    EXPECT_EQ("<none>", Local("doc"));

    Build("<a/>");
    EXPECT_EQ(VAR_DOM_DOCUMENT | VAR_TRANSIENT, Flags("doc"));
    EXPECT_EQ(handles + 1, HandleRegistry::Instance().Count());

    EXPECT_EQ("", Expand("<@DOMINSERT OBJECT=doc ELEMENT=/a><b x='1'/>text</@DOMINSERT>"));
    EXPECT_EQ("<a><b x=\"1\"/>text</a>", Xml("doc"));
    EXPECT_EQ(0u, request.GetErrorCount());

    // The document has its root: an empty ELEMENT no longer has a place.
    const std::string second = "<@DOMINSERT OBJECT=doc><c/></@DOMINSERT>";
    EXPECT_EQ(second, Expand(second));
    EXPECT_EQ(std::vector<int32_t>{errnum::kElementNotFound}, TakeErrors(request));
    EXPECT_EQ("<a><b x=\"1\"/>text</a>", Xml("doc"));

    // The variable owns the document: purging it frees the document.
    EXPECT_EQ(0, app.PurgeVariable(&request, CText("doc"), CText("local")));
    EXPECT_EQ(handles, HandleRegistry::Instance().Count());
}

// The restricted pass (configuration values, the pre-pass of a loop body)
// leaves every tag that changes state as written, privilege or not: the
// pass that runs the text acts once.
TEST_F(DomTags, StateChangingTagsStayInTheRestrictedPass)
{
    Build("<r><i/></r>");
    GrantPrivilege();
    for (const std::string page : {
             "<@DOMINSERT OBJECT=doc SCOPE=local ELEMENT=/r><n/></@DOMINSERT>",
             "<@DOMREPLACE OBJECT=doc SCOPE=local ELEMENT=/r/i><n/></@DOMREPLACE>",
             "<@DOMDELETE OBJECT=doc SCOPE=local ELEMENT=/r/i>",
             "<@NULLOBJECT>",
             "<@PURGECACHE>",
             "<@RELOADCONFIG>",
             "<@BIND NAME=x>",
         }) {
        EXPECT_EQ(page, Expand(page, kExpandRestricted)) << page;
        EXPECT_TRUE(TakeErrors(request).empty()) << page;
    }
    EXPECT_EQ("<r><i/></r>", Xml("doc"));
}

TEST_F(DomTags, InsertPlacesTheBodyWherePositionSays)
{
    struct Case {
        std::string attributes;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"ELEMENT=/r/x", "<r><x><n/></x><y/></r>"},
        {"ELEMENT=/r/x POSITION=append", "<r><x><n/></x><y/></r>"},
        {"ELEMENT=/r/x POSITION=before", "<r><n/><x/><y/></r>"},
        {"ELEMENT=/r/x POSITION=After", "<r><x/><n/><y/></r>"},
        {"ELEMENT=/r/y POSITION=AFTER", "<r><x/><y/><n/></r>"},
        {"ELEMENT=/r/y POSITION=sideways", "<r><x/><y/></r>"},
        // Each of several targets gets a copy of the whole body.
        {"ELEMENT=/r/*", "<r><x><n/></x><y><n/></y></r>"},
        {"ELEMENT=//*[not(*)] POSITION=BEFORE", "<r><n/><x/><n/><y/></r>"},
    };
    for (const Case& c : cases) {
        Build("<r><x/><y/></r>");
        EXPECT_EQ("", Expand("<@DOMINSERT OBJECT=doc " + c.attributes + "><n/></@DOMINSERT>"))
            << c.attributes;
        EXPECT_EQ(c.expected, Xml("doc")) << c.attributes;
        EXPECT_EQ(0u, request.GetErrorCount()) << c.attributes;
    }
    Build("<r><x/><x/><x/></r>");
    Expand("<@DOMINSERT OBJECT=doc ELEMENT=//x>a<m/>b</@DOMINSERT>");
    EXPECT_EQ("<r><x>a<m/>b</x><x>a<m/>b</x><x>a<m/>b</x></r>", Xml("doc"));
}

TEST_F(DomTags, PageLineBreaksDoNotBecomeTopLevelText)
{
    EXPECT_EQ("", Expand("<@DOMINSERT OBJECT=doc SCOPE=local>\r\n  <a>\n<b/></a>\r\n</@DOMINSERT>"));
    EXPECT_EQ("<a>\n<b/></a>", Xml("doc"));
    // An empty body stores an empty document.
    EXPECT_EQ("", Expand("<@DOMINSERT OBJECT=empty SCOPE=local></@DOMINSERT>"));
    EXPECT_EQ(VAR_DOM_DOCUMENT | VAR_TRANSIENT, Flags("empty"));
    EXPECT_EQ("", Xml("empty"));
    EXPECT_EQ(0u, request.GetErrorCount());
}

TEST_F(DomTags, ReplaceSwapsTargetsForTheBody)
{
    struct Case {
        std::string tag;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"<@DOMREPLACE OBJECT=doc><new/></@DOMREPLACE>", "<new/>"},
        {"<@DOMREPLACE OBJECT=doc ELEMENT=//b><n/><m/></@DOMREPLACE>",
         "<r><n/><m/><c/><n/><m/></r>"},
        {"<@DOMREPLACE OBJECT=doc ELEMENT=//b></@DOMREPLACE>", "<r><c/></r>"},
        {"<@DOMREPLACE OBJECT=doc ELEMENT=/r/c>text</@DOMREPLACE>", "<r><b><b/></b>text<b/></r>"},
        // Nested targets: the outer one goes, with what it holds.
        {"<@DOMREPLACE OBJECT=doc ELEMENT=//*><z/></@DOMREPLACE>", "<z/>"},
        // The document node has no parent to hold a replacement.
        {"<@DOMREPLACE OBJECT=doc ELEMENT=/><z/></@DOMREPLACE>", "<r><b><b/></b><c/><b/></r>"},
    };
    for (const Case& c : cases) {
        Build("<r><b><b/></b><c/><b/></r>");
        EXPECT_EQ("", Expand(c.tag)) << c.tag;
        EXPECT_EQ(c.expected, Xml("doc")) << c.tag;
        EXPECT_EQ(0u, request.GetErrorCount()) << c.tag;
    }
}

TEST_F(DomTags, DeleteRemovesNodesOrTheWholeVariable)
{
    Build("<r a=\"1\" b=\"2\"><x><x/></x><y/></r>");
    EXPECT_EQ("", Expand("<@DOMDELETE OBJECT=doc ELEMENT=//x>"));
    EXPECT_EQ("<r a=\"1\" b=\"2\"><y/></r>", Xml("doc"));
    EXPECT_EQ("", Expand("<@DOMDELETE OBJECT=doc ELEMENT=/r/@a>"));
    EXPECT_EQ("<r b=\"2\"><y/></r>", Xml("doc"));
    // The document node stays while its variable holds it.
    EXPECT_EQ("", Expand("<@DOMDELETE OBJECT=doc ELEMENT=/>"));
    EXPECT_EQ("<r b=\"2\"><y/></r>", Xml("doc"));
    EXPECT_EQ(0u, request.GetErrorCount());

    const uint32_t handles = HandleRegistry::Instance().Count();
    EXPECT_EQ("", Expand("<@DOMDELETE OBJECT=doc>"));
    EXPECT_EQ("<none>", Local("doc"));
    EXPECT_EQ(handles - 1, HandleRegistry::Instance().Count());
    const std::string later = "<@DOMREPLACE OBJECT=doc><a/></@DOMREPLACE>";
    EXPECT_EQ(later, Expand(later));
    EXPECT_EQ(std::vector<int32_t>{errnum::kObjectNotFound}, TakeErrors(request));
}

TEST_F(DomTags, FailuresLeaveTheTagAndTheDocument)
{
    PutLocal("plain", "<a/>");
    struct Case {
        std::string tag;
        std::vector<int32_t> errors;
    };
    const std::vector<Case> cases = {
        {"<@DOMINSERT OBJECT=doc ELEMENT=/r><a></@DOMINSERT>", {errnum::kXmlParse}},
        {"<@DOMINSERT OBJECT=doc ELEMENT=/r><!DOCTYPE r><r/></@DOMINSERT>", {errnum::kXmlParse}},
        {"<@DOMINSERT OBJECT=doc ELEMENT=/r>&ext;</@DOMINSERT>", {errnum::kXmlParse}},
        {"<@DOMREPLACE OBJECT=doc ELEMENT=/r/x>a</b></@DOMREPLACE>", {errnum::kXmlParse}},
        {"<@DOMINSERT OBJECT=doc ELEMENT=/r/nosuch><a/></@DOMINSERT>", {errnum::kElementNotFound}},
        {"<@DOMINSERT OBJECT=doc ELEMENT='((('><a/></@DOMINSERT>", {errnum::kElementNotFound}},
        {"<@DOMREPLACE OBJECT=doc ELEMENT=count(/r)><a/></@DOMREPLACE>",
         {errnum::kElementNotFound}},
        {"<@DOMDELETE OBJECT=doc ELEMENT=/r/nosuch>", {errnum::kElementNotFound}},
        {"<@DOMDELETE OBJECT=nosuch>", {errnum::kObjectNotFound}},
        {"<@DOMREPLACE OBJECT=plain><a/></@DOMREPLACE>", {errnum::kObjectNotFound}},
        {"<@DOMDELETE OBJECT=''>", {errnum::kBadVariableName, errnum::kObjectNotFound}},
        {"<@DOMREPLACE OBJECT=doc>", {}},
        {"<@DOMINSERT OBJECT=doc><a/>", {}},
    };
    Build("<r><x/></r>");
    for (const Case& c : cases) {
        EXPECT_EQ(c.tag, Expand(c.tag)) << c.tag;
        EXPECT_EQ(c.errors, TakeErrors(request)) << c.tag;
        EXPECT_EQ("<r><x/></r>", Xml("doc")) << c.tag;
    }
    // Insert with an empty OBJECT does nothing at all.
    EXPECT_EQ("", Expand("<@DOMINSERT OBJECT=''><a/></@DOMINSERT>"));
    EXPECT_EQ(0u, request.GetErrorCount());
    // Insert on a plain text replaces it with a new document.
    EXPECT_EQ("", Expand("<@DOMINSERT OBJECT=plain SCOPE=local><p/></@DOMINSERT>"));
    EXPECT_EQ("<p/>", Xml("plain"));
}

TEST_F(DomTags, Latin1TextSurvivesTheXmlLayer)
{
    // Printed as ISO-8859-1: text keeps its bytes; libxml2 writes
    // attribute values with character references.
    Build("<a t=\"\xe9t\xe9\">caf\xe9 &amp; cr\xe8me</a>",
          "<a t=\"&#xE9;t&#xE9;\">caf\xe9 &amp; cr\xe8me</a>");
    EXPECT_EQ("caf\xe9 & cr\xe8me", Expand("<@ELEMENTVALUE OBJECT=doc>"));
    EXPECT_EQ("\xe9t\xe9", Expand("<@ELEMENTATTRIBUTE OBJECT=doc ATTRIBUTE=t>"));
}

TEST_F(DomTags, AssignWithDomStoresAnOwnDocumentAndCopies)
{
    EXPECT_EQ("<x y='1'/>", Expand("<@DOM VALUE=\"<x y='1'/>\">"));
    EXPECT_EQ("<@DOM VALUE=x>", Expand("<@DOM VALUE=x>", kExpandRestricted));

    EXPECT_EQ("", Expand("<@ASSIGN NAME=doc SCOPE=local VALUE=\"<@DOM VALUE='<a><b/></a>'>\">"));
    EXPECT_EQ(0u, request.GetErrorCount());
    EXPECT_EQ(VAR_DOM_DOCUMENT | VAR_TRANSIENT, Flags("doc"));
    EXPECT_EQ("<a><b/></a>", Xml("doc"));

    // Assigning the reference gives the copy a document of its own.
    EXPECT_EQ("", Expand("<@ASSIGN NAME=copy SCOPE=local VALUE=\"<@VAR doc>\">"));
    EXPECT_EQ(VAR_DOM_DOCUMENT | VAR_TRANSIENT, Flags("copy"));
    Expand("<@DOMDELETE OBJECT=copy ELEMENT=//b>");
    EXPECT_EQ("<a/>", Xml("copy"));
    EXPECT_EQ("<a><b/></a>", Xml("doc"));
    EXPECT_EQ(0u, request.GetErrorCount());

    // XML that does not parse stores no document.
    Expand("<@ASSIGN NAME=bad SCOPE=local VALUE=\"<@DOM VALUE='<a>'>\">");
    EXPECT_EQ(std::vector<int32_t>{errnum::kXmlParse}, TakeErrors(request));
    EXPECT_EQ(0u, Flags("bad") & VAR_DOM_DOCUMENT);
}

TEST_F(DomTags, LongNamesAreCutAndChangesTraced)
{
    app.loggingLevel = 1;
    const std::string name41(41, 'n');
    const std::string name40 = name41.substr(0, 40);
    EXPECT_EQ("", Expand("<@DOMINSERT OBJECT=" + name41 + " SCOPE=local><a><b/></a></@DOMINSERT>"));
    EXPECT_TRUE(DebugRowsContain("[Warning] Variable name will be truncated: " + name41));
    EXPECT_EQ("<a><b/></a>", Xml(name40));

    app.loggingLevel = 3;
    EXPECT_EQ("", Expand("<@DOMDELETE OBJECT=" + name40 + " SCOPE=local ELEMENT=//b>"));
    ASSERT_EQ(1u, request.changedVariables.size());
    EXPECT_EQ("local$" + name40, Str(request.changedVariables[0].first));
    EXPECT_EQ("[DOM]", Str(request.changedVariables[0].second));
}

}  // namespace
