// A request of the variable-test fixture with helpers for expanding page
// text through the real substitution driver.
#pragma once

#include <string>
#include <vector>

#include "base/Text.h"
#include "metatags/MetaTagHandler.h"
#include "server/QueryThread.h"
#include "variables/RequestFixture.h"

namespace tagrequest {

using requestfixture::Str;

inline CText Text(const std::string& s)
{
    CText text;
    text.AssignBytes(s.data(), static_cast<uint32_t>(s.size()));
    return text;
}

class TagRequest : public requestfixture::RequestFixture {
protected:
    // The page expanded on the request without default encodings.
    std::string Expand(const std::string& page, unsigned mode = kExpandNormal,
                       bool htmlEncode = false, bool sqlEncode = false)
    {
        CText text = Text(page);
        request.ExpandMetaTags(&text, kExpandToEnd, mode, htmlEncode, false, sqlEncode);
        return Str(text);
    }
    // A local variable of the request.
    void PutLocal(const char* name, const std::string& value, uint32_t flags = 0)
    {
        Put(LocalScope(), requestfixture::kLocalKey, name, value, flags);
    }
    std::string Local(const char* name)
    {
        return Stored(LocalScope(), requestfixture::kLocalKey, name);
    }
    bool DebugRowsContain(const std::string& row) const
    {
        return Str(request.logText).find(row) != std::string::npos;
    }
};

}  // namespace tagrequest
