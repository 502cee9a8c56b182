// The dataSourceLoginKey setting: read from the server stanza and changed by
// a page, it decides the key under which logins are written into
// application files; files written without it still read, and the key itself
// is never handed back to a page.
#include <gtest/gtest.h>

#include <string>

#include "appfiles/ActionDocument.h"
#include "appfiles/AppFileErrors.h"
#include "appfiles/XmlHelpers.h"
#include "dbactions/DataSourceElement.h"
#include "dbactions/SearchAction.h"
#include "tests/server/ConfigFixture.h"
#include "variables/VariableLookup.h"

using namespace configfixture;

namespace {

using appfiletest::ActionDocument;

class DataSourceLoginKeyTest : public ConfigFixture {
protected:
    void TearDown() override { SetDataSourceLoginKey(CText()); }

    // Writes a Search action with user as its login; gives its element.
    static dom::Element WriteLogin(ActionDocument& doc, const char* user)
    {
        TSearchSpecification action;
        DataSourceRef& r = action.GetReference();
        r.Kind = kSourceKindOdbc;
        r.DataSourceName = user;  // one data-source element per login
        r.Host = "SampleDSN";
        r.UserName = user;
        r.Password = "pw";
        return action.WriteXML(*doc.context, dom::Element());
    }
    // The login user name read back from element.
    static std::string ReadUser(ActionDocument& doc, const dom::Element& element)
    {
        TXmlActionContext context(doc.document, doc.actions, doc.outputs, doc.dataSources,
                                  doc.mangler);
        TSearchSpecification back;
        EXPECT_EQ(back.ReadXML(context, element), kAppFileOk);
        return Str(back.GetReference().UserName);
    }
    // The "Encrypted" mark of the login of the action element's data source.
    static std::string Protection(ActionDocument& doc, const dom::Element& action)
    {
        dom::Element source =
            FindElementByAttribute(doc.dataSources, "ID", action.getAttribute("DSID"));
        return Str(FindChildElement(source, "UserInfo").getAttribute("Encrypted"));
    }
};

TEST_F(DataSourceLoginKeyTest, StanzaKeyProtectsNewLoginsAndOldOnesStillRead)
{
    ActionDocument doc;
    Start();  // no key configured: the built-in form
    EXPECT_EQ("", System("dataSourceLoginKey"));
    dom::Element old = WriteLogin(doc, "olduser");
    EXPECT_EQ("True", Protection(doc, old));

    StartWith("[Zarvo Definitions]\nTest Server=\n\n[Test Server]\n"
              "DATASOURCELOGINKEY=installation secret\n");
    dom::Element fresh = WriteLogin(doc, "newuser");
    EXPECT_EQ("Installation", Protection(doc, fresh));
    EXPECT_EQ("newuser", ReadUser(doc, fresh));
    EXPECT_EQ("olduser", ReadUser(doc, old));

    // Without the key (another installation) the new login does not read;
    // the built-in one does.
    SetDataSourceLoginKey(CText());
    EXPECT_EQ("", ReadUser(doc, fresh));
    EXPECT_EQ("olduser", ReadUser(doc, old));
}

TEST_F(DataSourceLoginKeyTest, PageChangeAppliesTheKeyButNeverShowsIt)
{
    Start();
    GrantPrivilege();
    ASSERT_EQ(0, Assign("dataSourceLoginKey", "changed by a page"));
    EXPECT_EQ("changed by a page", Value(ServerStanzaOnDisk(), "DATASOURCELOGINKEY"));

    ActionDocument doc;
    dom::Element element = WriteLogin(doc, "pageuser");
    EXPECT_EQ("Installation", Protection(doc, element));
    EXPECT_EQ("pageuser", ReadUser(doc, element));
    SetDataSourceLoginKey(CText("another key"));
    EXPECT_NE("pageuser", ReadUser(doc, element));

    // A page cannot read the key back.
    CText text("x");
    EXPECT_EQ(-607, app->GetVariableText(request.get(), CText("dataSourceLoginKey"),
                                         CText("system"), text));
    EXPECT_TRUE(text.IsEmpty());
    TakeErrors();
    // Listings show it masked.
    EXPECT_TRUE(IsSecretVariableName("system$dataSourceLoginKey"));
}

}  // namespace
