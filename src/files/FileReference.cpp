/*
 * Reads, writes, compares and hashes the record of a file in a chat, and derives from it how the
 * file is shown. Decoding takes either JSON form and ends in one in-memory shape, so the other
 * methods look only at the source. The video test and the display choice work from kind, type,
 * name and source, without opening the file. Equality and hashing cover the same fields and have
 * to stay in step.
 */
#include "FileReference.h"

#include "RecordHasher.h"
#include "foundation/text/Text.h"

#include <QMimeDatabase>

namespace nemba {

namespace {

const QString kIDKey = QStringLiteral("id");
const QString kKindKey = QStringLiteral("kind");
const QString kMimeTypeKey = QStringLiteral("mimeType");
const QString kNameKey = QStringLiteral("name");
const QString kSourceKey = QStringLiteral("source");
const QString kPixelSizeKey = QStringLiteral("pixelSize");
const QString kRemoteURLKey = QStringLiteral("remoteURL");
const QString kFileNameKey = QStringLiteral("fileName");

// Two numbers, width then height; further elements are ignored.
QSizeF decodePixelSize(const JsonNode &node)
{
    const QJsonArray array = node.array();
    double sides[2] = {};
    // The element's node is made before the bounds test so that the error can name its path: [640]
    // fails at element 1, while [640, 480, 2] gives 640 by 480.
    for (qsizetype i = 0; i < 2; ++i) {
        const JsonNode element = node.element(array, i);
        if (i >= array.size())
            throw DecodingError::valueNotFound(element.path(), QStringLiteral("Double"));
        sides[i] = element.decode<double>();
    }
    return {sides[0], sides[1]};
}

bool samePixelSize(const std::optional<QSizeF> &a, const std::optional<QSizeF> &b)
{
    // Exact comparison: QSizeF's own operator is fuzzy.
    if (a.has_value() != b.has_value())
        return false;
    // Both or neither hold a value here, so testing one is enough before both are read.
    return !a || (a->width() == b->width() && a->height() == b->height());
}

// The extension of the last path component; none for a leading dot only.
QString pathExtension(const QString &name)
{
    // "clip.mp4" gives mp4 and "a.b/clip" gives none, since only the part after the last slash
    // counts; ".mp4" gives none because its dot sits at index 0.
    const QString component = name.section(u'/', -1);
    const qsizetype dot = component.lastIndexOf(u'.');
    return dot > 0 ? component.sliced(dot + 1) : QString();
}

} // namespace

FileReference FileReference::fromOlderForm(QString id, Kind kind, QString mimeType, std::optional<QString> name,
                                            const std::optional<QUrl> &remoteURL,
                                            const std::optional<QString> &fileName, std::optional<QSizeF> pixelSize)
{
    FileSource source = fileName    ? FileSource::local(*fileName)
                        : remoteURL ? FileSource::remote(*remoteURL)
                                    : FileSource::unavailable();
    return {std::move(id), kind, std::move(mimeType), std::move(name), std::move(source), pixelSize};
}

FileRepresentation FileReference::displayRepresentation() const
{
    const bool previewed = kind == Kind::image && mimeType != QLatin1String("image/svg+xml")
                        && source.kind() == FileSource::Kind::backend;
    return previewed ? FileRepresentation::preview : FileRepresentation::original;
}

bool FileReference::isVideo() const
{
    if (kind == Kind::image)
        return false;
    const QString type = mimeType.toLower();
    if (type.startsWith(QLatin1String("video/")))
        return true;
    // A specific type settles the matter; only an empty or generic one lets the name decide, so
    // text/plain named "clip.mp4" is no video.
    if (!type.isEmpty() && type != QLatin1String("application/octet-stream")
        && type != QLatin1String("binary/octet-stream"))
        return false;
    if (!name)
        return false;
    const QString extension = pathExtension(*name);
    if (extension.isEmpty())
        return false;
    // The fixed stem leaves the extension as the only thing to match, and MatchExtension goes by
    // the name without reading a file.
    const QMimeType found = QMimeDatabase().mimeTypeForFile(QStringLiteral("file.") + extension,
                                                            QMimeDatabase::MatchExtension);
    return found.name().startsWith(QLatin1String("video/"));
}

std::optional<BackendFile> FileReference::backendFile() const
{
    // Only a starting value: the two cases that reach the end replace it, the other two return.
    BackendFileContent content = BackendFileContent::unavailable();
    switch (source.kind()) {
    case FileSource::Kind::backend:
        // The bot and session of the locator do not travel along, only the handle.
        content = BackendFileContent::deferred(source.locator()->handle);
        break;
    case FileSource::Kind::remote:
        content = BackendFileContent::remote(*source.url());
        break;
    case FileSource::Kind::local:
    case FileSource::Kind::unavailable:
        return std::nullopt;
    }
    return BackendFile{id, kind == Kind::image ? BackendFile::Kind::image : BackendFile::Kind::file, mimeType,
                       std::move(content), name};
}

QJsonObject FileReference::toJson() const
{
    JsonWriter writer;
    writer.set(kIDKey, id).set(kKindKey, kind).set(kMimeTypeKey, mimeType).setOptional(kNameKey, name)
        .set(kSourceKey, source);
    if (pixelSize)
        writer.setRaw(kPixelSizeKey, QJsonArray{toJsonValue(pixelSize->width(), {kPixelSizeKey}),
                                                toJsonValue(pixelSize->height(), {kPixelSizeKey})});
    return writer.object();
}

FileReference FileReference::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    QString id = object.required<QString>(kIDKey);
    const Kind kind = object.required<Kind>(kKindKey);
    QString mimeType = object.required<QString>(kMimeTypeKey);
    std::optional<QString> name = object.optional<QString>(kNameKey);
    std::optional<QSizeF> pixelSize;
    if (object.hasValue(kPixelSizeKey))
        pixelSize = decodePixelSize(object.node(kPixelSizeKey));
    // A decoded source ends the matter, so the older keys are looked at only without one. With
    // neither of them present the file becomes unavailable rather than a decoding error.
    if (auto source = object.optional<FileSource>(kSourceKey))
        return {std::move(id), kind, std::move(mimeType), std::move(name), *std::move(source), pixelSize};
    const auto remoteURL = object.optional<QUrl>(kRemoteURLKey);
    const auto fileName = object.optional<QString>(kFileNameKey);
    return fromOlderForm(std::move(id), kind, std::move(mimeType), std::move(name), remoteURL, fileName, pixelSize);
}

bool operator==(const FileReference &a, const FileReference &b)
{
    return canonicallyEqual(a.id, b.id) && a.kind == b.kind && canonicallyEqual(a.mimeType, b.mimeType)
        && canonicallyEqual(a.name, b.name) && a.source == b.source && samePixelSize(a.pixelSize, b.pixelSize);
}

size_t qHash(const FileReference &reference, size_t seed)
{
    RecordHasher hasher(seed);
    hasher.add(reference.id).add(reference.kind).add(reference.mimeType).add(reference.name).add(reference.source);
    // The presence flag goes in first, so that a missing size and a given one feed the hasher
    // differently.
    hasher.add(reference.pixelSize.has_value());
    if (reference.pixelSize)
        hasher.add(reference.pixelSize->width()).add(reference.pixelSize->height());
    return hasher.value();
}

} // namespace nemba
