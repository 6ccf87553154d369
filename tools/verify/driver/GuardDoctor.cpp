// zedctl doctor as the user, in both widths: where the kit saw a place or a duty work, the
// tool that administrators run must not call it broken (and the other way round, a FAIL
// there with a PASS here means one of the two judges wrongly).
#include "GuardChecks.h"

#include "JsonReader.h"

namespace {

const DWORD DOCTOR_WAIT_MS = 180000;

// The kit's check that decides what a doctor finding is about; empty for findings that no
// check of the kit covers. {width} stands for the run's width.
struct SFindingMap {
    const wchar_t* pszPrefix;  // of the finding's id
    const wchar_t* pszCheck;
} const g_staFindingMap[] = {
    {L"deruz.", L"folders.deruz"},
    {L"policy.folder", L"folders.policy"},
    {L"policy.acl", L"folders.policy"},
    {L"dump.", L"folders.dump"},
    {L"drmtmp.", L"folders.drmtmp"},
    {L"companion.", L"companion"},
    {L"virtualization", L"log.virtualstore"},
    {L"agent.", L"request.{width}"},
    {L"policy.", L"request.{width}"},
};

std::wstring CheckFor(const std::wstring& findingId, EWidth eWidth)
{
    for (const SFindingMap& stMap : g_staFindingMap) {
        if (findingId.rfind(stMap.pszPrefix, 0) != 0) continue;
        std::wstring check = stMap.pszCheck;
        size_t nAt = check.find(L"{width}");
        if (nAt != std::wstring::npos) check.replace(nAt, 7, WidthName(eWidth));
        return check;
    }
    return std::wstring();
}

const SCheckResult* FindCheck(const CKitRun& run, const std::wstring& id)
{
    for (const SCheckResult& stCheck : run.checks) {
        if (stCheck.id == id) return &stCheck;
    }
    return nullptr;
}

}  // namespace

void RunDoctorCheck(CKitRun& run)
{
    // The findings are compared with the checks made so far: take them before adding this one.
    std::vector<std::wstring> disagreements, others, problems;
    std::vector<SFact> facts;
    for (EWidth eWidth : {EWidth::X86, EWidth::X64}) {
        const std::wstring width = WidthName(eWidth);
        SHostResult stDoctor =
            RunProgram(run.paths.zedctl[static_cast<int>(eWidth)], {L"doctor", L"--json"}, DOCTOR_WAIT_MS);
        std::wstring json;
        for (const std::wstring& line : SplitLines(stDoctor.output)) {
            if (!line.empty() && line[0] == L'{') json = line;
        }
        zedjson::JsonValue stAnswer;
        std::string error;
        if (!stDoctor.bStarted || stDoctor.bTimedOut || json.empty() ||
            !zedjson::ParseJson(WideToUtf8(json), &stAnswer, &error) ||
            stAnswer["findings"].eKind != zedjson::JsonValue::ARRAY) {
            problems.push_back(L"zedctl doctor (" + width + L") gave no answer to read (exit " +
                               std::to_wstring(stDoctor.dwExitCode) + L"): " + stDoctor.output);
            continue;
        }
        const zedjson::JsonValue& stCounts = stAnswer["counts"];
        facts.push_back(
            {width + L".counts", L"ok " + std::to_wstring(static_cast<long long>(stCounts["ok"].dValue)) + L", warn " +
                                     std::to_wstring(static_cast<long long>(stCounts["warn"].dValue)) + L", fail " +
                                     std::to_wstring(static_cast<long long>(stCounts["fail"].dValue))});
        for (const zedjson::JsonValue& stFinding : stAnswer["findings"].elements) {
            if (stFinding["level"].text != "FAIL") continue;
            const std::wstring id = Utf8ToWide(stFinding["id"].text);
            const std::wstring text = width + L" " + id + L": " + Utf8ToWide(stFinding["reason"].text);
            const std::wstring checkId = CheckFor(id, eWidth);
            const SCheckResult* pCheck = checkId.empty() ? nullptr : FindCheck(run, checkId);
            if (pCheck != nullptr && pCheck->outcome == EOutcome::Pass) {
                disagreements.push_back(text + L" (the kit's " + checkId + L" passed)");
            } else {
                others.push_back(text + (checkId.empty() ? std::wstring(L" (no check of the kit covers it)")
                                                         : L" (the kit's " + checkId + L" did not pass either)"));
            }
        }
    }

    SCheckResult& stCheck =
        run.Add(L"doctor", L"zedctl doctor agrees with the kit",
                L"zedctl doctor --json as the user, 32-bit and 64-bit, reports no FAIL about a place or duty whose "
                L"check of the kit passed");
    for (const SFact& stFact : facts) stCheck.Fact(stFact.name.c_str(), stFact.value);
    for (const std::wstring& text : disagreements) stCheck.Fact(L"disagrees", text);
    for (const std::wstring& text : others) stCheck.Fact(L"doctor FAIL", text);
    if (!problems.empty()) {
        std::wstring reason;
        for (const std::wstring& text : problems) reason += (reason.empty() ? L"" : L"; ") + text;
        stCheck.Set(EOutcome::Fail, reason);
    } else if (!disagreements.empty()) {
        stCheck.Set(EOutcome::Fail, std::to_wstring(disagreements.size()) +
                                        L" FAIL finding(s) of zedctl doctor where the kit's check passed");
    } else {
        stCheck.Set(EOutcome::Pass, L"no FAIL of zedctl doctor where the kit's check passed");
    }
}
