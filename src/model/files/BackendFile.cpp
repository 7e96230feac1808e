/*
 * Builds file records from what a back end supplies, and defines their equality and hash over the
 * same five fields.
 */
#include "BackendFile.h"

#include "RecordHasher.h"
#include "foundation/text/Text.h"

namespace nemba {

BackendFile BackendFile::fromBytesOrURL(QString id, Kind kind, QString mimeType, const std::optional<QUrl> &url,
                                        const std::optional<QByteArray> &data, std::optional<QString> name)
{
    // Presence decides, not size: an engaged but empty byte array still gives inline content and
    // hides the URL.
    BackendFileContent content = data  ? BackendFileContent::inline_(*data)
                                 : url ? BackendFileContent::remote(*url)
                                       : BackendFileContent::unavailable();
    return {std::move(id), kind, std::move(mimeType), std::move(content), std::move(name)};
}

QString BackendFile::fallbackID(const QString &base, qint64 index)
{
    // Base "m1" and index 2 give "m1:file:2", so files sharing a base need distinct indexes.
    return base + QStringLiteral(":file:") + QString::number(index);
}

bool BackendFile::hasEmptyHandle() const
{
    // Only deferred content has a handle, so the other kinds answer false here.
    const auto handle = content.handle();
    return handle && handle->rawValue.isEmpty();
}

bool operator==(const BackendFile &a, const BackendFile &b)
{
    return canonicallyEqual(a.id, b.id) && a.kind == b.kind && canonicallyEqual(a.mimeType, b.mimeType)
        && a.content == b.content && canonicallyEqual(a.name, b.name);
}

size_t qHash(BackendFile::Kind kind, size_t seed)
{
    return qHash(rawValue(kind), seed);
}

size_t qHash(const BackendFile &file, size_t seed)
{
    return RecordHasher(seed)
        .add(file.id)
        .add(rawValue(file.kind))
        .add(file.mimeType)
        .add(file.content)
        .add(file.name)
        .value();
}

} // namespace nemba
