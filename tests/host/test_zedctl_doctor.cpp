// zedctl doctor on machine states built in the test prefix: the finding that each state
// must give, the exit code, and the --json form, parsed and compared with the text.
#include "support/AgentSim.h"
#include "support/FakeCompanion.h"
#include "JsonReader.h"
#include "support/StoreFixture.h"
#include "support/TestEnv.h"

#include "agent/AgentContract.h"

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

using namespace zedtest;
using namespace zedjson;

namespace {

#if defined(_WIN64)
// "Other" is meant from the width of the test build: a 64-bit build treats the 32-bit companion as
// the other one, and the finding ids change places with it.
const wchar_t* const OTHER_COMPANION_DLL = AGENT_COMPANION_DLL_32;
const WORD OTHER_MACHINE = IMAGE_FILE_MACHINE_I386;
const char OWN_COMPANION_ID[] = "companion.64";
const char OTHER_COMPANION_ID[] = "companion.32";
#else
// The same four names for a 32-bit build, so the cases below need no condition of their own.
const wchar_t* const OTHER_COMPANION_DLL = AGENT_COMPANION_DLL_64;
const WORD OTHER_MACHINE = IMAGE_FILE_MACHINE_AMD64;
const char OWN_COMPANION_ID[] = "companion.32";
const char OTHER_COMPANION_ID[] = "companion.64";
#endif

// Both parsers fill this one type, so the text and JSON answers can be compared field by field.
// The action stays empty for a finding that has none.
struct DoctorFinding {
    std::string level, id, reason, action;
};

// The counts are those the answer itself states, not a count of the findings. They are kept apart
// so that the test can check one against the other.
struct DoctorAnswer {
    DWORD dwExit = 0;
    std::vector<DoctorFinding> findings;
    size_t caCount[3] = {0, 0, 0};  // OK, WARN, FAIL from the summary line
};

// The text form: a title, "LEVEL  id  reason" lines, each with an optional "      -> action"
// line under it, and the summary.
DoctorAnswer ParseDoctorText(const ProcessResult& r)
{
    DoctorAnswer answer;
    answer.dwExit = r.dwExitCode;
    std::vector<std::string> lines = Lines(r.output);
    EXPECT_GE(lines.size(), 3u) << r.output;
    // EXPECT_GE only records the failure and goes on, and a function that returns a value cannot
    // use ASSERT, so this return keeps the code below from indexing lines that are not there.
    // Title, one finding and summary make the least, three.
    if (lines.size() < 3) return answer;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("zedctl doctor: this machine as a (32|64)-bit host sees it")))
        << lines[0];
    // Starts behind the title and stops one short of the end, as the last line is the summary.
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        std::smatch m;
        // The id may hold dots and a colon but must end in a letter or digit; the rest of the line
        // after the spaces is the reason. A line that starts "FAIL  agent.file:agtmain.exe" thus
        // gives the whole of agent.file:agtmain.exe as id.
        if (std::regex_match(lines[i], m, std::regex("(OK|WARN|FAIL) +([a-z0-9.:_-]+[a-z0-9]) +(.*)"))) {
            answer.findings.push_back({m[1].str(), m[2].str(), m[3].str(), ""});
        } else if (std::regex_match(lines[i], m, std::regex("      -> (.+)")) && !answer.findings.empty()) {
            // An action belongs to the finding on the line above it. One that comes before any
            // finding is refused by the condition and ends up as a failure below.
            answer.findings.back().action = m[1].str();
        } else {
            ADD_FAILURE() << "not a finding: " << lines[i];
        }
    }
    std::smatch m;
    EXPECT_TRUE(std::regex_match(lines.back(), m,
                                 std::regex("summary: ([0-9]+) OK, ([0-9]+) WARN, ([0-9]+) FAIL \\(exit ([0-9]+)\\)")))
        << lines.back();
    // Without a match the groups are empty, and std::stoul throws on an empty string.
    if (!m.empty()) {
        for (int i = 0; i < 3; ++i) answer.caCount[i] = std::stoul(m[i + 1].str());
        // The exit code printed in the summary must be the one the process really returned.
        EXPECT_EQ(r.dwExitCode, std::stoul(m[4].str()));
    }
    return answer;
}

DoctorAnswer ParseDoctorJson(const ProcessResult& r)
{
    DoctorAnswer answer;
    answer.dwExit = r.dwExitCode;
    JsonValue json;
    std::string error;
    EXPECT_TRUE(ParseJson(r.output, &json, &error)) << error << ": " << r.output;
    EXPECT_EQ("doctor", json["command"].text);
    EXPECT_EQ(JsonValue::ARRAY, json["findings"].eKind) << r.output;
    for (const JsonValue& finding : json["findings"].elements) {
        answer.findings.push_back(
            {finding["level"].text, finding["id"].text, finding["reason"].text, finding["action"].text});
    }
    // The same order as caCount, so that index 0 is OK, 1 is WARN and 2 is FAIL in both forms.
    const char* const apszCounts[] = {"ok", "warn", "fail"};
    for (int i = 0; i < 3; ++i) answer.caCount[i] = static_cast<size_t>(json["counts"][apszCounts[i]].dValue);
    EXPECT_EQ(static_cast<double>(r.dwExitCode), json["exit"].dValue) << r.output;
    return answer;
}

// Gives the first finding with this id, or NULL. The pointer leads into the vector of the answer,
// so the answer must outlive it and stay unchanged.
const DoctorFinding* FindingOf(const DoctorAnswer& answer, const std::string& id)
{
    for (const DoctorFinding& finding : answer.findings) {
        if (finding.id == id) return &finding;
    }
    return NULL;
}

// Another width's companion, as far as this width can tell: the own build with the other
// machine in its PE header.
void InstallOtherWidthCompanion()
{
    std::string image = ReadBytes(BinDir() + L"\\" + FAKE_ZMRPE_DLL);
    ASSERT_GT(image.size(), 0x200u);
    DWORD ofsPe = 0;
    // The DOS header keeps the offset of the PE header at 0x3C. It is copied out with memcpy
    // because the bytes of a string need not be aligned for a DWORD.
    memcpy(&ofsPe, &image[0x3C], sizeof(ofsPe));
    // The length is given because the signature holds two zero bytes, at which a plain literal
    // would end.
    ASSERT_EQ(0, image.compare(ofsPe, 4, std::string("PE\0\0", 4)));
    // The machine is the first field behind the four signature bytes: with the PE header at 0x80
    // it is the two bytes at 0x84. Nothing else is changed.
    memcpy(&image[ofsPe + 4], &OTHER_MACHINE, sizeof(OTHER_MACHINE));
    WriteBytes(DeRuzDir() + L"\\" + OTHER_COMPANION_DLL, image);
}

// The contents are filler, so the case that uses this has every agent file in place by name and
// still no running agent.
void WriteAgentFiles()
{
    for (const wchar_t* pszFile : AGENT_PROGRAM_FILES) WriteBytes(DeRuzDir() + L"\\" + pszFile, "agent file");
}

// A file cannot be created at a path that a folder holds, so the folder goes first, with all it
// contains.
void ReplaceWithFile(const std::wstring& path)
{
    DeleteTree(path);
    WriteBytes(path, "a file where a folder belongs");
}

// Wine keeps an access list as the folder's mode bits and reads them back as the owner's and
// Everyone's grants: enough for the judge to tell a folder users may write.
void SetAccessList(const std::wstring& folder, const wchar_t* pszDaclSddl)
{
    PSECURITY_DESCRIPTOR pDescriptor = NULL;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(pszDaclSddl, SDDL_REVISION_1, &pDescriptor, NULL));
    BOOL bPresent = FALSE, bDefaulted = FALSE;
    PACL pDacl = NULL;
    GetSecurityDescriptorDacl(pDescriptor, &bPresent, &pDacl, &bDefaulted);
    DWORD dwError = SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                                          DACL_SECURITY_INFORMATION, NULL, NULL, pDacl, NULL);
    LocalFree(pDescriptor);
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS), dwError) << Narrow(folder);
}

// "dump" and "drmtmp" as deployment leaves them: users may modify.
void LetUsersWrite(const std::wstring& folder)
{
    SetAccessList(folder, L"D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;WD)");
}

void DeployFolders()
{
    ResetDeRuz();
    LetUsersWrite(DumpDir());
    LetUsersWrite(DeRuzDir() + L"\\drmtmp");
}

// There is no SetUp because each test resets the folder itself, and the table test does so once
// per case.
class ZedctlDoctorTest : public ::testing::Test {
protected:
    void TearDown() override { ResetDeRuz(); }
};

TEST_F(ZedctlDoctorTest, EachMachineStateGivesItsFindingAndExitCode)
{
    const std::wstring deruz = DeRuzDir();
    struct Case {
        const char* pszLabel;
        bool bAgent;                    // the stand-in serves, with its policy ".DOC;"
        std::function<void()> fnSpoil;  // run after the rest is in place
        std::string id;                 // the finding this state is about
        const char* pszLevel;
        DWORD dwExit;
        const char* pszReason;  // a part of its reason
    } cases[] = {
        {"everything in place", true, [] {}, "policy.list", "OK", 0, "a new host gets .DOC; from"},
        {"DE-RUZ folder missing", false, [&] { DeleteTree(deruz); }, "deruz.folder", "FAIL", 2, "is missing"},
        {"DE-RUZ folder a file", false, [&] { ReplaceWithFile(deruz); }, "deruz.folder", "FAIL", 2, "is a file"},
        {"policy folder missing", true, [&] { DeleteTree(deruz + L"\\policy"); }, "policy.folder", "FAIL", 2,
         "is missing"},
        {"policy folder a file", true, [&] { ReplaceWithFile(deruz + L"\\policy"); }, "policy.folder", "FAIL", 2,
         "is a file"},
        {"dump folder missing", true, [&] { DeleteTree(deruz + L"\\dump"); }, "dump.folder", "WARN", 1,
         "no host writes a log"},
        {"dump that users cannot write", true,
         [] { SetAccessList(DumpDir(), L"D:(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;WD)"); }, "dump.acl", "FAIL", 2,
         "users cannot create files"},
        {"DE-RUZ folder that users can write", true, [&] { LetUsersWrite(deruz); }, "deruz.acl", "FAIL", 2,
         "Everyone may write"},
        {"dump folder a file", true, [&] { ReplaceWithFile(deruz + L"\\dump"); }, "dump.folder", "FAIL", 2,
         "is a file"},
        {"drmtmp folder missing", true, [&] { DeleteTree(deruz + L"\\drmtmp"); }, "drmtmp.folder", "WARN", 1,
         "every host loads the list from the master"},
        {"drmtmp folder a file", true, [&] { ReplaceWithFile(deruz + L"\\drmtmp"); }, "drmtmp.folder", "FAIL", 2,
         "is a file"},
        {"no agent", false, [] {}, "agent.event", "FAIL", 2, "cannot be opened"},
        {"no agent: its files", false, [] {}, "agent.file:agtmain.exe", "FAIL", 2, "is missing"},
        {"agent files but no objects", false, [] { WriteAgentFiles(); }, "agent.area", "FAIL", 2, "cannot be opened"},
        // The agent keeps its lock for its whole run: without a running agent there is none.
        {"no agent: what a missing lock means", false, [] { WriteAgentFiles(); }, "policy.lock", "WARN", 2,
         "the agent does not run, or its lock has another name"},
        {"a policy that cannot load", true, [] { WriteBytes(AdeMasterPath(), std::string(200, 'x')); }, "policy.list",
         "FAIL", 2, "exists, but no list loads"},
        {"lower-case entries", true, [] { ASSERT_TRUE(WriteAdeStore(AdeMasterPath(), L".doc;.XLS;")); }, "policy.entry",
         "WARN", 1, "\".doc\" has lower-case letters"},
        {"an entry without a dot", true, [] { ASSERT_TRUE(WriteAdeStore(AdeMasterPath(), L".XLS;DOC;")); },
         "policy.entry", "WARN", 1, "\"DOC\" has no dot"},
        {"an over-long entry", true,
         [] { ASSERT_TRUE(WriteAdeStore(AdeMasterPath(), L".XLS;." + std::wstring(255, L'A') + L";")); },
         "policy.entry", "WARN", 1, "entry of 256 characters can never match"},
        {"no companion of the other width", true,
         [] { DeleteFileW((DeRuzDir() + L"\\" + OTHER_COMPANION_DLL).c_str()); }, OTHER_COMPANION_ID, "WARN", 1,
         "is missing"},
        {"no companion of this width", true, [] { DeleteFileW(CompanionPath().c_str()); }, OWN_COMPANION_ID, "WARN", 1,
         "is missing"},
        {"a companion of this width that does not load", true, [] { WriteBytes(CompanionPath(), "MZ not a DLL"); },
         OWN_COMPANION_ID, "FAIL", 2, "does not load"},
        {"the other width's companion of the wrong width", true,
         [] {
             ASSERT_TRUE(InstallFakeCompanion());
             ASSERT_TRUE(CopyFileW(CompanionPath().c_str(), (DeRuzDir() + L"\\" + OTHER_COMPANION_DLL).c_str(), FALSE));
         },
         OTHER_COMPANION_ID, "FAIL", 2, "cannot load it"},
        {"Debug on", true, [] { WriteDebugIni(L"1"); }, "log.debug", "WARN", 1, "Debug=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLabel);
        DeployFolders();
        ASSERT_TRUE(InstallFakeCompanion());
        InstallOtherWidthCompanion();
        CAgentSim clsAgent;
        if (c.bAgent) {
            ASSERT_TRUE(clsAgent.Start(L"--serve --policy .DOC; --hold-lock 0")) << clsAgent.Output();
        }
        c.fnSpoil();

        // Without the test request, whose reason carries its time: the two runs say the same.
        ProcessResult text = RunProgramSplit(L"zedctl.exe", L"doctor --no-request");
        ProcessResult json = RunProgramSplit(L"zedctl.exe", L"doctor --json --no-request");
        EXPECT_EQ(c.dwExit, text.dwExitCode) << text.output << text.errors;
        EXPECT_EQ(c.dwExit, json.dwExitCode) << json.errors;
        EXPECT_EQ("", text.errors);
        EXPECT_EQ("", json.errors);
        DoctorAnswer fromText = ParseDoctorText(text), fromJson = ParseDoctorJson(json);

        const DoctorFinding* pFinding = FindingOf(fromText, c.id);
        ASSERT_NE(nullptr, pFinding) << c.id << " in " << text.output;
        EXPECT_EQ(c.pszLevel, pFinding->level) << text.output;
        EXPECT_NE(std::string::npos, pFinding->reason.find(c.pszReason)) << pFinding->reason;
        if (pFinding->level != "OK") {
            EXPECT_NE("", pFinding->action) << "a finding that is not OK says what to do";
        }
        // Only the state's own findings are not OK when the rest is in place.
        if (c.dwExit == 1) {
            for (const DoctorFinding& finding : fromText.findings)
                EXPECT_TRUE(finding.level == "OK" || finding.id == c.id) << finding.id << ": " << finding.reason;
        }
        if (c.dwExit == 0) {
            EXPECT_EQ(0u, fromText.caCount[1] + fromText.caCount[2]) << text.output;
        }

        // The JSON form says the same, finding by finding.
        ASSERT_EQ(fromText.findings.size(), fromJson.findings.size()) << json.output;
        for (size_t i = 0; i < fromText.findings.size(); ++i) {
            EXPECT_EQ(fromText.findings[i].id, fromJson.findings[i].id);
            EXPECT_EQ(fromText.findings[i].level, fromJson.findings[i].level) << fromText.findings[i].id;
            EXPECT_EQ(fromText.findings[i].reason, fromJson.findings[i].reason) << fromText.findings[i].id;
            EXPECT_EQ(fromText.findings[i].action, fromJson.findings[i].action) << fromText.findings[i].id;
        }
        size_t caCounted[3] = {0, 0, 0};
        for (const DoctorFinding& finding : fromJson.findings)
            ++caCounted[finding.level == "OK" ? 0 : finding.level == "WARN" ? 1 : 2];
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(caCounted[i], fromJson.caCount[i]) << i;
            EXPECT_EQ(caCounted[i], fromText.caCount[i]) << i;
        }
    }
}

TEST_F(ZedctlDoctorTest, LeavesNothingBehindInTheFoldersItTriesToWrite)
{
    ResetDeRuz();
    ProcessResult r = RunProgramSplit(L"zedctl.exe", L"doctor");
    // The two findings must be present first; otherwise empty folders would only show that the
    // write was never tried. The exit code is not checked, as no agent or companion is set up
    // here.
    EXPECT_NE(std::string::npos, r.output.find("dump.write")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("drmtmp.write")) << r.output;
    for (const std::wstring& folder : {DumpDir(), DeRuzDir() + L"\\drmtmp"}) {
        WIN32_FIND_DATAW fd;
        HANDLE hFind = FindFirstFileW((folder + L"\\*").c_str(), &fd);
        // Even an empty folder lists its dot entries, so an invalid handle means that the folder
        // itself cannot be listed.
        ASSERT_NE(INVALID_HANDLE_VALUE, hFind);
        // FindFirstFileW has already filled in the first entry, so the body runs once before the
        // next one is asked for.
        do {
            std::wstring name = fd.cFileName;
            EXPECT_TRUE(name == L"." || name == L"..") << Narrow(folder + L"\\" + name);
        } while (FindNextFileW(hFind, &fd));
        FindClose(hFind);
    }
}

}  // namespace

namespace {

// An agent whose objects open but which serves no request: doctor's own request tells.
TEST_F(ZedctlDoctorTest, AMachineThatCannotServeFailsTheRequestTests)
{
    const std::wstring dir = ScratchDir(L"doctor_waiting_host");
    WriteBytes(dir + L"\\attachment.doc", "an attachment of a host that waits for a stand-in that ended");
    struct Case {
        const char* pszLabel;
        const wchar_t* pszAgent;  // the stand-in's options
        bool bMutexHeld;          // a hung process holds the request mutex
        bool bWaitingHost;        // a host waits while the stand-in ends on its request
        std::string id;
        const char* pszReason;
    } const cases[] = {
        {"a hung process holds the mutex", L"--serve", true, false, "agent.mutex.wait",
         "held by another process for more than 2 s: every request waits and then fails"},
        {"the agent answers nothing", L"--serve --no-answer", false, false, "agent.request", "no answer within 15 s"},
        {"the agent ended while a host waits", L"--serve --exit-on-request", false, true, "agent.request",
         "no answer within 15 s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pszLabel);
        DeployFolders();
        ASSERT_TRUE(InstallFakeCompanion());
        InstallOtherWidthCompanion();
        CAgentSim clsAgent;
        ASSERT_TRUE(clsAgent.Start(c.pszAgent)) << clsAgent.Output();
        PROCESS_INFORMATION stHelper = {};
        if (c.bMutexHeld) {
            ASSERT_TRUE(
                StartProgram(L"mutexholder.exe", Quoted(AGENT_REQUEST_MUTEX_NAME) + L" 40000", NULL, NULL, &stHelper));
        } else if (c.bWaitingHost) {
            ASSERT_TRUE(StartProgram(L"requester.exe", L"1 1 " + Quoted(dir + L"\\attachment.doc") + L" " + Quoted(dir),
                                     NULL, NULL, &stHelper));
            ASSERT_TRUE(clsAgent.WaitForExit(30000)) << clsAgent.Output();
        }
        // The holder takes the mutex before doctor looks.
        if (c.bMutexHeld) Sleep(1000);

        ProcessResult text = RunProgramSplit(L"zedctl.exe", L"doctor", 90000);
        if (stHelper.hProcess != NULL) {
            TerminateProcess(stHelper.hProcess, 1);
            CloseHandle(stHelper.hProcess);
            CloseHandle(stHelper.hThread);
        }
        EXPECT_EQ(2u, text.dwExitCode) << text.output << text.errors;
        DoctorAnswer answer = ParseDoctorText(text);
        const DoctorFinding* pFinding = FindingOf(answer, c.id);
        ASSERT_NE(nullptr, pFinding) << text.output;
        EXPECT_EQ("FAIL", pFinding->level) << text.output;
        EXPECT_NE(std::string::npos, pFinding->reason.find(c.pszReason)) << pFinding->reason;
        EXPECT_NE("", pFinding->action);
        // The objects open: what was OK before stays so; only the channel tells.
        for (const char* pszOpen : {"agent.event", "agent.mutex", "agent.area"}) {
            const DoctorFinding* pObject = FindingOf(answer, pszOpen);
            ASSERT_NE(nullptr, pObject) << pszOpen;
            EXPECT_EQ("OK", pObject->level) << pszOpen;
        }
        // The test files are removed on this path too.
        std::wstring stem = L"zedctl-doctor-";
        WIN32_FIND_DATAW fd;
        wchar_t szTemp[MAX_PATH + 1];
        ASSERT_GT(GetTempPathW(MAX_PATH + 1, szTemp), 0u);
        HANDLE hFind = FindFirstFileW((std::wstring(szTemp) + stem + L"*").c_str(), &fd);
        EXPECT_EQ(INVALID_HANDLE_VALUE, hFind) << Narrow(fd.cFileName);
        if (hFind != INVALID_HANDLE_VALUE) FindClose(hFind);
    }
}

TEST_F(ZedctlDoctorTest, TheTestRequestIsEncryptedOrSkipped)
{
    DeployFolders();
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve")) << clsAgent.Output();
    DoctorAnswer served = ParseDoctorText(RunProgramSplit(L"zedctl.exe", L"doctor"));
    const DoctorFinding* pFinding = FindingOf(served, "agent.request");
    ASSERT_NE(nullptr, pFinding);
    EXPECT_EQ("OK", pFinding->level);
    EXPECT_TRUE(std::regex_match(pFinding->reason, std::regex("the agent encrypted a test file in [0-9]+ ms")))
        << pFinding->reason;

    DoctorAnswer skipped = ParseDoctorText(RunProgramSplit(L"zedctl.exe", L"doctor --no-request"));
    pFinding = FindingOf(skipped, "agent.request");
    ASSERT_NE(nullptr, pFinding);
    EXPECT_EQ("OK", pFinding->level);
    EXPECT_NE(std::string::npos, pFinding->reason.find("--no-request")) << pFinding->reason;
}

TEST_F(ZedctlDoctorTest, SlotsThatNobodyFreesAreFindings)
{
    DeployFolders();
    // The stand-in frees no slot: the requests of a host that has ended stay claimed.
    CAgentSim clsAgent;
    ASSERT_TRUE(clsAgent.Start(L"--serve --keep-slots")) << clsAgent.Output();
    const std::wstring dir = ScratchDir(L"doctor_kept_slots");
    WriteBytes(dir + L"\\attachment.doc", "an attachment whose slot stays claimed");
    ProcessResult host = RunProgram(L"requester.exe", L"1 2 " + Quoted(dir + L"\\attachment.doc") + L" " + Quoted(dir));
    ASSERT_EQ(0u, host.dwExitCode) << host.output;

    DoctorAnswer answer = ParseDoctorText(RunProgramSplit(L"zedctl.exe", L"doctor --no-request"));
    const DoctorFinding* pFinding = FindingOf(answer, "agent.slots");
    ASSERT_NE(nullptr, pFinding);
    EXPECT_EQ("WARN", pFinding->level);
    EXPECT_NE(std::string::npos, pFinding->reason.find("claimed by processes that have ended")) << pFinding->reason;
    EXPECT_EQ(1u, answer.dwExit);
}

}  // namespace
