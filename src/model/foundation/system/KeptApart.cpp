/*
 * Runs text copies on one detached helper thread, started at the first non-empty request.
 * keptApart() hands that thread a job by pointer and blocks until it is done. Two mutexes split
 * the work: one queues the callers, the other guards the job pointer, which doubles as the state:
 * set means pending, null means finished.
 */
#include "KeptApart.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>

namespace nemba {

namespace {

// One thread that runs one job at a time for its callers, each of whom waits
// for their own.
class KeepingThread
{
public:
    // Never destroyed: a caller may be copying at exit.
    static KeepingThread *instance()
    {
        static KeepingThread *const thread = [] {
            auto *made = new KeepingThread;
            try {
                std::thread([made] { made->serve(); }).detach();
            } catch (const std::system_error &) {
                delete made;
                return static_cast<KeepingThread *>(nullptr);
            }
            return made;
        }();
        return thread;
    }

    // The job is passed by address, which is sound because run() returns only after serve() has
    // cleared the pointer. Holding m_callers throughout keeps a second caller from overwriting a
    // pending job.
    void run(const std::function<void()> &job)
    {
        const std::lock_guard caller(m_callers);
        std::unique_lock lock(m_mutex);
        m_job = &job;
        m_jobReady.notify_one();
        m_jobDone.wait(lock, [this] { return m_job == nullptr; });
    }

private:
    void serve()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_jobReady.wait(lock, [this] { return m_job != nullptr; });
            (*m_job)();
            m_job = nullptr;
            m_jobDone.notify_one();
        }
    }

    std::mutex m_callers;
    std::mutex m_mutex;
    std::condition_variable m_jobReady;
    std::condition_variable m_jobDone;
    const std::function<void()> *m_job = nullptr;
};

} // namespace

QString keptApart(const QString &text)
{
    if (text.isEmpty())
        return text;
    QString copy;
    // Building from pointer and length forces a deep copy; plain assignment would share the
    // caller's buffer.
    const auto makeCopy = [&copy, &text] { copy = QString(text.constData(), text.size()); };
    if (KeepingThread *thread = KeepingThread::instance())
        thread->run(makeCopy);
    else
        makeCopy();
    return copy;
}

} // namespace nemba
