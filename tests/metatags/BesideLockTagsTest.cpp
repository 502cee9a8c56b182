// Which tags of a page may run with the process-wide lock given up: the
// assignments and reads of the request's own plain local variables, and
// nothing else.

#include <gtest/gtest.h>

#include <string>

#include "metatags/BesideLockTags.h"
#include "metatags/TagIterator.h"
#include "metatags/TagRequest.h"
#include "metatags/TagTrie.h"
#include "variables/Variable.h"

namespace {

using tagrequest::TagRequest;

class BesideLockTags : public TagRequest {
protected:
    // Whether the first tag of page may run beside the lock now.
    bool Beside(const std::string& page, unsigned mode = kExpandNormal)
    {
        CText text = tagrequest::Text(page);
        CTagIterator tag(&text);
        EXPECT_TRUE(tag.NextTag()) << page;
        return TagRunsBesideLock(LookupTagHandler(tag.name), static_cast<uint8_t>(mode), tag,
                                 request);
    }
};

TEST_F(BesideLockTags, OnlyPlainLocalAssignmentsAndReadsRunBesideTheLock)
{
    // A new local key runs the server's key callbacks, which read settings.
    LocalScope();
    EXPECT_FALSE(Beside("<@ASSIGN NAME=a SCOPE=local VALUE=1>"));

    PutLocal("x", "5");
    PutLocal("obj", "H1", VAR_OBJECT);
    const struct {
        const char* page;
        bool beside;
    } cases[] = {
        {"<@ASSIGN NAME=a SCOPE=local VALUE=1>", true},
        {"<@ASSIGN NAME=\"x\" SCOPE=LOCAL VALUE='two words'>", true},
        // An unscoped name is searched for; another scope is shared.
        {"<@ASSIGN NAME=a VALUE=1>", false},
        {"<@ASSIGN NAME=a SCOPE=user VALUE=1>", false},
        // Tags in a value or a name, prefixes, subscripts.
        {"<@ASSIGN NAME=a SCOPE=local VALUE='<@ARG q>'>", false},
        {"<@ASSIGN NAME='<@ARG q>' SCOPE=local VALUE=1>", false},
        {"<@ASSIGN NAME=user$a SCOPE=local VALUE=1>", false},
        {"<@ASSIGN NAME=a[1,1] SCOPE=local VALUE=1>", false},
        // Names the server reads apart: switches, secrets, the time-out.
        {"<@ASSIGN NAME=debugMode SCOPE=local VALUE=ForceOn>", false},
        {"<@ASSIGN NAME=myPassword SCOPE=local VALUE=1>", false},
        {"<@ASSIGN NAME=variableTimeout SCOPE=local VALUE=5>", false},
        // Replacing an object ends it through its release callback.
        {"<@ASSIGN NAME=obj SCOPE=local VALUE=1>", false},
        {"<@VAR x>", true},
        {"<@VAR NAME=x SCOPE=local>", true},
        {"<@VAR x ENCODING=URL>", true},
        // Not local: the search goes on to the shared scopes.
        {"<@VAR a>", false},
        {"<@VAR x SCOPE=user>", false},
        {"<@VAR x FORMAT=\"num:,,2,.,,,-,\">", false},
        {"<@VAR x TYPE=TEXT>", false},
        {"<@VAR obj>", false},
        {"<@VAR NAME='<@ARG q>'>", false},
        {"<@GETPARAM x>", false},
        {"<@ARG q>", false},
        {"<@NOSUCHTAG x>", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.beside, Beside(c.page)) << c.page;

    EXPECT_FALSE(Beside("<@VAR x>", kExpandRestricted));
    // A running method's scopes come before the local one in a search.
    request.methodKey = "__METHODKEY";
    EXPECT_FALSE(Beside("<@VAR x>"));
    EXPECT_TRUE(Beside("<@VAR x SCOPE=local>"));
}

}  // namespace
