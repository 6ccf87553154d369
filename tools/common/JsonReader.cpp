#include "JsonReader.h"

#include <ctype.h>
#include <stdlib.h>

namespace zedjson {

namespace {

class CJsonParser {
public:
    explicit CJsonParser(const std::string& text) : m_text(text) {}

    bool Document(JsonValue* pValue, std::string* pError)
    {
        bool bOk = Value(pValue, 0);
        SkipSpace();
        if (bOk && m_ofs != m_text.size()) bOk = Fail("text after the value");
        if (!bOk) *pError = m_error;
        return bOk;
    }

private:
    const std::string& m_text;
    size_t m_ofs = 0;
    std::string m_error;

    bool Fail(const std::string& what)
    {
        if (m_error.empty()) m_error = what + " at offset " + std::to_string(m_ofs);
        return false;
    }
    void SkipSpace()
    {
        while (m_ofs < m_text.size() &&
               (m_text[m_ofs] == ' ' || m_text[m_ofs] == '\t' || m_text[m_ofs] == '\r' || m_text[m_ofs] == '\n'))
            ++m_ofs;
    }
    bool Literal(const char* psz)
    {
        std::string word = psz;
        if (m_text.compare(m_ofs, word.size(), word) != 0) return false;
        m_ofs += word.size();
        return true;
    }

    bool Value(JsonValue* pValue, int nDepth)
    {
        if (nDepth > 64) return Fail("nesting too deep");
        SkipSpace();
        if (m_ofs >= m_text.size()) return Fail("missing value");
        char ch = m_text[m_ofs];
        if (ch == '{') return Object(pValue, nDepth);
        if (ch == '[') return Array(pValue, nDepth);
        if (ch == '"') {
            pValue->eKind = JsonValue::STRING;
            return String(&pValue->text);
        }
        if (Literal("true") || Literal("false")) {
            pValue->eKind = JsonValue::BOOL;
            pValue->bValue = m_text[m_ofs - 1] == 'e' && m_text[m_ofs - 2] == 'u';
            return true;
        }
        if (Literal("null")) {
            pValue->eKind = JsonValue::NUL;
            return true;
        }
        return Number(pValue);
    }

    bool Number(JsonValue* pValue)
    {
        size_t ofsStart = m_ofs;
        if (m_ofs < m_text.size() && m_text[m_ofs] == '-') ++m_ofs;
        size_t ofsDigits = m_ofs;
        while (m_ofs < m_text.size() && isdigit(static_cast<unsigned char>(m_text[m_ofs]))) ++m_ofs;
        if (m_ofs == ofsDigits) return Fail("not a value");
        if (m_text[ofsDigits] == '0' && m_ofs - ofsDigits > 1) return Fail("a number with a leading zero");
        if (m_ofs < m_text.size() && m_text[m_ofs] == '.') {
            size_t ofsFraction = ++m_ofs;
            while (m_ofs < m_text.size() && isdigit(static_cast<unsigned char>(m_text[m_ofs]))) ++m_ofs;
            if (m_ofs == ofsFraction) return Fail("a fraction without digits");
        }
        if (m_ofs < m_text.size() && (m_text[m_ofs] == 'e' || m_text[m_ofs] == 'E')) {
            ++m_ofs;
            if (m_ofs < m_text.size() && (m_text[m_ofs] == '+' || m_text[m_ofs] == '-')) ++m_ofs;
            size_t ofsExponent = m_ofs;
            while (m_ofs < m_text.size() && isdigit(static_cast<unsigned char>(m_text[m_ofs]))) ++m_ofs;
            if (m_ofs == ofsExponent) return Fail("an exponent without digits");
        }
        pValue->eKind = JsonValue::NUMBER;
        pValue->dValue = strtod(m_text.substr(ofsStart, m_ofs - ofsStart).c_str(), NULL);
        return true;
    }

    void AppendUtf8(std::string* pOut, unsigned long ulCode)
    {
        if (ulCode < 0x80) {
            pOut->push_back(static_cast<char>(ulCode));
        } else if (ulCode < 0x800) {
            pOut->push_back(static_cast<char>(0xC0 | (ulCode >> 6)));
            pOut->push_back(static_cast<char>(0x80 | (ulCode & 0x3F)));
        } else if (ulCode < 0x10000) {
            pOut->push_back(static_cast<char>(0xE0 | (ulCode >> 12)));
            pOut->push_back(static_cast<char>(0x80 | ((ulCode >> 6) & 0x3F)));
            pOut->push_back(static_cast<char>(0x80 | (ulCode & 0x3F)));
        } else {
            pOut->push_back(static_cast<char>(0xF0 | (ulCode >> 18)));
            pOut->push_back(static_cast<char>(0x80 | ((ulCode >> 12) & 0x3F)));
            pOut->push_back(static_cast<char>(0x80 | ((ulCode >> 6) & 0x3F)));
            pOut->push_back(static_cast<char>(0x80 | (ulCode & 0x3F)));
        }
    }

    bool Hex4(unsigned long* pulCode)
    {
        if (m_ofs + 4 > m_text.size()) return Fail("a cut \\u escape");
        std::string hex = m_text.substr(m_ofs, 4);
        if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return Fail("a bad \\u escape");
        *pulCode = strtoul(hex.c_str(), NULL, 16);
        m_ofs += 4;
        return true;
    }

    bool String(std::string* pOut)
    {
        ++m_ofs;  // the opening quote
        for (;;) {
            if (m_ofs >= m_text.size()) return Fail("an unterminated string");
            unsigned char ch = static_cast<unsigned char>(m_text[m_ofs++]);
            if (ch == '"') return true;
            if (ch < 0x20) return Fail("a control character in a string");
            if (ch != '\\') {
                pOut->push_back(static_cast<char>(ch));
                continue;
            }
            if (m_ofs >= m_text.size()) return Fail("a cut escape");
            char chEscape = m_text[m_ofs++];
            const std::string simple = "\"\\/bfnrt";
            const std::string meant = "\"\\/\b\f\n\r\t";
            size_t i = simple.find(chEscape);
            if (i != std::string::npos) {
                pOut->push_back(meant[i]);
                continue;
            }
            if (chEscape != 'u') return Fail("an unknown escape");
            unsigned long ulCode = 0;
            if (!Hex4(&ulCode)) return false;
            if (ulCode >= 0xD800 && ulCode <= 0xDBFF && m_text.compare(m_ofs, 2, "\\u") == 0) {
                size_t ofsPair = m_ofs;
                m_ofs += 2;
                unsigned long ulLow = 0;
                if (!Hex4(&ulLow)) return false;
                if (ulLow >= 0xDC00 && ulLow <= 0xDFFF) {
                    ulCode = 0x10000 + ((ulCode - 0xD800) << 10) + (ulLow - 0xDC00);
                } else {
                    m_ofs = ofsPair;
                }
            }
            AppendUtf8(pOut, ulCode);
        }
    }

    bool Array(JsonValue* pValue, int nDepth)
    {
        pValue->eKind = JsonValue::ARRAY;
        ++m_ofs;
        SkipSpace();
        if (m_ofs < m_text.size() && m_text[m_ofs] == ']') {
            ++m_ofs;
            return true;
        }
        for (;;) {
            pValue->elements.emplace_back();
            if (!Value(&pValue->elements.back(), nDepth + 1)) return false;
            SkipSpace();
            if (m_ofs < m_text.size() && m_text[m_ofs] == ',') {
                ++m_ofs;
                continue;
            }
            if (m_ofs < m_text.size() && m_text[m_ofs] == ']') {
                ++m_ofs;
                return true;
            }
            return Fail("an array without ',' or ']'");
        }
    }

    bool Object(JsonValue* pValue, int nDepth)
    {
        pValue->eKind = JsonValue::OBJECT;
        ++m_ofs;
        SkipSpace();
        if (m_ofs < m_text.size() && m_text[m_ofs] == '}') {
            ++m_ofs;
            return true;
        }
        for (;;) {
            SkipSpace();
            if (m_ofs >= m_text.size() || m_text[m_ofs] != '"') return Fail("a member without a quoted name");
            std::string name;
            if (!String(&name)) return false;
            if (pValue->Has(name)) return Fail("the member \"" + name + "\" twice");
            SkipSpace();
            if (m_ofs >= m_text.size() || m_text[m_ofs] != ':') return Fail("a member without ':'");
            ++m_ofs;
            pValue->members.emplace_back(name, JsonValue());
            if (!Value(&pValue->members.back().second, nDepth + 1)) return false;
            SkipSpace();
            if (m_ofs < m_text.size() && m_text[m_ofs] == ',') {
                ++m_ofs;
                continue;
            }
            if (m_ofs < m_text.size() && m_text[m_ofs] == '}') {
                ++m_ofs;
                return true;
            }
            return Fail("an object without ',' or '}'");
        }
    }
};

}  // namespace

const JsonValue& JsonValue::operator[](const std::string& name) const
{
    static const JsonValue s_null;
    for (const auto& member : members) {
        if (member.first == name) return member.second;
    }
    return s_null;
}

bool JsonValue::Has(const std::string& name) const
{
    for (const auto& member : members) {
        if (member.first == name) return true;
    }
    return false;
}

bool ParseJson(const std::string& text, JsonValue* pValue, std::string* pError)
{
    *pValue = JsonValue();
    return CJsonParser(text).Document(pValue, pError);
}

}  // namespace zedjson
