#pragma once

#include "FileReference.h"
#include "FileRepository.h"
#include "TestSupport.h"

#include <QEventLoop>
#include <QString>
#include <QTimer>

#include <functional>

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

// Runs the event loop until `done` holds (true) or `limit` passed (false).
inline bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return done();
}

// Both folders empty and both size tables forgotten.
inline void resetFileRepository()
{
    runSync(FileRepository::sweep({}));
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
