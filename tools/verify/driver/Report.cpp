// The report: a text summary for the person at the machine, and the JSON that they send back.
#include "Driver.h"

#include "Json.h"
#include "ZedVersion.h"
#include "common/SafeStr.h"

namespace {

std::wstring Milliseconds(double dMs)
{
    wchar_t szText[64];
    StringCchPrintfW(szText, 64, L"%.4f", dMs);
    return szText;
}

const wchar_t* Bit(bool b)
{
    return b ? L"yes" : L"no";
}

}  // namespace

const wchar_t* OutcomeText(EOutcome eOutcome)
{
    switch (eOutcome) {
        case EOutcome::Pass:
            return L"PASS";
        case EOutcome::Fail:
            return L"FAIL";
        default:
            return L"NOT DECIDABLE";
    }
}

int ReportExitCode(const CKitRun& run)
{
    for (const SCheckResult& check : run.checks)
        if (check.outcome == EOutcome::Fail) return VERIFY_EXIT_FAILED;
    return VERIFY_EXIT_OK;
}

std::wstring ReportText(const CKitRun& run, const std::vector<SFact>& machine)
{
    std::wstring text = L"zeded4ed-verify " ZED_VERSION_TEXT L"\r\n";
    for (const SFact& fact : machine) text += L"  " + fact.name + L": " + fact.value + L"\r\n";
    text += std::wstring(L"  traits: access enforced ") + Bit(run.traits.bAccessEnforced) + L", sessions separate " +
            Bit(run.traits.bSessionsSeparate) + L", app containers " + Bit(run.traits.bAppContainers) + L"\r\n\r\n";
    size_t anCount[3] = {};
    for (const SCheckResult& check : run.checks) {
        ++anCount[static_cast<int>(check.outcome)];
        text += std::wstring(OutcomeText(check.outcome)) + L"  " + check.id + L"  " + check.title + L"\r\n";
        if (check.outcome == EOutcome::Pass) continue;
        text += L"      reason: " + check.reason + L"\r\n";
        text += L"      expected: " + check.expected + L"\r\n";
        for (const SFact& fact : check.facts) text += L"      " + fact.name + L": " + fact.value + L"\r\n";
    }
    text += L"\r\n" + std::to_wstring(run.checks.size()) + L" checks: " +
            std::to_wstring(anCount[static_cast<int>(EOutcome::Pass)]) + L" PASS, " +
            std::to_wstring(anCount[static_cast<int>(EOutcome::Fail)]) + L" FAIL, " +
            std::to_wstring(anCount[static_cast<int>(EOutcome::NotDecidable)]) + L" NOT DECIDABLE\r\n";
    if (!run.timings.empty()) {
        text += L"\r\ntimings (information, not checks):\r\n";
        for (const STiming& timing : run.timings)
            text += L"  " + timing.name + L": " + Milliseconds(timing.dMsPerCall) + L" ms per call; " +
                    timing.floorName + L": " + Milliseconds(timing.dFloorMsPerCall) + L" ms per call; " +
                    std::to_wstring(timing.dwCalls) + L" calls\r\n";
    }
    return text;
}

std::wstring ReportJson(const CKitRun& run, const std::vector<SFact>& machine)
{
    CJsonWriter json;
    json.Text(L"kit", L"" ZED_VERSION_TEXT).BeginObject(L"machine");
    for (const SFact& fact : machine) json.Text(fact.name.c_str(), fact.value);
    json.EndObject().BeginObject(L"traits");
    json.Bool(L"access_enforced", run.traits.bAccessEnforced).Bool(L"sessions_separate", run.traits.bSessionsSeparate);
    json.Bool(L"app_containers", run.traits.bAppContainers).Number(L"user_session", run.traits.dwUserSession);
    json.Number(L"service_session", run.traits.dwServiceSession).Text(L"access_test", run.traits.accessTest);
    json.EndObject().BeginArray(L"checks");
    for (const SCheckResult& check : run.checks) {
        json.BeginObject(nullptr).Text(L"id", check.id).Text(L"title", check.title);
        json.Text(L"outcome", OutcomeText(check.outcome)).Text(L"expected", check.expected);
        json.Text(L"reason", check.reason).BeginObject(L"facts");
        for (const SFact& fact : check.facts) json.Text(fact.name.c_str(), fact.value);
        json.EndObject().EndObject();
    }
    json.EndArray().BeginArray(L"timings");
    for (const STiming& timing : run.timings) {
        json.BeginObject(nullptr).Text(L"name", timing.name).Text(L"floor", timing.floorName);
        json.Real(L"ms_per_call", timing.dMsPerCall).Real(L"floor_ms_per_call", timing.dFloorMsPerCall);
        json.Number(L"calls", timing.dwCalls).EndObject();
    }
    json.EndArray();
    return json.Finish();
}
