// The random mix of export calls that the stress runs make. Each export has a share: it
// picks inputs, makes one call and checks the answer against what the library allows for
// those inputs. The same mix runs through the built DLL (host processes) and through the
// core linked into the test (the call lock probe).
#pragma once

#include "ZedDllBinding.h"

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace zedstress {

// The five exports, wherever they come from.
struct SExports {
    PFN_ZMRIFF01 pfnIFF01 = NULL;
    PFN_ZMRIFF02 pfnIFF02 = NULL;
    PFN_ZMRIFF03 pfnIFF03 = NULL;
    PFN_ZMRIFF04 pfnIFF04 = NULL;
    PFN_ZMRIFF05 pfnIFF05 = NULL;
};
SExports ExportsOf(const CZedDll& clsDll);

// The files of a mix, in one scratch folder. Markers name files of their own, which no
// other call names: a file-in-use event of any other file that already exists when a call
// creates it means that two calls were inside the library at once.
struct SMixFiles {
    std::vector<std::wstring> headers;  // each begins with a known DRM header
    std::vector<std::wstring> plains;   // readable, without a header that counts
    std::wstring missing;
    std::wstring folder;
    std::wstring source;  // a plain file to encrypt
    std::string sourceBytes;
    std::wstring outDir;  // where the copies go
    std::vector<std::wstring> markerPaths;
};
SMixFiles PrepareMixFiles(const std::wstring& dir);

// The ADE policy that the agent stand-in of a mix writes, and the extension list that the
// library makes of it: only these extensions, upper-cased, are targets of zmrIFF05.
extern const wchar_t MIX_POLICY_TEXT[];
extern const wchar_t MIX_ADE_LIST[];

// The markers' files begin their names with this; no other file of a mix does.
extern const wchar_t MARKER_FILE_PREFIX[];

// What every thread of one run shares.
struct SMixRun {
    SExports stExports;
    const SMixFiles* pFiles = NULL;
    std::atomic<long> nMarkersOpened{0};
    std::atomic<long> nMarkersClosed{0};
};

// A tick for the marker calls, taken now: fresh (inside the 3000 ms window), old, or ahead
// of the tick count (both outside); and where the library must have found it, given the
// moment the call returned, since a call may wait long for the call lock.
class CMarkerTick {
public:
    enum EWindow { WINDOW_INSIDE, WINDOW_OUTSIDE, WINDOW_EITHER };

    // nRandom: any random number; it picks the kind and the distance.
    static CMarkerTick Pick(unsigned nRandom);
    DWORD Tick() const { return m_dwTick; }
    EWindow Judge(DWORD dwReturnedAt) const;

private:
    enum EKind { TICK_FRESH, TICK_OLD, TICK_AHEAD };
    EKind m_nKind = TICK_FRESH;
    DWORD m_dwTakenAt = 0;
    DWORD m_dwTick = 0;
};

// Closes the marker whatever state it is in, and checks that none is open then: an
// expired zmrIFF03 closes it and opens none. Empty, or what went wrong.
std::string ClearMarker(const SExports& stExports);

class CMixWorker {
public:
    CMixWorker(SMixRun* pRun, unsigned nSeed, unsigned nThread);

    // One call of a share picked by weight.
    void CallOnce();

    struct SShareCount {
        const char* pszExport;
        long nCalls;
    };
    std::vector<SShareCount> Counts() const;
    long FailureCount() const { return m_nFailures; }
    // The first failures, each with its seed, thread, call number, inputs and answer.
    const std::vector<std::string>& Failures() const { return m_failures; }

    // Each export's share: one call, with inputs of its choosing, and its answer checked.
    void CallIFF01();
    void CallIFF02();
    void CallIFF03();
    void CallIFF04();
    void CallIFF05();

private:
    DWORD* PickStatus(DWORD* pdwStatus);
    // Checks the answer of zmrIFF02 or zmrIFF05 against dwExpected; for a success also the
    // copy, which must be the agent's encryption of expectedBytes. Deletes the copy.
    void CheckEncryption(const std::string& call, int nResult, const DWORD* pdwStatus, DWORD dwExpected,
                         const std::wstring& destination, const std::string& expectedBytes);
    std::wstring NewDestination() const;
    unsigned Below(unsigned n) { return static_cast<unsigned>(m_rng() % n); }
    void Fail(const std::string& text);

    SMixRun* m_pRun;
    unsigned m_nSeed;
    unsigned m_nThread;
    std::mt19937 m_rng;
    long m_nCall = 0;
    long m_nFailures = 0;
    std::vector<long> m_nCallsOfShare;
    std::vector<std::string> m_failures;
};

// Every worker makes nCalls calls on a thread of its own; fnMeanwhile runs every 100 ms
// until all are done (the stand-in's output must be read while it serves).
void RunWorkers(
    std::vector<std::unique_ptr<CMixWorker>>& workers, long nCalls, const std::function<void()>& fnMeanwhile = [] {});

}  // namespace zedstress
