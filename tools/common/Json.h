// A small JSON writer for the tools' --json answers: one object per answer, on one line.
// Texts are escaped as RFC 8259 asks (quote, backslash and control characters, and a lone
// surrogate as \uXXXX, so that the UTF-8 form stays valid); names are given in order.
#pragma once

#include <windows.h>

#include <string>

class CJsonWriter {
public:
    CJsonWriter() { m_text = L"{"; }

    // A member of the innermost open object, or (pszName null) an element of an open array.
    CJsonWriter& Text(const wchar_t* pszName, const std::wstring& value);
    CJsonWriter& Number(const wchar_t* pszName, long long llValue);
    CJsonWriter& Real(const wchar_t* pszName, double dValue);  // null for what JSON cannot write
    CJsonWriter& Bool(const wchar_t* pszName, bool bValue);
    CJsonWriter& Null(const wchar_t* pszName);
    // A text, or null when pszValue is null.
    CJsonWriter& TextOrNull(const wchar_t* pszName, const wchar_t* pszValue);

    CJsonWriter& BeginObject(const wchar_t* pszName);
    CJsonWriter& EndObject();
    CJsonWriter& BeginArray(const wchar_t* pszName);
    CJsonWriter& EndArray();

    // The object so far, closed: what is still open is closed in order.
    std::wstring Finish() const;

private:
    void Member(const wchar_t* pszName);
    static void AppendQuoted(std::wstring* pText, const std::wstring& value);

    std::wstring m_text;
    std::wstring m_open = L"}";  // the closing characters of what is open, innermost last
    bool m_bFirst = true;        // nothing written yet in the innermost container
};
