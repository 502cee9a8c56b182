// Preparation of an expression before its tags are expanded: every quoted
// string, embedded tag and @@ variable reference becomes one item between
// two 0x01 markers, so that the text a tag expands to stays one operand.

#include <string>

#include "metatags/CalcExpression.h"

namespace {

bool IsQuote(char c) { return c == '\'' || c == '"'; }

bool IsReferenceChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '$';
}

class Preparer {
public:
    Preparer(const char* text, uint32_t length) : m_in(text), m_length(length)
    {
        m_out.reserve(2 * static_cast<size_t>(length) + 1);
    }

    std::string Run()
    {
        while (m_at < m_length) {
            switch (m_state) {
            case State::Normal:
                Normal();
                break;
            case State::Tag:
                Bracketed('<', '>', m_angleDepth, State::Tag);
                break;
            case State::Reference:
                Reference();
                break;
            case State::Subscript:
                Bracketed('[', ']', m_bracketDepth, State::Subscript);
                break;
            case State::String:
                String();
                break;
            }
        }
        if (m_state == State::Reference)
            CloseItem();
        // An expression that is one tag or reference is the text it produces.
        if (m_items == 1 && m_out.size() >= 2 && m_out.front() == kCalcMarker &&
            m_out.back() == kCalcMarker) {
            m_out.pop_back();
            m_out.erase(0, 1);
        }
        return std::move(m_out);
    }

private:
    enum class State { Normal, Tag, Reference, Subscript, String };

    bool At(const char* s) const
    {
        for (uint32_t k = 0; s[k] != '\0'; ++k)
            if (m_at + k >= m_length || m_in[m_at + k] != s[k])
                return false;
        return true;
    }

    // Opens a tag or reference item; one that starts right where the last
    // one closed joins it.
    void OpenItem()
    {
        ++m_items;
        if (m_closedAt == m_out.size() && !m_out.empty())
            m_out.pop_back();
        else
            m_out += kCalcMarker;
    }

    void CloseItem()
    {
        m_out += kCalcMarker;
        m_closedAt = m_out.size();
        m_state = State::Normal;
    }

    void EnterString(char quote, State returnState)
    {
        m_state = State::String;
        m_returnState = returnState;
        m_quoteDepth = 1;
        m_previousQuote = quote;
        m_previousClosed = false;
    }

    void Normal()
    {
        const char c = m_in[m_at];
        if (IsQuote(c)) {
            ++m_items;
            m_out += kCalcMarker;
            EnterString(c, State::Normal);
            ++m_at;
        } else if (At("<@") || At("</@")) {
            OpenItem();
            const uint32_t n = m_in[m_at + 1] == '/' ? 3 : 2;
            m_out.append(m_in + m_at, n);
            m_at += n;
            m_angleDepth = 1;
            m_state = State::Tag;
        } else if (At("@@")) {
            OpenItem();
            m_out += "@@";
            m_at += 2;
            m_state = State::Reference;
        } else {
            m_out += c;
            ++m_at;
        }
    }

    // Inside a tag ("<" ">") or a subscript ("[" "]"): everything is copied;
    // the item closes when the brackets balance; quotes nest a string whose
    // quotes stay as written.
    void Bracketed(char open, char close, uint32_t& depth, State self)
    {
        const char c = m_in[m_at++];
        m_out += c;
        if (c == open) {
            ++depth;
        } else if (c == close) {
            if (--depth == 0)
                CloseItem();
        } else if (IsQuote(c)) {
            EnterString(c, self);
        }
    }

    void Reference()
    {
        const char c = m_in[m_at];
        if (IsReferenceChar(c)) {
            m_out += c;
            ++m_at;
        } else if (c == '[') {
            m_out += c;
            ++m_at;
            m_bracketDepth = 1;
            m_state = State::Subscript;
        } else if (IsQuote(c)) {
            // The reference ends and a string item begins; the two never join.
            m_out += kCalcMarker;
            m_out += kCalcMarker;
            ++m_items;
            EnterString(c, State::Normal);
            ++m_at;
        } else {
            CloseItem();  // the character is read again in the normal state
        }
    }

    // Quotes nest by alternating: a quote closes a level when it repeats
    // the previous quote that opened one, or differs from a previous quote
    // that closed one.
    void String()
    {
        const char c = m_in[m_at++];
        if (IsQuote(c)) {
            const bool closes = (c == m_previousQuote) != m_previousClosed;
            if (closes) {
                --m_quoteDepth;
                m_previousClosed = true;
            } else {
                ++m_quoteDepth;
                m_previousClosed = false;
            }
            m_previousQuote = c;
            if (m_quoteDepth == 0) {
                m_state = m_returnState;
                m_out += m_returnState == State::Normal ? kCalcMarker : c;
            } else {
                m_out += c;
            }
            return;
        }
        if (c == '\\' && m_quoteDepth == 1) {
            if (m_at >= m_length)
                return;
            const char escaped = m_in[m_at++];
            switch (escaped) {
            case '"':
                m_out += kCalcDoubleQuote;
                break;
            case '\'':
                m_out += kCalcSingleQuote;
                break;
            case '\\':
                m_out += kCalcBackslash;
                break;
            default:
                m_out += escaped;
                break;
            }
            return;
        }
        m_out += c;
    }

    const char* m_in;
    uint32_t m_length;
    uint32_t m_at = 0;
    std::string m_out;
    State m_state = State::Normal;
    State m_returnState = State::Normal;
    int32_t m_items = 0;
    size_t m_closedAt = static_cast<size_t>(-1);  // output size right after an item closed
    uint32_t m_angleDepth = 0;
    uint32_t m_bracketDepth = 0;
    uint32_t m_quoteDepth = 0;
    char m_previousQuote = 0;
    bool m_previousClosed = false;
};

}  // namespace

void CCalcExpression::PrepareExpression(CText* text)
{
    if (text == nullptr || text->IsEmpty())
        return;
    const std::string prepared = Preparer(text->GetString(), text->GetCharCount()).Run();
    text->AssignBytes(prepared.data(), static_cast<uint32_t>(prepared.size()));
}
