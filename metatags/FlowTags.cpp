// Stand-in: replaced when the flow and text tags land.
#include "metatags/FlowTags.h"

#include <string>
#include <string_view>

void QuoteTagValue(CText& value)
{
    std::string_view text(value.GetString() != nullptr ? value.GetString() : "",
                          value.GetCharCount());
    if (text.size() >= 2 && (text.front() == '\'' || text.front() == '"') &&
        text.back() == text.front())
        text = text.substr(1, text.size() - 2);
    std::string out = "'";
    bool holdsTag = text.find("<@") != std::string_view::npos ||
                    text.find("</@") != std::string_view::npos ||
                    text.find("@@") != std::string_view::npos;
    for (char c : text) {
        if (!holdsTag && c == '\'')
            out += "<@SQ>";
        else if (!holdsTag && c == '"')
            out += "<@DQ>";
        else
            out += c;
    }
    out += '\'';
    value.AssignBytes(out.data(), static_cast<uint32_t>(out.size()));
}
