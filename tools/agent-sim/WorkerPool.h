// A small pool of threads that run posted jobs in their order; the destructor lets the
// jobs that have started finish, drops the others and joins the threads.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CWorkerPool {
public:
    explicit CWorkerPool(unsigned cThreads);
    ~CWorkerPool();
    CWorkerPool(const CWorkerPool&) = delete;
    CWorkerPool& operator=(const CWorkerPool&) = delete;

    void Post(std::function<void()> fnJob);

private:
    void Run();

    std::mutex m_lock;
    std::condition_variable m_cvJobs;
    std::deque<std::function<void()>> m_jobs;
    bool m_bEnding = false;
    std::vector<std::thread> m_threads;
};
