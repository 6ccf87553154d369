/*
 * Drives random calls of the five exports from several threads and checks the answers.
 * PrepareMixFiles lays out the files first; RunWorkers then gives each worker a thread, where
 * CallOnce draws an export by weight and the chosen share picks inputs together with the answer
 * they must get. Workers share the run's files, exports and marker counters, but keep random
 * numbers, call counts and failures to themselves. The marker calls depend on the clock and on
 * other threads, so they are checked against a set of allowed answers instead of a single one.
 */
#include "StressMix.h"

#include "common/Handles.h"
#include "support/DrmHeaders.h"
#include "support/RequestChannel.h"
#include "support/TestEnv.h"

#include <algorithm>
#include <sstream>
#include <thread>
#include <wctype.h>

namespace zedstress {

namespace {

// Put into the status variable before a call; finding it afterwards means that the library wrote
// no status.
const DWORD UNTOUCHED = 0xDEADBEEF;
const DWORD WINDOW_MS = 3000;
// Far enough from the window that no call takes that long unless it hangs.
const DWORD AHEAD_MIN_MS = 60000;
// Bounds the stored messages per worker; the failure count itself goes on rising.
const size_t FAILURES_KEPT = 20;

const std::string SOURCE_BYTES = "Attachment text of the stress runs, longer than any header check reads.\r\n";

std::string Quote(const wchar_t* psz)
{
    return psz == NULL ? "null" : "\"" + zedtest::Narrow(psz) + "\"";
}

std::string Answer(int nResult, const DWORD* pdwStatus)
{
    std::ostringstream out;
    out << "result " << nResult << " status ";
    if (pdwStatus == NULL) {
        out << "(no pointer)";
    } else if (*pdwStatus == UNTOUCHED) {
        out << "untouched";
    } else {
        out << *pdwStatus;
    }
    return out.str();
}

// The answer of a call that must fail with dwCode, or with one of two codes.
bool FailedWith(int nResult, const DWORD* pdwStatus, DWORD dwCode, DWORD dwOther)
{
    // Without a status pointer the result alone can be checked, so any failure counts as the
    // expected one.
    if (nResult != 0) return false;
    return pdwStatus == NULL || *pdwStatus == dwCode || *pdwStatus == dwOther;
}
bool FailedWith(int nResult, const DWORD* pdwStatus, DWORD dwCode)
{
    return FailedWith(nResult, pdwStatus, dwCode, dwCode);
}

// Success as the marker calls report it: result 1 and no status written. The encrypting calls
// differ, since CheckEncryption wants IFERR_SUCCESS in the variable.
bool Succeeded(int nResult, const DWORD* pdwStatus)
{
    return nResult == 1 && (pdwStatus == NULL || *pdwStatus == UNTOUCHED);
}

std::wstring Upper(std::wstring text)
{
    std::transform(text.begin(), text.end(), text.begin(), towupper);
    return text;
}

struct SExportShare {
    const char* pszExport;
    unsigned nWeight;
    void (CMixWorker::*pfnCall)();
};

// The markers' calls come often, so that the marker slot changes hands between threads.
const SExportShare g_staShares[] = {
    {"zmrIFF01", 30, &CMixWorker::CallIFF01}, {"zmrIFF02", 10, &CMixWorker::CallIFF02},
    {"zmrIFF03", 25, &CMixWorker::CallIFF03}, {"zmrIFF04", 25, &CMixWorker::CallIFF04},
    {"zmrIFF05", 10, &CMixWorker::CallIFF05},
};
const size_t SHARE_COUNT = sizeof(g_staShares) / sizeof(g_staShares[0]);

// The weights add up to 100 now, but the draw uses this sum, so a weight can change without the
// others being adjusted.
unsigned TotalWeight()
{
    unsigned n = 0;
    for (const SExportShare& stShare : g_staShares) n += stShare.nWeight;
    return n;
}

}  // namespace

// The blanks, the entry without a dot and the empty entry are there to be cleaned away: none of
// them shows up in the list below. The two texts must change together.
const wchar_t MIX_POLICY_TEXT[] = L" .DOC;.XLS ;notes;;.PDF";
const wchar_t MIX_ADE_LIST[] = L".DOC;.XLS;.PDF;";
const wchar_t MARKER_FILE_PREFIX[] = L"marked";

SExports ExportsOf(const CZedDll& clsDll)
{
    SExports stExports;
    stExports.pfnIFF01 = clsDll.pfnIFF01;
    stExports.pfnIFF02 = clsDll.pfnIFF02;
    stExports.pfnIFF03 = clsDll.pfnIFF03;
    stExports.pfnIFF04 = clsDll.pfnIFF04;
    stExports.pfnIFF05 = clsDll.pfnIFF05;
    return stExports;
}

SMixFiles PrepareMixFiles(const std::wstring& dir)
{
    SMixFiles stFiles;
    const std::vector<zedtest::DrmHeader>& headers = zedtest::KnownDrmHeaders();
    for (size_t i = 0; i < headers.size(); ++i) {
        std::wstring path = dir + L"\\h" + std::to_wstring(i) + L".bin";
        zedtest::WriteBytes(path, zedtest::PadTo(headers[i].bytes, 64));
        stFiles.headers.push_back(path);
    }
    const std::string& first = headers[0].bytes;
    std::string nearMiss = first;
    // Flips the lowest bit of the last header byte, so that a comparison which stops one byte
    // early would take the file for a protected one.
    nearMiss.back() = static_cast<char>(nearMiss.back() ^ 1);
    // mail.pst must stay last: CallIFF05 takes the last plain file as one whose extension is not
    // in the policy.
    const struct {
        const wchar_t* pszName;
        std::string bytes;
    } plains[] = {
        {L"plain.doc", std::string(64, 'p')},
        {L"short.doc", zedtest::PadTo(first, 42)},  // a header, but a file too short to count
        {L"near.doc", zedtest::PadTo(nearMiss, 64)},
        {L"empty.doc", ""},
        {L"mail.pst", zedtest::PadTo(first, 64)},  // mail stores are never opened
    };
    for (const auto& p : plains) {
        std::wstring path = dir + L"\\" + p.pszName;
        zedtest::WriteBytes(path, p.bytes);
        stFiles.plains.push_back(path);
    }
    // Only the name is kept and no file is made, since the calls that use it expect
    // IFERR_FILE_NOT_FOUND.
    stFiles.missing = dir + L"\\missing.doc";
    // A folder with a listed extension gets past zmrIFF05's extension check, so that the call
    // fails at the copy instead.
    stFiles.folder = dir + L"\\folder.doc";
    CreateDirectoryW(stFiles.folder.c_str(), NULL);
    stFiles.source = dir + L"\\source.doc";
    stFiles.sourceBytes = SOURCE_BYTES;
    zedtest::WriteBytes(stFiles.source, stFiles.sourceBytes);
    stFiles.outDir = dir + L"\\out";
    CreateDirectoryW(stFiles.outDir.c_str(), NULL);
    for (int i = 0; i < 3; ++i)
        stFiles.markerPaths.push_back(dir + L"\\" + MARKER_FILE_PREFIX + std::to_wstring(i) + L".doc");
    return stFiles;
}

// The last digit of nRandom picks the kind (six in ten fresh, two old, two ahead) and the rest the
// distance. For 1234567 the digit 7 means old and the distance is 123456, cut to 23456, so the
// tick lies 3001 + 23456 = 26457 ms back.
CMarkerTick CMarkerTick::Pick(unsigned nRandom)
{
    CMarkerTick clsTick;
    clsTick.m_dwTakenAt = GetTickCount();
    unsigned nKind = nRandom % 10, nDistance = nRandom / 10;
    if (nKind < 6) {
        clsTick.m_nKind = TICK_FRESH;
        // At most 499 ms old, which leaves the call about 2500 ms to return before the verdict
        // turns uncertain. DWORD arithmetic wraps, so this also holds just after the tick count
        // starts again from 0.
        clsTick.m_dwTick = clsTick.m_dwTakenAt - nDistance % 500;
    } else if (nKind < 8) {
        clsTick.m_nKind = TICK_OLD;
        clsTick.m_dwTick = clsTick.m_dwTakenAt - WINDOW_MS - 1 - nDistance % 100000;
    } else {
        clsTick.m_nKind = TICK_AHEAD;
        clsTick.m_dwTick = clsTick.m_dwTakenAt + AHEAD_MIN_MS + nDistance % 100000;
    }
    return clsTick;
}

// The library reads the clock at some unknown moment before the call returns. A fresh tick still
// in the window at the return was therefore inside at that moment too. If it was 400 ms old and
// the call took 2700 ms, it is 3100 ms old at the return, and the library may have seen it on
// either side.
CMarkerTick::EWindow CMarkerTick::Judge(DWORD dwReturnedAt) const
{
    switch (m_nKind) {
        case TICK_FRESH:
            return dwReturnedAt - m_dwTick <= WINDOW_MS ? WINDOW_INSIDE : WINDOW_EITHER;
        case TICK_OLD:
            return WINDOW_OUTSIDE;
        default:
            // The tick is at least 60000 ms ahead, so a call that returns sooner cannot have let
            // the clock catch up with it.
            return dwReturnedAt - m_dwTakenAt < AHEAD_MIN_MS ? WINDOW_OUTSIDE : WINDOW_EITHER;
    }
}

// No other thread may make marker calls meanwhile, since a marker opened between the two steps
// would make the second one succeed.
std::string ClearMarker(const SExports& stExports)
{
    DWORD dwStatus = UNTOUCHED;
    if (stExports.pfnIFF03(GetTickCount() - 10 * WINDOW_MS, L"clear", &dwStatus) != 0 || dwStatus != IFERR_EXPIRED)
        return "an expired zmrIFF03 gave " + Answer(1, &dwStatus);
    dwStatus = UNTOUCHED;
    // A fresh tick rules out expiry, so IFERR_FAILED can only mean that no marker was open.
    int nResult = stExports.pfnIFF04(GetTickCount(), &dwStatus);
    if (nResult != 0 || dwStatus != IFERR_FAILED)
        return "zmrIFF04 after it found a marker: " + Answer(nResult, &dwStatus);
    return "";
}

// Seed and thread number together start the generator, so threads of one run draw different
// sequences: seed 2 and thread 3 give 2000009. The same pair repeats its choices, though the ticks
// still follow the clock.
CMixWorker::CMixWorker(SMixRun* pRun, unsigned nSeed, unsigned nThread)
    : m_pRun(pRun),
      m_nSeed(nSeed),
      m_nThread(nThread),
      m_rng(nSeed * 1000003u + nThread),
      m_nCallsOfShare(SHARE_COUNT, 0)
{
}

void CMixWorker::CallOnce()
{
    // Counted before the call, because the number goes into the copy's name and into failure
    // messages.
    ++m_nCall;
    // Walks the table, taking off each weight passed. A draw of 45 becomes 15 after zmrIFF01 and 5
    // after zmrIFF02, which is below 25, so zmrIFF03 is called.
    unsigned nPick = Below(TotalWeight());
    for (size_t i = 0; i < SHARE_COUNT; ++i) {
        if (nPick < g_staShares[i].nWeight) {
            ++m_nCallsOfShare[i];
            (this->*g_staShares[i].pfnCall)();
            return;
        }
        nPick -= g_staShares[i].nWeight;
    }
}

std::vector<CMixWorker::SShareCount> CMixWorker::Counts() const
{
    std::vector<SShareCount> counts;
    for (size_t i = 0; i < SHARE_COUNT; ++i) counts.push_back({g_staShares[i].pszExport, m_nCallsOfShare[i]});
    return counts;
}

void CMixWorker::Fail(const std::string& text)
{
    ++m_nFailures;
    if (m_failures.size() >= FAILURES_KEPT) return;
    std::ostringstream out;
    out << "seed " << m_nSeed << " thread " << m_nThread << " call " << m_nCall << ": " << text;
    m_failures.push_back(out.str());
}

// Sets the variable even when it hands out null, so callers may leave theirs uninitialised.
DWORD* CMixWorker::PickStatus(DWORD* pdwStatus)
{
    *pdwStatus = UNTOUCHED;
    return Below(8) == 0 ? NULL : pdwStatus;  // a null status pointer is allowed
}

// Only files with a whole known header may give 1; plain files, a missing file, a folder, an empty
// path and null must all give 0.
void CMixWorker::CallIFF01()
{
    const SMixFiles& stFiles = *m_pRun->pFiles;
    const wchar_t* pszPath = NULL;
    int nExpected = 0;
    switch (Below(6)) {
        case 0:
        case 1:
            pszPath = stFiles.headers[Below(static_cast<unsigned>(stFiles.headers.size()))].c_str();
            nExpected = 1;
            break;
        case 2:
            pszPath = stFiles.plains[Below(static_cast<unsigned>(stFiles.plains.size()))].c_str();
            break;
        case 3:
            pszPath = Below(2) ? stFiles.missing.c_str() : stFiles.folder.c_str();
            break;
        case 4:
            pszPath = L"";
            break;
        default:
            break;  // null
    }
    int nResult = m_pRun->stExports.pfnIFF01(pszPath);
    if (nResult != nExpected)
        Fail("zmrIFF01(" + Quote(pszPath) + ") gave " + std::to_string(nResult) + ", not " + std::to_string(nExpected));
}

void CMixWorker::CallIFF02()
{
    const SMixFiles& stFiles = *m_pRun->pFiles;
    std::wstring destination = NewDestination();
    // Windows file names ignore case, so this names the source itself, and encrypting a file onto
    // itself must be refused. The string is a local because the pointers below must stay valid
    // until the call returns.
    std::wstring sameInCapitals = Upper(stFiles.source);
    const wchar_t* pszSource = stFiles.source.c_str();
    const wchar_t* pszDestination = destination.c_str();
    std::string expectedBytes;  // what the agent encrypts, when the call must succeed
    DWORD dwExpected = IFERR_SUCCESS;
    switch (Below(8)) {
        case 0:
        case 1:
        case 2:
            expectedBytes = stFiles.sourceBytes;
            break;
        case 3: {
            const std::wstring& header = stFiles.headers[Below(static_cast<unsigned>(stFiles.headers.size()))];
            pszSource = header.c_str();
            expectedBytes = zedtest::ReadBytes(header);
            break;
        }
        case 4:
            pszSource = stFiles.missing.c_str();
            dwExpected = IFERR_FILE_NOT_FOUND;
            break;
        case 5:
            pszSource = stFiles.folder.c_str();
            dwExpected = IFERR_FAILED;  // the copy of a folder fails
            break;
        case 6:
            pszDestination = sameInCapitals.c_str();
            dwExpected = IFERR_INVALID_PARAM;
            break;
        default: {
            // Exactly one of the two paths is null or empty here, so each is tested with the other
            // one valid.
            const wchar_t* apszMissing[] = {NULL, L""};
            if (Below(2)) {
                pszSource = apszMissing[Below(2)];
            } else {
                pszDestination = apszMissing[Below(2)];
            }
            dwExpected = IFERR_INVALID_PARAM;
            break;
        }
    }

    DWORD dwStatus;
    DWORD* pdwStatus = PickStatus(&dwStatus);
    int nResult = m_pRun->stExports.pfnIFF02(pszSource, pszDestination, pdwStatus);
    CheckEncryption("zmrIFF02(" + Quote(pszSource) + ", " + Quote(pszDestination) + ")", nResult, pdwStatus, dwExpected,
                    destination, expectedBytes);
}

// The copy is compared only after a reported success; for an expected failure the result and the
// status code are all that is checked.
void CMixWorker::CheckEncryption(const std::string& call, int nResult, const DWORD* pdwStatus, DWORD dwExpected,
                                 const std::wstring& destination, const std::string& expectedBytes)
{
    std::string answer = call + " gave " + Answer(nResult, pdwStatus);
    if (dwExpected == IFERR_SUCCESS) {
        if (nResult != 1 || (pdwStatus != NULL && *pdwStatus != IFERR_SUCCESS)) {
            Fail(answer + ", not success");
        } else if (zedtest::ReadBytes(destination) != zedtest::StandInEncrypted(expectedBytes)) {
            Fail(answer + ", but the copy is not the agent's encryption of the source");
        }
    } else if (!FailedWith(nResult, pdwStatus, dwExpected)) {
        Fail(answer + ", not " + std::to_string(dwExpected));
    }
    // This is the fresh name from NewDestination, not the path passed to the export, so the case
    // that names the source as destination does not delete the source. If no copy was made, the
    // deletion just fails.
    DeleteFileW(destination.c_str());
}

// Thread and call number keep the names apart, as in t2_17.doc, so threads never write to the same
// copy. Workers of one run therefore need different thread numbers.
std::wstring CMixWorker::NewDestination() const
{
    return m_pRun->pFiles->outDir + L"\\t" + std::to_wstring(m_nThread) + L"_" + std::to_wstring(m_nCall) + L".doc";
}

void CMixWorker::CallIFF03()
{
    const SMixFiles& stFiles = *m_pRun->pFiles;
    const wchar_t* pszPath =
        Below(6) == 0 ? NULL : stFiles.markerPaths[Below(static_cast<unsigned>(stFiles.markerPaths.size()))].c_str();
    CMarkerTick clsTick = CMarkerTick::Pick(Below(1000000));
    DWORD dwStatus;
    DWORD* pdwStatus = PickStatus(&dwStatus);
    int nResult = m_pRun->stExports.pfnIFF03(clsTick.Tick(), pszPath, pdwStatus);
    // Judged right after the return: any delay here would only turn a certain verdict into
    // WINDOW_EITHER and weaken the check.
    CMarkerTick::EWindow nWindow = clsTick.Judge(GetTickCount());
    if (Succeeded(nResult, pdwStatus)) ++m_pRun->nMarkersOpened;

    bool bRight;
    // Expiry takes precedence over the path, so even a null path must give IFERR_EXPIRED outside
    // the window.
    if (nWindow == CMarkerTick::WINDOW_OUTSIDE) {
        bRight = FailedWith(nResult, pdwStatus, IFERR_EXPIRED);
    } else if (pszPath == NULL) {
        bRight = nWindow == CMarkerTick::WINDOW_INSIDE ? FailedWith(nResult, pdwStatus, IFERR_FAILED)
                                                       : FailedWith(nResult, pdwStatus, IFERR_FAILED, IFERR_EXPIRED);
    } else {
        // A valid path inside the window must succeed, even if another thread's marker is open
        // already; expiry is accepted only when the call took too long to tell.
        bRight = Succeeded(nResult, pdwStatus) ||
                 (nWindow == CMarkerTick::WINDOW_EITHER && FailedWith(nResult, pdwStatus, IFERR_EXPIRED));
    }
    if (!bRight) {
        Fail("zmrIFF03(tick " + std::to_string(GetTickCount() - clsTick.Tick()) + " ms ago, " + Quote(pszPath) +
             ") gave " + Answer(nResult, pdwStatus));
    }
}

void CMixWorker::CallIFF04()
{
    CMarkerTick clsTick = CMarkerTick::Pick(Below(1000000));
    DWORD dwStatus;
    DWORD* pdwStatus = PickStatus(&dwStatus);
    int nResult = m_pRun->stExports.pfnIFF04(clsTick.Tick(), pdwStatus);
    CMarkerTick::EWindow nWindow = clsTick.Judge(GetTickCount());
    if (Succeeded(nResult, pdwStatus)) ++m_pRun->nMarkersClosed;

    // Another thread may have opened or closed the marker just before: whether one is open
    // is not known here, only what each state allows.
    bool bRight = FailedWith(nResult, pdwStatus, IFERR_FAILED, IFERR_EXPIRED);
    // Inside the window expiry is no longer an acceptable answer, so this replaces the set above,
    // while the uncertain case below adds success to it. Outside the window the failures above
    // stand alone.
    if (nWindow == CMarkerTick::WINDOW_INSIDE)
        bRight = Succeeded(nResult, pdwStatus) || FailedWith(nResult, pdwStatus, IFERR_FAILED);
    if (nWindow == CMarkerTick::WINDOW_EITHER) bRight = bRight || Succeeded(nResult, pdwStatus);
    if (!bRight)
        Fail("zmrIFF04(tick " + std::to_string(GetTickCount() - clsTick.Tick()) + " ms ago) gave " +
             Answer(nResult, pdwStatus));
}

void CMixWorker::CallIFF05()
{
    const SMixFiles& stFiles = *m_pRun->pFiles;
    std::wstring destination = NewDestination();
    std::wstring sameInCapitals = Upper(stFiles.source);
    // Cuts missing.doc to missing.do, which does not exist either: IFERR_FILE_NOT_FOUND instead of
    // IFERR_NOT_TARGET shows that the extension passed.
    std::wstring prefixOfAnExtension = stFiles.missing.substr(0, stFiles.missing.size() - 1);  // ".do"
    std::wstring onlyAnExtension = L".doc";  // no folder and no base name
    const wchar_t* pszSource = stFiles.source.c_str();
    const wchar_t* pszDestination = destination.c_str();
    DWORD dwExpected = IFERR_SUCCESS;
    // Draws 0 to 2 keep the valid defaults and must succeed; draw 11 falls to the default branch.
    // Since success is expected only with the unchanged source, its bytes can be passed to
    // CheckEncryption in every case.
    switch (Below(12)) {
        case 0:
        case 1:
        case 2:
            break;
        case 3:
            pszSource = Below(2) ? stFiles.headers[Below(static_cast<unsigned>(stFiles.headers.size()))].c_str()
                                 : stFiles.plains.back().c_str();  // .bin, .pst
            dwExpected = IFERR_NOT_TARGET;
            break;
        case 4:
            pszSource = stFiles.missing.c_str();
            dwExpected = IFERR_FILE_NOT_FOUND;
            break;
        case 5:
            pszSource = prefixOfAnExtension.c_str();  // the start of a listed extension counts
            dwExpected = IFERR_FILE_NOT_FOUND;
            break;
        case 6:
            pszSource = stFiles.folder.c_str();
            dwExpected = IFERR_FAILED;
            break;
        case 7:
            pszDestination = sameInCapitals.c_str();
            dwExpected = IFERR_INVALID_PARAM;
            break;
        case 8:
            pszDestination = Below(2) ? NULL : L"";
            dwExpected = IFERR_INVALID_PARAM;
            break;
        case 9:
            // The name "out" has no dot, so the extension check must answer before the library
            // notices that this is a folder.
            pszSource = stFiles.outDir.c_str();
            dwExpected = IFERR_NO_EXTENSION;
            break;
        case 10:
            pszSource = onlyAnExtension.c_str();
            dwExpected = IFERR_NO_EXTENSION;
            break;
        default:
            // Unlike zmrIFF02, which must answer IFERR_INVALID_PARAM to a missing source, this
            // export must report a missing extension.
            pszSource = Below(2) ? NULL : L"";
            dwExpected = IFERR_NO_EXTENSION;
            break;
    }
    DWORD dwStatus;
    DWORD* pdwStatus = PickStatus(&dwStatus);
    int nResult = m_pRun->stExports.pfnIFF05(pszSource, pszDestination, pdwStatus);
    CheckEncryption("zmrIFF05(" + Quote(pszSource) + ", " + Quote(pszDestination) + ")", nResult, pdwStatus, dwExpected,
                    destination, stFiles.sourceBytes);
}

// Needs at least one worker, since the last one to finish sets the event that ends the wait.
// fnMeanwhile runs on the calling thread, at the same time as the workers.
void RunWorkers(std::vector<std::unique_ptr<CMixWorker>>& workers, long nCalls,
                const std::function<void()>& fnMeanwhile)
{
    std::atomic<size_t> nDone(0);
    CHandle hAllDone(CreateEventW(NULL, TRUE, FALSE, NULL));
    std::vector<std::thread> threads;
    for (std::unique_ptr<CMixWorker>& pWorker : workers) {
        // Copied out of the loop so that the thread holds its own worker's address and not a
        // reference to the loop variable.
        CMixWorker* pRaw = pWorker.get();
        threads.emplace_back([pRaw, nCalls, &nDone, &workers, &hAllDone] {
            for (long i = 0; i < nCalls; ++i) pRaw->CallOnce();
            // The atomic increment gives every thread a different count, so exactly one sees the
            // total and sets the event.
            if (++nDone == workers.size()) SetEvent(hAllDone.Get());
        });
    }
    while (WaitForSingleObject(hAllDone.Get(), 100) == WAIT_TIMEOUT) fnMeanwhile();
    // The threads use locals of this function by reference, so they must end before it returns.
    // Afterwards the workers' counts and failures can be read without a lock.
    for (std::thread& thread : threads) thread.join();
}

}  // namespace zedstress
