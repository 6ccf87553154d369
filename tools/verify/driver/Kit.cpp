// The members of the kit's records: checks, runs and what a host printed.
#include "Kit.h"

#include <wchar.h>

SCheckResult& SCheckResult::Fact(const wchar_t* pszName, const std::wstring& value)
{
    facts.push_back(SFact{pszName, value});
    return *this;
}

SCheckResult& SCheckResult::Fact(const wchar_t* pszName, unsigned long long ullValue)
{
    return Fact(pszName, std::to_wstring(ullValue));
}

SCheckResult& SCheckResult::Set(EOutcome eOutcome, const std::wstring& reasonText)
{
    outcome = eOutcome;
    reason = reasonText;
    return *this;
}

SCheckResult& CKitRun::Add(const wchar_t* pszId, const wchar_t* pszTitle, const wchar_t* pszExpected)
{
    SCheckResult check;
    check.id = pszId;
    check.title = pszTitle;
    check.expected = pszExpected;
    check.reason = L"not decided: the check ended before it could judge";
    checks.push_back(check);
    return checks.back();
}

std::wstring SHostResult::Value(const wchar_t* pszKey) const
{
    for (size_t i = values.size(); i > 0; --i)
        if (values[i - 1].name == pszKey) return values[i - 1].value;
    return std::wstring();
}

DWORD SHostResult::Number(const wchar_t* pszKey, DWORD dwDefault) const
{
    std::wstring value = Value(pszKey);
    if (value.empty()) return dwDefault;
    wchar_t* pEnd = nullptr;
    // Decimal, or hexadecimal after "0x" (a leading zero is no octal sign here).
    bool bHex = value.size() > 2 && value[0] == L'0' && (value[1] == L'x' || value[1] == L'X');
    unsigned long ulValue = wcstoul(value.c_str(), &pEnd, bHex ? 16 : 10);
    if (pEnd == value.c_str() || *pEnd != L'\0') return dwDefault;
    return static_cast<DWORD>(ulValue);
}
