#include "WorkerPool.h"

CWorkerPool::CWorkerPool(unsigned cThreads)
{
    for (unsigned i = 0; i < cThreads; ++i) m_threads.emplace_back([this] { Run(); });
}

CWorkerPool::~CWorkerPool()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bEnding = true;
        m_jobs.clear();
    }
    m_cvJobs.notify_all();
    for (std::thread& thread : m_threads) thread.join();
}

void CWorkerPool::Post(std::function<void()> fnJob)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_jobs.push_back(std::move(fnJob));
    }
    m_cvJobs.notify_one();
}

void CWorkerPool::Run()
{
    for (;;) {
        std::function<void()> fnJob;
        {
            std::unique_lock<std::mutex> guard(m_lock);
            m_cvJobs.wait(guard, [this] { return m_bEnding || !m_jobs.empty(); });
            if (m_bEnding) return;
            fnJob = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        fnJob();
    }
}
