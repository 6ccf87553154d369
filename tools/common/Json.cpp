#include "Json.h"

#include "common/SafeStr.h"

void CJsonWriter::AppendQuoted(std::wstring* pText, const std::wstring& value)
{
    pText->push_back(L'"');
    for (size_t i = 0; i < value.size(); ++i) {
        wchar_t ch = value[i];
        bool bHigh = ch >= 0xD800 && ch <= 0xDBFF;
        bool bLow = ch >= 0xDC00 && ch <= 0xDFFF;
        if (bHigh && i + 1 < value.size() && value[i + 1] >= 0xDC00 && value[i + 1] <= 0xDFFF) {
            pText->push_back(ch);
            pText->push_back(value[++i]);
        } else if (ch == L'"' || ch == L'\\') {
            pText->push_back(L'\\');
            pText->push_back(ch);
        } else if (ch == L'\n') {
            pText->append(L"\\n");
        } else if (ch == L'\r') {
            pText->append(L"\\r");
        } else if (ch == L'\t') {
            pText->append(L"\\t");
        } else if (ch < 0x20 || ch == 0x7F || bHigh || bLow) {
            wchar_t szEscape[8];
            StringCchPrintfW(szEscape, 8, L"\\u%04X", static_cast<unsigned>(ch));
            pText->append(szEscape);
        } else {
            pText->push_back(ch);
        }
    }
    pText->push_back(L'"');
}

void CJsonWriter::Member(const wchar_t* pszName)
{
    if (!m_bFirst) m_text.push_back(L',');
    m_bFirst = false;
    if (pszName != NULL) {
        AppendQuoted(&m_text, pszName);
        m_text.push_back(L':');
    }
}

CJsonWriter& CJsonWriter::Text(const wchar_t* pszName, const std::wstring& value)
{
    Member(pszName);
    AppendQuoted(&m_text, value);
    return *this;
}

CJsonWriter& CJsonWriter::Number(const wchar_t* pszName, long long llValue)
{
    Member(pszName);
    m_text += std::to_wstring(llValue);
    return *this;
}

CJsonWriter& CJsonWriter::Real(const wchar_t* pszName, double dValue)
{
    Member(pszName);
    // JSON has no NaN or infinity.
    if (!(dValue == dValue) || dValue > 1e300 || dValue < -1e300) {
        m_text += L"null";
        return *this;
    }
    wchar_t szValue[64];
    StringCchPrintfW(szValue, 64, L"%.6g", dValue);
    m_text += szValue;
    return *this;
}

CJsonWriter& CJsonWriter::Bool(const wchar_t* pszName, bool bValue)
{
    Member(pszName);
    m_text += bValue ? L"true" : L"false";
    return *this;
}

CJsonWriter& CJsonWriter::Null(const wchar_t* pszName)
{
    Member(pszName);
    m_text += L"null";
    return *this;
}

CJsonWriter& CJsonWriter::TextOrNull(const wchar_t* pszName, const wchar_t* pszValue)
{
    return pszValue != NULL ? Text(pszName, pszValue) : Null(pszName);
}

CJsonWriter& CJsonWriter::BeginObject(const wchar_t* pszName)
{
    Member(pszName);
    m_text.push_back(L'{');
    m_open.push_back(L'}');
    m_bFirst = true;
    return *this;
}

CJsonWriter& CJsonWriter::BeginArray(const wchar_t* pszName)
{
    Member(pszName);
    m_text.push_back(L'[');
    m_open.push_back(L']');
    m_bFirst = true;
    return *this;
}

CJsonWriter& CJsonWriter::EndObject()
{
    if (m_open.size() > 1) {
        m_text.push_back(m_open.back());
        m_open.pop_back();
    }
    m_bFirst = false;
    return *this;
}

CJsonWriter& CJsonWriter::EndArray()
{
    return EndObject();
}

std::wstring CJsonWriter::Finish() const
{
    return m_text + std::wstring(m_open.rbegin(), m_open.rend());
}
