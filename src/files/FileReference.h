#pragma once

#include "BackendFile.h"
#include "FileRepresentation.h"
#include "FileSource.h"
#include "foundation/data/Json.h"

#include <QSizeF>
#include <QString>
#include <QUrl>

#include <optional>

namespace nemba {

// How a chat refers to one file: what it is and where its bytes can be had,
// never the bytes themselves. Identified by `id`.
//
// JSON: "id", "kind", "mimeType", "source" always, "name" and "pixelSize"
// ([width, height]) when present. An older form with "fileName" or "remoteURL"
// instead of "source" is still read, never written.
struct FileReference
{
    enum class Kind {
        image,
        file,
    };

    QString id;
    Kind kind = Kind::file;
    // As received, not normalised.
    QString mimeType;
    std::optional<QString> name;
    FileSource source = FileSource::unavailable();
    // In pixels, when known.
    std::optional<QSizeF> pixelSize;

    // The older form's source: a file name wins over a URL; neither is unavailable.
    [[nodiscard]] static FileReference fromOlderForm(QString id, Kind kind, QString mimeType,
                                                     std::optional<QString> name,
                                                     const std::optional<QUrl> &remoteURL,
                                                     const std::optional<QString> &fileName,
                                                     std::optional<QSizeF> pixelSize);

    [[nodiscard]] bool isImage() const { return kind == Kind::image; }
    [[nodiscard]] bool isUnavailable() const { return source.kind() == FileSource::Kind::unavailable; }
    [[nodiscard]] std::optional<QString> fileName() const { return source.fileName(); }
    [[nodiscard]] std::optional<QUrl> remoteURL() const { return source.url(); }
    [[nodiscard]] std::optional<DeferredFileLocator> backendLocator() const { return source.locator(); }

    // Bots that serve files offer a smaller preview of a raster image; every
    // other file is loaded as it is. The SVG test is exact and case-sensitive.
    [[nodiscard]] FileRepresentation displayRepresentation() const;
    // Whether the views load and show the preview rather than the whole file.
    [[nodiscard]] bool prefersPreview() const { return displayRepresentation() == FileRepresentation::preview; }
    // A "video/" type (any case), or a generic type with a movie extension in the name.
    [[nodiscard]] bool isVideo() const;
    // The reference as a bot file record; none for local and unavailable files.
    [[nodiscard]] std::optional<BackendFile> backendFile() const;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static FileReference fromJson(const JsonNode &node);

    friend bool operator==(const FileReference &a, const FileReference &b);
};

template<>
struct EnumTable<FileReference::Kind>
{
    static constexpr std::string_view name = "Kind";
    static constexpr std::array entries{
        EnumEntry<FileReference::Kind>{FileReference::Kind::image, "image"},
        EnumEntry<FileReference::Kind>{FileReference::Kind::file, "file"},
    };
};

[[nodiscard]] size_t qHash(const FileReference &reference, size_t seed = 0);

} // namespace nemba
