// File-in-use events created by the core directly: names, the event's kind, failures and
// their log lines. What an add-in sees through the DLL is in host/test_markers.cpp.
#include "agent/FileInUseEvent.h"
#include "common/Handles.h"
#include "support/ObjectSecurity.h"
#include "support/TestEnv.h"

#include <gtest/gtest.h>

#include <sddl.h>

#include <algorithm>
#include <string>

using namespace zedtest;

namespace {

// Every test on this fixture begins and ends with ResetDeRuz, so the records that ReadLog returns
// can be taken as the test's own. The exact record counts below depend on that.
class FileInUseEventTest : public ::testing::Test {
protected:
    void SetUp() override { ResetDeRuz(); }
    void TearDown() override { ResetDeRuz(); }

    // Builds the expected name without calling FormatFileInUseEventName, so the tests check one
    // against the other. It does no cutting: a namePart longer than 31 characters would give a
    // name that CreateFileInUseEvent never uses.
    static std::wstring NameFor(const std::wstring& namePart)
    {
        return L"FIE@" + std::to_wstring(GetCurrentProcessId()) + L"_" + namePart;
    }

    // Answers by trying to open the name, so a failure of any kind reads as absent. The probe's
    // own handle is held only for the call; if it outlived it, it would keep the event alive and
    // spoil the checks made after the last Close.
    static bool EventExists(const std::wstring& name)
    {
        CHandle hEvent(OpenEventW(SYNCHRONIZE, FALSE, name.c_str()));
        return hEvent.Holds();
    }

    // Records that are written whether or not Debug is on in this process.
    static size_t CountNonInfo(const std::vector<LogLine>& lines)
    {
        return std::count_if(lines.begin(), lines.end(), [](const LogLine& line) { return line.chLevel != 'I'; });
    }

    // An empty prefix matches every message, so passing "" asks whether there is any record at all
    // of that level. A message shorter than the prefix does not match.
    static bool LogHasPrefix(const std::vector<LogLine>& lines, char chLevel, const std::string& prefix)
    {
        return std::any_of(lines.begin(), lines.end(), [&](const LogLine& line) {
            return line.chLevel == chLevel && line.message.compare(0, prefix.size(), prefix) == 0;
        });
    }
};

// The cut applies to the part after the last slash of either kind and ignores the extension: 40
// digits and ".txt" make 44 characters, of which the first 31 stay, so ".txt" is lost. The process
// id and the "FIE@" before it do not count towards the 31.
TEST(FormatFileInUseEventName, ProcessIdAndNameCutTo31Characters)
{
    struct Case {
        DWORD dwProcessId;
        const wchar_t* pszPath;
        const wchar_t* pszName;
    } cases[] = {
        {1234, L"C:\\mail\\report.doc", L"FIE@1234_report.doc"},
        {0, L"report", L"FIE@0_report"},
        {4294967295u, L"a.b", L"FIE@4294967295_a.b"},  // unsigned, never negative
        {7, L"C:\\x\\0123456789012345678901234567890123456789.txt", L"FIE@7_0123456789012345678901234567890"},
        {7, L"C:\\x\\0123456789012345678901234.txt", L"FIE@7_0123456789012345678901234.txt"},  // 30 fit whole
        {7, L"C:\\mail\\", L"FIE@7_"},
        {7, L"dir/sub/", L"FIE@7_"},
        {7, L"", L"FIE@7_"},
    };
    for (const Case& c : cases) {
        wchar_t szName[FILE_IN_USE_NAME_CCH];
        // The filler makes sure that a match comes from what the call wrote, its terminator
        // included, and not from what the stack happened to hold.
        wmemset(szName, L'#', FILE_IN_USE_NAME_CCH);
        EXPECT_TRUE(FormatFileInUseEventName(c.dwProcessId, c.pszPath, szName)) << c.pszPath;
        EXPECT_STREQ(c.pszName, szName) << c.pszPath;
    }
    // Starts with text in it, so the empty string expected below proves that a refused call clears
    // the buffer.
    wchar_t szName[FILE_IN_USE_NAME_CCH] = L"keep";
    EXPECT_FALSE(FormatFileInUseEventName(7, NULL, szName));
    EXPECT_STREQ(L"", szName);
}

TEST_F(FileInUseEventTest, CreatesAnAutoResetEventThatIsNotSignalled)
{
    HANDLE hSlot = NULL;
    ASSERT_TRUE(CreateFileInUseEvent(L"C:\\mail\\kind.doc", &hSlot));
    CHandle hEvent(hSlot);
    ASSERT_TRUE(hEvent.Holds());

    // The handle is the event of that name.
    CHandle hByName(OpenEventW(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, NameFor(L"kind.doc").c_str()));
    ASSERT_TRUE(hByName.Holds());
    // A timeout of zero reads the state without blocking. The signal then goes in through the
    // handle opened by name and is seen through the created one, which shows that both mean one
    // object. A manual-reset event would satisfy the second wait too.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(hEvent.Get(), 0));
    ASSERT_TRUE(SetEvent(hByName.Get()));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hEvent.Get(), 0));
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(hEvent.Get(), 0));  // reset by the wait

    // Not inheritable.
    DWORD dwFlags = 0;
    ASSERT_TRUE(GetHandleInformation(hEvent.Get(), &dwFlags));
    EXPECT_EQ(0u, dwFlags & HANDLE_FLAG_INHERIT);

    // A named event lasts until its last handle closes, so both must go before the name can be
    // expected to be free.
    hByName.Close();
    hEvent.Close();
    EXPECT_FALSE(EventExists(NameFor(L"kind.doc")));
}

TEST_F(FileInUseEventTest, ASecondEventForTheSameFileIsTheSameObject)
{
    HANDLE hFirst = NULL, hSecond = NULL;
    ASSERT_TRUE(CreateFileInUseEvent(L"C:\\a\\same.doc", &hFirst));
    CHandle clsFirst(hFirst);
    ASSERT_TRUE(CreateFileInUseEvent(L"D:\\b\\same.doc", &hSecond));  // the folder is not part of the name
    CHandle clsSecond(hSecond);
    // Two different handle values, yet a signal set through the first satisfies a wait on the
    // second: the second call opened the existing event.
    ASSERT_NE(hFirst, hSecond);
    ASSERT_TRUE(SetEvent(hFirst));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(hSecond, 0));

    clsFirst.Close();
    EXPECT_TRUE(EventExists(NameFor(L"same.doc")));  // one handle left keeps it
    clsSecond.Close();
    EXPECT_FALSE(EventExists(NameFor(L"same.doc")));
}

TEST_F(FileInUseEventTest, NullArgumentsCreateNothingAndLogNothing)
{
    // A value that is not NULL, so that a slot left alone can be told from one that was set to
    // NULL.
    HANDLE hSlot = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x1234));
    EXPECT_FALSE(CreateFileInUseEvent(NULL, &hSlot));
    EXPECT_EQ(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x1234)), hSlot);
    // This is the name an empty path gives, so a NULL path handled as an empty one would show up
    // here.
    EXPECT_FALSE(EventExists(NameFor(L"")));
    EXPECT_TRUE(ReadLog().empty());

    EXPECT_FALSE(CreateFileInUseEvent(L"C:\\mail\\noslot.doc", NULL));
    EXPECT_FALSE(EventExists(NameFor(L"noslot.doc")));
}

TEST_F(FileInUseEventTest, AFailedCreationLeavesTheSlotAndLogsTheError)
{
    // A mutex holds the event's name, so no event of that name can be made.
    std::wstring name = NameFor(L"taken.doc");
    // Events and mutexes share one namespace, and a name taken by another kind of object makes
    // CreateEvent fail. The mutex has to stay open until CreateFileInUseEvent has been called.
    CHandle hMutex(CreateMutexW(NULL, FALSE, name.c_str()));
    ASSERT_TRUE(hMutex.Holds());
    SetLastError(0);
    CHandle hProbe(CreateEventW(NULL, FALSE, FALSE, name.c_str()));
    // The expected error comes from the platform itself, by making the same kind of call first. It
    // is read at once, before another call can replace it.
    DWORD dwExpectedError = GetLastError();
    ASSERT_FALSE(hProbe.Holds());

    HANDLE hSlot = NULL;
    EXPECT_FALSE(CreateFileInUseEvent(L"C:\\mail\\taken.doc", &hSlot));
    EXPECT_EQ(NULL, hSlot);
    std::vector<LogLine> lines = ReadLog();
    EXPECT_TRUE(LogHas(lines, 'E',
                       "CreateEventForEveryone() -> CreateEvent(" + Narrow(name) +
                           ") fails! GetLastError=" + std::to_string(dwExpectedError)));
    // One failure gives one record: CreateFileInUseEvent adds no error of its own to that of
    // CreateEventForEveryone.
    EXPECT_EQ(1u, CountNonInfo(lines));
}

TEST_F(FileInUseEventTest, InvalidNamesAreRefusedWithTheirMessages)
{
    EXPECT_EQ(NULL, CreateEventForEveryone(NULL));
    EXPECT_EQ(NULL, CreateEventForEveryone(L""));
    // A valid event with full access, so the name alone can be the reason for the two refusals
    // that follow.
    CHandle hEvent(CreateEventW(NULL, FALSE, FALSE, NULL));
    ASSERT_TRUE(hEvent.Holds());
    EXPECT_FALSE(SetLowLabelToObject(NULL, hEvent.Get()));
    EXPECT_FALSE(SetLowLabelToObject(L"", hEvent.Get()));
    EXPECT_FALSE(HasLowLabel(hEvent.Get()));  // refused before anything is applied
    // No checks and no messages of its own.
    SetLowLabelSilently(NULL);

    std::vector<LogLine> lines = ReadLog();
    EXPECT_TRUE(LogHas(lines, 'E', "CreateEventForEveryone() -> Invalid params! lpszEventName == NULL"));
    EXPECT_TRUE(LogHas(lines, 'E', "CreateEventForEveryone() -> Invalid params! Length of lpszEventName is ZERO"));
    EXPECT_TRUE(LogHas(lines, 'E', "SetLowLabelToObject() -> Invalid params! lpszMapName == NULL"));
    EXPECT_TRUE(LogHas(lines, 'E', "SetLowLabelToObject() -> Invalid params! Length of lpszMapName is ZERO"));
    // Four refused calls, four records; the silent call on NULL has added none.
    EXPECT_EQ(4u, CountNonInfo(lines));
}

// The label call's outcome on a handle, asked of the platform directly: ERROR_SUCCESS or
// the call's error.
DWORD PlatformLabelsHandle(HANDLE hObject)
{
    PSECURITY_DESCRIPTOR pDescriptor = NULL;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"S:(ML;;NW;;;LW)", SDDL_REVISION_1, &pDescriptor, NULL))
        return GetLastError();
    // The error is taken before LocalFree, which could change it. When the call succeeds the label
    // really is applied, so asking is not free of effect on the object.
    DWORD dwResult =
        SetKernelObjectSecurity(hObject, LABEL_SECURITY_INFORMATION, pDescriptor) ? ERROR_SUCCESS : GetLastError();
    LocalFree(pDescriptor);
    return dwResult;
}

TEST_F(FileInUseEventTest, ALabelTheHandleCannotTakeIsLoggedWithTheCallsErrorByTheReportingPassOnly)
{
    CHandle hEvent(CreateEventForEveryone(NameFor(L"refused").c_str()));
    ASSERT_TRUE(hEvent.Holds());
    HANDLE hWaitOnly = NULL;
    // With no option to copy the access, the duplicate gets SYNCHRONIZE alone, although it refers
    // to the same event as hEvent.
    ASSERT_TRUE(
        DuplicateHandle(GetCurrentProcess(), hEvent.Get(), GetCurrentProcess(), &hWaitOnly, SYNCHRONIZE, FALSE, 0));
    CHandle clsWaitOnly(hWaitOnly);
    const struct {
        HANDLE hObject;
        const char* pszLabel;
    } cases[] = {
        {NULL, "no handle"},
        // The platform may refuse it or not.
        {hWaitOnly, "a handle that may only wait"},
    };
    for (const auto& c : cases) {
        const DWORD dwPlatform = PlatformLabelsHandle(c.hObject);
        // Clears the log for each case, so that the silent pass can be held to an empty log and
        // the reporting pass to its exact count.
        ResetDeRuz();
        SetLowLabelSilently(c.hObject);
        EXPECT_TRUE(ReadLog().empty()) << c.pszLabel;

        // The result must agree with what the platform just answered for this handle, whichever
        // way that went, so the test holds on systems that differ here.
        EXPECT_EQ(dwPlatform == ERROR_SUCCESS, SetLowLabelToObject(NameFor(L"refused").c_str(), c.hObject) != FALSE)
            << c.pszLabel;
        std::vector<LogLine> lines = ReadLog();
        if (dwPlatform != ERROR_SUCCESS) {
            EXPECT_TRUE(LogHas(
                lines, 'E',
                "SetLowLabelToObject() -> SetNamedSecurityInfo() fails! GetLastError=" + std::to_string(dwPlatform)))
                << c.pszLabel;
        }
        EXPECT_EQ(dwPlatform == ERROR_SUCCESS ? 0u : 1u, CountNonInfo(lines)) << c.pszLabel;
    }
}

TEST_F(FileInUseEventTest, TheLowLabelIsSetOnTheEventThatTheHandleHolds)
{
    std::wstring name = NameFor(L"labelled");
    CHandle hEvent(CreateEventForEveryone(name.c_str()));
    ASSERT_TRUE(hEvent.Holds());
    // CreateEventForEveryone sets no low label itself, so the label found after the next call is
    // the work of SetLowLabelToObject.
    ASSERT_FALSE(HasLowLabel(hEvent.Get()));
    EXPECT_TRUE(SetLowLabelToObject(name.c_str(), hEvent.Get()));
    EXPECT_TRUE(HasLowLabel(hEvent.Get()));
    EXPECT_FALSE(LogHasPrefix(ReadLog(), 'E', ""));

    // An event made by CreateFileInUseEvent carries it from the start.
    HANDLE hSlot = NULL;
    ASSERT_TRUE(CreateFileInUseEvent(L"C:\\mail\\marked.doc", &hSlot));
    CHandle clsMarked(hSlot);
    EXPECT_TRUE(HasLowLabel(hSlot));
}

TEST_F(FileInUseEventTest, OverlongNamesAreCutTo1023Characters)
{
    std::wstring name = L"zedtest_" + std::to_wstring(GetCurrentProcessId()) + L"_";
    // Pads to 1100 characters in all, whatever the length of the process id.
    name += std::wstring(1100 - name.size(), L'n');
    CHandle hEvent(CreateEventForEveryone(name.c_str()));
    ASSERT_TRUE(hEvent.Holds());
    // The two lookups fix the cut from both sides: the event answers to the first 1023 characters
    // and not to one more.
    EXPECT_TRUE(EventExists(name.substr(0, 1023)));
    EXPECT_FALSE(EventExists(name.substr(0, 1024)));
}

}  // namespace
