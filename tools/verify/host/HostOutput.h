// What verify-host prints: key=value lines on stdout, UTF-8, each written and flushed at
// once, so that the driver reads a line as soon as it is printed even while the host waits.
#pragma once

#include <windows.h>

#include <string>

void Put(const wchar_t* pszKey, const std::wstring& value);
void Put(const wchar_t* pszKey, unsigned long long ullValue);
inline void Put(const wchar_t* pszKey, DWORD dwValue)
{
    Put(pszKey, static_cast<unsigned long long>(dwValue));
}
// A signed result (an export's int); shown as a negative number if it is one.
void Put(const wchar_t* pszKey, int nValue);
// Seconds as milliseconds, with four decimals.
void PutMs(const wchar_t* pszKey, double dSeconds);

// The full path of a loaded module; of the module that holds an address.
std::wstring ModulePath(HMODULE hModule);
std::wstring ModulePathOf(const void* pAddress);

// width= pid= session= integrity= integrity-rid= app-container= elevated= virtualization=
// wow64=: what this process is, read from its token.
void PrintProcessFacts();
