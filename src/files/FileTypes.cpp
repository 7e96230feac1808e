/*
 * Translates between MIME types and file-name extensions, in two independent ways: a fixed table
 * gives the extension, while Qt's MIME database gives the type. The two directions are not
 * inverses, so a type turned into an extension and back may come out different. Both answer with a
 * generic fallback instead of failing.
 */
#include "FileTypes.h"

#include <QHash>
#include <QMimeDatabase>

namespace nemba {

QString fileExtensionForMimeType(const QString &mimeType)
{
    // Built once, on the first call, and only read afterwards, so later calls from any thread need
    // no lock. Keys must be written in lower case, because the lookup lower-cases its argument and
    // an entry with a capital would never be found.
    static const QHash<QString, QString> extensions{
        {QStringLiteral("image/png"), QStringLiteral("png")},
        {QStringLiteral("image/jpeg"), QStringLiteral("jpg")},
        {QStringLiteral("image/gif"), QStringLiteral("gif")},
        {QStringLiteral("image/webp"), QStringLiteral("webp")},
        {QStringLiteral("image/heic"), QStringLiteral("heic")},
        {QStringLiteral("image/heif"), QStringLiteral("heif")},
        {QStringLiteral("image/avif"), QStringLiteral("avif")},
        {QStringLiteral("image/bmp"), QStringLiteral("bmp")},
        {QStringLiteral("image/tiff"), QStringLiteral("tiff")},
        {QStringLiteral("image/x-icon"), QStringLiteral("ico")},
        {QStringLiteral("image/svg+xml"), QStringLiteral("svg")},
        {QStringLiteral("audio/mpeg"), QStringLiteral("mp3")},
        {QStringLiteral("audio/mp4"), QStringLiteral("m4a")},
        {QStringLiteral("audio/wav"), QStringLiteral("wav")},
        {QStringLiteral("audio/aac"), QStringLiteral("aac")},
        {QStringLiteral("audio/ogg"), QStringLiteral("ogg")},
        {QStringLiteral("audio/opus"), QStringLiteral("opus")},
        {QStringLiteral("audio/flac"), QStringLiteral("flac")},
        {QStringLiteral("video/mp4"), QStringLiteral("mp4")},
        {QStringLiteral("video/x-m4v"), QStringLiteral("m4v")},
        {QStringLiteral("video/quicktime"), QStringLiteral("mov")},
        {QStringLiteral("video/webm"), QStringLiteral("webm")},
        {QStringLiteral("application/pdf"), QStringLiteral("pdf")},
        {QStringLiteral("application/zip"), QStringLiteral("zip")},
        {QStringLiteral("application/gzip"), QStringLiteral("gz")},
        {QStringLiteral("application/x-tar"), QStringLiteral("tar")},
        {QStringLiteral("application/x-7z-compressed"), QStringLiteral("7z")},
        {QStringLiteral("application/vnd.rar"), QStringLiteral("rar")},
        {QStringLiteral("application/msword"), QStringLiteral("doc")},
        {QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document"),
         QStringLiteral("docx")},
        {QStringLiteral("application/vnd.ms-excel"), QStringLiteral("xls")},
        {QStringLiteral("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"), QStringLiteral("xlsx")},
        {QStringLiteral("application/vnd.ms-powerpoint"), QStringLiteral("ppt")},
        {QStringLiteral("application/vnd.openxmlformats-officedocument.presentationml.presentation"),
         QStringLiteral("pptx")},
        {QStringLiteral("text/plain"), QStringLiteral("txt")},
        {QStringLiteral("text/markdown"), QStringLiteral("md")},
        {QStringLiteral("text/csv"), QStringLiteral("csv")},
        {QStringLiteral("application/json"), QStringLiteral("json")},
        {QStringLiteral("application/yaml"), QStringLiteral("yaml")},
    };
    // "IMAGE/PNG" becomes "image/png" and gives "png". "text/plain; charset=utf-8" is not a key as
    // a whole and gives "bin", as does an empty string, so callers strip parameters first if they
    // want "txt".
    return extensions.value(mimeType.toLower(), QStringLiteral("bin"));
}

// The result depends on the MIME database of the machine, so the same extension can give different
// types on different systems.
QString mimeTypeForFileExtension(const QString &extension)
{
    const QString fallback = QStringLiteral("application/octet-stream");
    // Without this, the name looked up would be "file.", which has no extension to match.
    if (extension.isEmpty())
        return fallback;
    // The database matches whole file names, so a made-up one is passed: "pdf" is looked up as
    // "file.pdf", and "tar.gz" as "file.tar.gz". MatchExtension keeps the lookup to the name; no
    // such file has to exist and none is opened.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QStringLiteral("file.") + extension,
                                                           QMimeDatabase::MatchExtension);
    // The database answers an unknown extension with its default type, not an invalid one, so both
    // are tested.
    return type.isValid() && !type.isDefault() ? type.name() : fallback;
}

} // namespace nemba
