// The call lock: zmrIFF01 from many threads at once, and an export held back while the
// lock is taken elsewhere.
#include "interface/CallLock.h"
#include "support/TestEnv.h"
#include "zeded4ed.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace zedtest;

namespace {

class CallLockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AttachLibraryOnce();
        ResetDeRuz();
        std::wstring dir = ScratchDir(L"calllock");
        m_header = dir + L"\\protected.doc";
        m_plain = dir + L"\\plain.doc";
        WriteBytes(m_header, "<## ZEMRA DRM FILE - VER1.00 ##>" + std::string(32, 'p'));
        WriteBytes(m_plain, std::string(64, 'p'));
    }
    void TearDown() override { ResetDeRuz(); }

    std::wstring m_header, m_plain;
};

TEST_F(CallLockTest, ConcurrentCallsAllAnswerRightAndTheLockAdmitsOneThreadAtATime)
{
    const int THREADS = 16, CALLS = 200;
    std::atomic<int> nWrong(0), nOverlaps(0), nInside(0);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < CALLS; ++i) {
                bool bHeader = (i + t) % 2 == 0;
                if (zmrIFF01((bHeader ? m_header : m_plain).c_str()) != (bHeader ? 1 : 0)) ++nWrong;
                CCallLockScope lock;
                if (++nInside != 1) ++nOverlaps;
                SwitchToThread();  // give another thread the chance to get in, if it could
                --nInside;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(0, nWrong.load());
    EXPECT_EQ(0, nOverlaps.load());
}

TEST_F(CallLockTest, ExportWaitsWhileTheLockIsHeld)
{
    const int THREADS = 8;
    std::atomic<int> nStarted(0), nReturned(0), nRight(0);
    std::vector<std::thread> threads;
    {
        CCallLockScope lock;
        for (int t = 0; t < THREADS; ++t) {
            threads.emplace_back([&] {
                ++nStarted;
                int nResult = zmrIFF01(m_header.c_str());
                ++nReturned;
                if (nResult == 1) ++nRight;
            });
        }
        while (nStarted.load() < THREADS) Sleep(1);
        Sleep(200);  // a call that got past the lock would have returned by now; none may
        EXPECT_EQ(0, nReturned.load());
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(THREADS, nReturned.load());
    EXPECT_EQ(THREADS, nRight.load());
}

}  // namespace
