// zedctl os: the Windows edition as the library classifies this system, with the names
// and the 64-bit flag that go with the code. The classification is the core's own.
#include "Zedctl.h"

#include "Json.h"
#include "agent/OsInfo.h"

int CmdOs(int argc, wchar_t**)
{
    if (argc > 0) return UsageError(L"os", L"takes no operands");

    COSInfoEx clsOsInfo;
    clsOsInfo.QueryOSInfo();
    const SOsEditionName& stName = g_staOsEditionNames[clsOsInfo.m_nEdition];
    if (JsonRequested()) {
        CJsonWriter clsJson;
        clsJson.Text(L"command", L"os").Number(L"edition", clsOsInfo.m_nEdition);
        clsJson.Text(L"short_name", stName.pszShortName).Text(L"long_name", stName.pszLongName);
        clsJson.Bool(L"is_64bit", clsOsInfo.m_bIs64Bit != FALSE).BeginObject(L"version");
        clsJson.Number(L"major", clsOsInfo.m_dwMajorVersion).Number(L"minor", clsOsInfo.m_dwMinorVersion);
        clsJson.Number(L"build", clsOsInfo.m_dwBuildNumber)
            .Number(L"service_pack_major", clsOsInfo.m_dwServicePackMajor);
        clsJson.Number(L"service_pack_minor", clsOsInfo.m_dwServicePackMinor).EndObject();
        OutLine(clsJson.Finish());
        return ZEDCTL_EXIT_OK;
    }
    OutLine(L"edition     " + std::to_wstring(clsOsInfo.m_nEdition));
    OutLine(std::wstring(L"short name  ") + stName.pszShortName);
    OutLine(std::wstring(L"long name   ") + stName.pszLongName);
    OutLine(std::wstring(L"64-bit      ") + (clsOsInfo.m_bIs64Bit ? L"yes" : L"no"));
    OutLine(L"version     " + std::to_wstring(clsOsInfo.m_dwMajorVersion) + L"." +
            std::to_wstring(clsOsInfo.m_dwMinorVersion) + L"." + std::to_wstring(clsOsInfo.m_dwBuildNumber) + L" SP " +
            std::to_wstring(clsOsInfo.m_dwServicePackMajor) + L"." + std::to_wstring(clsOsInfo.m_dwServicePackMinor));
    return ZEDCTL_EXIT_OK;
}
