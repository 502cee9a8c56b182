/*
 * Cuts an object name into handler, path and attributes, and puts the text together again when a
 * part changes. SetText stores the raw text and Parse derives the parts from it; SetPart goes the
 * other way, replacing one part and having Rebuild write the text from all of them. Both ways
 * refresh the base text, so it follows the current text. ResolveObjectPath stands apart: it works
 * on a path alone and touches no identity.
 */
#include "objects/metaobj/ObjectIdentity.h"

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kHandlerSeparator = "://";
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

std::string_view Trim(std::string_view s)
{
    // Finding a first character that is no white space guarantees a last one too, so the length
    // below cannot come from npos.
    const size_t first = s.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(kWhiteSpace) - first + 1);
}

CText ToText(std::string_view s)
{
    CText text;
    text.AssignBytes(s.data(), static_cast<uint32_t>(s.size()));
    return text;
}

// The view borrows the text's buffer and must not outlive a change to it. A null string becomes an
// empty view, since a string_view may not be built from a null pointer.
std::string_view View(const CText& text)
{
    return text.GetString() == nullptr ? std::string_view() : std::string_view(text.GetString());
}

}  // namespace

CObjectIdentity::CObjectIdentity(const char* text)
{
    if (text != nullptr)
        SetText(text);
}

void CObjectIdentity::Clear()
{
    m_text.Empty();
    m_handlerName.Empty();
    m_path.Empty();
    m_baseText.Empty();
    m_attributes.clear();
}

bool CObjectIdentity::SetText(const char* text)
{
    // Clear runs before text is read, so text must not point into this identity's own texts.
    Clear();
    if (text == nullptr || text[0] == 0)
        return false;
    m_text.AssignString(text);
    return Parse();
}

void CObjectIdentity::ComputeBaseText()
{
    const std::string_view text = View(m_text);
    m_baseText = ToText(text.substr(0, text.find('?')));
}

// Attributes are appended to the list, so it has to be empty on entry; SetText sees to that
// through Clear.
bool CObjectIdentity::Parse()
{
    const std::string_view text = View(m_text);
    const size_t separator = text.find(kHandlerSeparator);
    if (separator == std::string_view::npos)
        return false;
    ComputeBaseText();
    m_handlerName = ToText(text.substr(0, separator));
    std::string_view rest = text.substr(separator + kHandlerSeparator.size());
    const size_t question = rest.find('?');
    m_path = ToText(rest.substr(0, question));
    if (question == std::string_view::npos)
        return true;
    rest.remove_prefix(question + 1);
    for (bool more = true; more;) {
        const size_t end = rest.find('?');
        more = end != std::string_view::npos;
        const std::string_view segment = rest.substr(0, end);
        rest.remove_prefix(more ? end + 1 : rest.size());
        const size_t equals = segment.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string_view name = Trim(segment.substr(0, equals));
        if (name.empty())
            continue;
        m_attributes.push_back(
            std::make_unique<CIdentityAttribute>(ToText(name), ToText(Trim(segment.substr(equals + 1)))));
    }
    return true;
}

bool CObjectIdentity::HasReservedSeparator(const char* text)
{
    if (text == nullptr)
        return false;
    const std::string_view s(text);
    return s.find(kHandlerSeparator) != std::string_view::npos || s.find_first_of("?=") != std::string_view::npos;
}

int CObjectIdentity::SetPart(CText& part, const char* text)
{
    // Tested before anything changes. A separator inside a part would make the rebuilt text split
    // at another place when it is parsed again.
    if (HasReservedSeparator(text))
        return 1;
    part.AssignString(text);
    Rebuild();
    return 0;
}

int CObjectIdentity::SetHandlerName(const char* text) { return SetPart(m_handlerName, text); }

int CObjectIdentity::SetPath(const char* text) { return SetPart(m_path, text); }

void CObjectIdentity::Rebuild()
{
    CText text(m_handlerName);
    text.AppendString("://");
    text.AppendText(m_path);
    for (const auto& attribute : m_attributes) {
        text.AppendChar('?');
        text.AppendText(attribute->GetName());
        text.AppendChar('=');
        text.AppendText(attribute->GetValue());
    }
    m_text = text;
    ComputeBaseText();
}

CIdentityAttribute* CObjectIdentity::FindAttribute(const char* name) const
{
    const CText wanted(name);
    // Of several attributes with one name, the earliest is found; the later ones stay in the list
    // and are still written by Rebuild.
    for (const auto& attribute : m_attributes)
        if (attribute->GetName().IsEqualText(wanted))
            return attribute.get();
    return nullptr;
}

const CText& CObjectIdentity::GetAttributeValue(const char* name) const
{
    // Static because the result is a reference and must outlive the call.
    static const CText empty;
    const CIdentityAttribute* attribute = FindAttribute(name);
    return attribute != nullptr ? attribute->GetValue() : empty;
}

bool CObjectIdentity::IsComplete() const
{
    return !m_text.IsEmpty() && !m_handlerName.IsEmpty() && !m_path.IsEmpty();
}

CText ResolveObjectPath(const CText& path)
{
    const std::string_view text(path.GetString(), path.GetCharCount());
    std::vector<std::string_view> kept;
    size_t start = 0;
    // The last segment ends at the text's size, which moves start one past it and ends the loop.
    while (start <= text.size()) {
        size_t end = text.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view segment = text.substr(start, end - start);
        start = end + 1;
        // With nothing kept, ".." has no effect: "../a/./b\..\c" resolves to "a/c".
        if (segment == "..") {
            if (!kept.empty())
                kept.pop_back();
        } else if (!segment.empty() && segment != ".") {
            kept.push_back(segment);
        }
    }
    std::string resolved;
    for (const std::string_view segment : kept) {
        if (!resolved.empty())
            resolved += '/';
        resolved.append(segment);
    }
    CText out;
    out.AssignBytes(resolved.data(), static_cast<uint32_t>(resolved.size()));
    return out;
}
