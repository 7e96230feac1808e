#pragma once

#include "FileReference.h"
#include "FileRepository.h"
#include "TestSupport.h"

#include <QSemaphore>
#include <QString>
#include <QThreadPool>

#include <exception>
#include <memory>

namespace nemba::test {

[[nodiscard]] inline DeferredFileLocator locatorOf(const QString &backend, const QString &session, const QString &handle)
{
    return DeferredFileLocator{BackendID{backend}, session, BackendFileHandle{handle}};
}

[[nodiscard]] inline FileReference referenceOf(const QString &id, FileSource source,
                                               const QString &mimeType = QStringLiteral("image/png"),
                                               FileReference::Kind kind = FileReference::Kind::image)
{
    return FileReference{id, kind, mimeType, std::nullopt, std::move(source), std::nullopt};
}

[[nodiscard]] inline QString cachePath(const FileReference &reference, FileRepresentation representation)
{
    return FileRepository::cacheFolder() + QLatin1Char('/') + FileRepository::cacheFileName(reference, representation);
}

[[nodiscard]] inline QString mediaPathOf(const QString &name)
{
    return FileRepository::mediaFolder() + QLatin1Char('/') + name;
}

// Both folders empty and both size tables forgotten; also what earlier tests
// wrote, which a sweep keeps until it has seen it in use.
inline void resetFileRepository()
{
    FileRepository::removeUnlistedFiles(FileRepository::mediaFolder(), {});
    FileRepository::removeUnlistedFiles(FileRepository::cacheFolder(), {});
    runSync(FileRepository::sweep({}));
}

// Keeps every thread of Qt's global pool busy until released: work handed to
// the pool waits, as it would on a disk that does not answer.
class HeldThreadPool
{
public:
    HeldThreadPool()
        : m_threads(QThreadPool::globalInstance()->maxThreadCount())
    {
        for (int i = 0; i < m_threads; ++i) {
            QThreadPool::globalInstance()->start([this] {
                m_started.release();
                m_gate.acquire();
            });
        }
        m_started.acquire(m_threads);
    }
    ~HeldThreadPool() { release(); }
    HeldThreadPool(const HeldThreadPool &) = delete;
    HeldThreadPool &operator=(const HeldThreadPool &) = delete;

    // Lets the held threads go and waits until the pool has run what waited.
    void release()
    {
        if (m_released)
            return;
        m_released = true;
        m_gate.release(m_threads);
        QThreadPool::globalInstance()->waitForDone();
    }

private:
    int m_threads;
    bool m_released = false;
    QSemaphore m_started;
    QSemaphore m_gate;
};

// Whether a task run in the background has ended, and its error.
struct Outcome
{
    bool ended = false;
    std::exception_ptr error;
};

namespace detail {
template<typename T>
QCoro::Task<> keepOutcome(QCoro::Task<T> task, std::shared_ptr<Outcome> outcome)
{
    try {
        co_await std::move(task);
    } catch (...) {
        outcome->error = std::current_exception();
    }
    outcome->ended = true;
}
} // namespace detail

template<typename T>
std::shared_ptr<Outcome> watch(QCoro::Task<T> task)
{
    auto outcome = std::make_shared<Outcome>();
    detail::keepOutcome<T>(std::move(task), outcome);
    return outcome;
}

} // namespace nemba::test

namespace nemba::test {

// Counts the emissions of one signal.
class SignalCounter
{
public:
    template<typename Object, typename Signal>
    SignalCounter(Object *object, Signal signal)
    {
        m_connection = QObject::connect(object, signal, object, [this] { ++count; });
    }
    ~SignalCounter() { QObject::disconnect(m_connection); }
    SignalCounter(const SignalCounter &) = delete;
    SignalCounter &operator=(const SignalCounter &) = delete;

    int count = 0;

private:
    QMetaObject::Connection m_connection;
};

} // namespace nemba::test
