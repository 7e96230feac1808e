#pragma once

#include "FileReference.h"
#include "FileRepository.h"
#include "TestSupport.h"

#include <QString>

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
