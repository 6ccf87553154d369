// What a host process of this width gets: the policy list (computed as `zedctl policy`
// computes it), the log's Debug switch and today's log file, whether its writes under
// C:\Windows would be redirected into the user's VirtualStore, and the system as the
// library classifies it.
#include "Doctor.h"

#include "PolicyAnswer.h"
#include "Zedctl.h"
#include "agent/OsInfo.h"
#include "common/SafeStr.h"
#include "common/UpperCase.h"

namespace {

// The longest extension a file can have: a name of 255 characters with a base name of one.
const size_t DOCTOR_EXT_MAX_CCH = 254;

// TOKEN_INFORMATION_CLASS value of TokenVirtualizationEnabled (Windows Vista and later).
const int TOKEN_VIRTUALIZATION_ENABLED_CLASS = 24;

// Adds one WARN for each entry that can never match and is silent about the rest, so a clean list
// leaves no trace in the report.
void CheckEntries(const SPolicyAnswer& stAnswer, CDoctorReport* pclsReport)
{
    for (const std::wstring& entry : stAnswer.extensions) {
        wchar_t szUpper[300];
        int cch = static_cast<int>(entry.size());
        // Tested before the conversion, so what reaches szUpper has at most 254 characters and
        // fits its 300 with the terminator. An entry of 254 characters passes, one of 255 is
        // reported and its case is not looked at.
        if (entry.size() > DOCTOR_EXT_MAX_CCH) {
            // Only the length is printed, since the entry itself could be of any size.
            pclsReport->Add(DOCTOR_WARN, L"policy.entry",
                            L"entry of " + std::to_wstring(entry.size()) +
                                L" characters can never match: no file name has an extension over " +
                                std::to_wstring(DOCTOR_EXT_MAX_CCH),
                            L"correct the entry in the agent's policy");
        } else if (UpperCaseInvariant(entry.c_str(), cch, szUpper, 300) == cch && entry != szUpper) {
            // ".pdf" converts to ".PDF", differs and is reported with the converted form as
            // advice; ".PDF" stays equal and is passed over. A conversion that does not return the
            // full length gives nothing to compare, so no finding is made.
            pclsReport->Add(DOCTOR_WARN, L"policy.entry",
                            L"entry \"" + entry +
                                L"\" has lower-case letters and can never match: extensions are "
                                L"upper-cased before the search",
                            std::wstring(L"write it as \"") + szUpper + L"\" in the agent's policy");
        }
    }
    // Of these entries only those without any dot are reported: "pdf" gets the advice ".pdf". The
    // quoted text is cut to 64 characters to keep the line readable; a shorter entry is quoted
    // whole.
    for (const std::wstring& entry : stAnswer.otherEntries) {
        if (entry.find(L'.') != std::wstring::npos) continue;
        pclsReport->Add(
            DOCTOR_WARN, L"policy.entry",
            L"entry \"" + entry.substr(0, 64) + L"\" has no dot and can never match: an extension begins with one",
            L"write it as \"." + entry.substr(0, 64) + L"\" in the agent's policy");
    }
}

// Every entry is followed by a semicolon, the last one too: ".DOC" and ".PDF" give ".DOC;.PDF;".
std::wstring Joined(const std::vector<std::wstring>& entries)
{
    std::wstring list;
    for (const std::wstring& entry : entries) list += entry + L";";
    return list;
}

}  // namespace

// Reports one policy.list finding for the list as a whole, then the single entries. If the answer
// cannot be computed there is nothing to judge, so it returns before the entries.
void CheckPolicy(CDoctorReport* pclsReport)
{
    SPolicyAnswer stAnswer;
    std::wstring error;
    if (!ComputePolicyAnswer(&stAnswer, &error)) {
        pclsReport->Add(DOCTOR_FAIL, L"policy.list", L"the policy cannot be examined: " + error,
                        L"run `zedctl policy` as this user to see more");
        return;
    }
    // A list that did not load is a failure only if a master exists. Without a master nothing was
    // configured, which is a legitimate state and therefore a WARN.
    if (!stAnswer.bLoaded && stAnswer.bMasterExists) {
        pclsReport->Add(
            DOCTOR_FAIL, L"policy.list",
            L"the master " + stAnswer.masterPath +
                L" exists, but no list loads from it; every zmrIFF05 answers IFERR_POLICY_UNAVAILABLE (4106)",
            L"have the agent write its policy again; `zedctl store show` tells what is wrong with it");
    } else if (!stAnswer.bLoaded) {
        pclsReport->Add(DOCTOR_WARN, L"policy.list",
                        L"no master " + stAnswer.masterPath +
                            L": automatic encryption is not configured, every "
                            L"zmrIFF05 answers IFERR_NOT_TARGET",
                        L"configure automatic encryption in the agent, if it is wanted");
    } else if (stAnswer.extensions.empty()) {
        // An empty list did load, so this is a different case from the two above, though hosts get
        // the same IFERR_NOT_TARGET as with no master.
        pclsReport->Add(DOCTOR_WARN, L"policy.list",
                        L"the list from " + stAnswer.source + L" is empty: every zmrIFF05 answers IFERR_NOT_TARGET",
                        L"list the extensions to encrypt in the agent's policy");
    } else {
        pclsReport->Add(DOCTOR_OK, L"policy.list",
                        L"a new host gets " + Joined(stAnswer.extensions) + L" from " + stAnswer.source);
    }
    CheckEntries(stAnswer, pclsReport);
}

// Gives two independent findings, the Debug switch and today's file. Only a Debug that is on is
// worth a WARN; a missing ini or a missing log is a normal state.
void CheckLog(const std::wstring& deRuzDir, CDoctorReport* pclsReport)
{
    // Read as the library reads it.
    std::wstring ini = deRuzDir + L"\\policy\\deruz.ini";
    wchar_t szValue[100] = {};
    // The default "0" comes back when the file, the section or the key is missing, so all of these
    // read as off.
    DWORD cch = GetPrivateProfileStringW(L"Root", L"Debug", L"0", szValue, 100, ini.c_str());
    // wcstol takes the leading number and yields 0 when there is none: "1" and "2x" switch Debug
    // on, "0", "-1" and "yes" leave it off.
    bool bDebug = cch > 0 && wcstol(szValue, NULL, 10) > 0;
    // Asked separately, because the default above hides whether the file exists, and the report
    // should tell "no file" from "off in the file".
    if (GetFileAttributesW(ini.c_str()) == INVALID_FILE_ATTRIBUTES) {
        pclsReport->Add(DOCTOR_OK, L"log.debug",
                        L"there is no " + ini + L": Debug is therefore off, only alerts and errors are written");
    } else if (bDebug) {
        pclsReport->Add(
            DOCTOR_WARN, L"log.debug",
            L"Debug=" + std::wstring(szValue) + L" in " + ini + L": every call of every host writes a record",
            L"set Debug=0 when the diagnosis is done; logs are never deleted by the library");
    } else {
        pclsReport->Add(DOCTOR_OK, L"log.debug", L"Debug is off in " + ini + L": only alerts and errors are written");
    }

    SYSTEMTIME st;
    GetLocalTime(&st);
    wchar_t szName[64];
    // Month and day are padded to two digits, so March 5 becomes "0305". The date is local time,
    // so the name changes at local midnight.
    StringCchPrintfW(szName, 64, L"%04d%02d%02d_ZEDED4ED.log", st.wYear, st.wMonth, st.wDay);
    std::wstring path = deRuzDir + L"\\dump\\" + szName;
    WIN32_FILE_ATTRIBUTE_DATA stData;
    // A folder of this name is not a log and is reported as no log today.
    if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &stData) &&
        !(stData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // The size comes in two 32-bit halves. The high one is widened before the shift, since
        // shifting a 32-bit value by 32 is undefined; a high half of 1 and a low half of 0 give
        // 4294967296 bytes.
        ULONGLONG cb = (static_cast<ULONGLONG>(stData.nFileSizeHigh) << 32) | stData.nFileSizeLow;
        pclsReport->Add(DOCTOR_OK, L"log.today",
                        L"today's log " + path + L" holds " + std::to_wstring(cb) + L" bytes: `zedctl log` decodes it");
    } else {
        pclsReport->Add(DOCTOR_OK, L"log.today", L"no log today (" + path + L"): no host has written a record today");
    }
}

// Asks the token of zedctl's own process, which says nothing certain about a mail client. That is
// why both answers of a system that knows the setting also carry the text about the client.
void CheckVirtualization(CDoctorReport* pclsReport)
{
    HANDLE hToken = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken)) {
        pclsReport->Add(DOCTOR_WARN, L"virtualization",
                        L"this process's token cannot be read (" + ErrorText(GetLastError()) + L")");
        return;
    }
    DWORD dwEnabled = 0, cb = 0;
    // Systems before Vista know no such class and refuse it: they redirect nothing.
    BOOL bKnown = GetTokenInformation(hToken, static_cast<TOKEN_INFORMATION_CLASS>(TOKEN_VIRTUALIZATION_ENABLED_CLASS),
                                      &dwEnabled, sizeof(dwEnabled), &cb);
    // Kept before CloseHandle, which may set the error anew. It has a meaning only when the query
    // failed, and is used only then.
    DWORD dwError = GetLastError();
    CloseHandle(hToken);
    const std::wstring client =
        L"a 32-bit mail client without a manifest has its denied writes under C:\\Windows redirected into the user's "
        L"VirtualStore, where the agent does not look";
    if (!bKnown) {
        pclsReport->Add(DOCTOR_OK, L"virtualization",
                        L"this system does not redirect writes into a VirtualStore (" + ErrorText(dwError) + L")");
    } else if (dwEnabled != 0) {
        pclsReport->Add(DOCTOR_WARN, L"virtualization",
                        L"this process's writes under C:\\Windows are redirected into the VirtualStore; " + client,
                        L"let users write \"dump\" and \"drmtmp\" (see docs/admin.md), so that nothing is redirected");
    } else {
        pclsReport->Add(DOCTOR_OK, L"virtualization",
                        L"this process's writes under C:\\Windows are not redirected; still, " + client);
    }
}

// Reports the values that the library's own class finds, so the output shows what the library
// works with, even where the system would describe itself differently.
void CheckSystem(CDoctorReport* pclsReport)
{
    COSInfoEx clsOsInfo;
    // Has to run before the members are read: the edition, the version and the 64-bit flag below
    // all come from it.
    clsOsInfo.QueryOSInfo();
    // The edition is the index into the name table and is used before the test for
    // OS_EDITION_UNKNOWN, so the table needs a row for that value too, and a new edition needs its
    // row at the matching position.
    const SOsEditionName& stName = g_staOsEditionNames[clsOsInfo.m_nEdition];
    std::wstring version = std::to_wstring(clsOsInfo.m_dwMajorVersion) + L"." +
                           std::to_wstring(clsOsInfo.m_dwMinorVersion) + L"." +
                           std::to_wstring(clsOsInfo.m_dwBuildNumber);
    std::wstring what = L"edition " + std::to_wstring(clsOsInfo.m_nEdition) + L" (" + stName.pszLongName + L", " +
                        (clsOsInfo.m_bIs64Bit ? L"64-bit" : L"32-bit") + L"), version " + version;
    if (clsOsInfo.m_nEdition == OS_EDITION_UNKNOWN) {
        pclsReport->Add(DOCTOR_WARN, L"system", L"the library does not know this system: " + what,
                        L"report the version to the library's maintainers");
    } else {
        pclsReport->Add(DOCTOR_OK, L"system", L"the library classifies this system as " + what);
    }
}
