#pragma once

#include "BackendFileContent.h"

#include <QString>

#include <optional>

namespace nemba {

// A file or picture of a turn: streamed as media, listed in a history, cached in
// the conversation turns. Identified by `id`.
struct BackendFile
{
    enum class Kind {
        image, // shown as a picture
        file,  // shown as a file
    };

    // As the back end reports it.
    QString id;
    Kind kind = Kind::file;
    QString mimeType;
    BackendFileContent content = BackendFileContent::unavailable();
    // A display file name, when the back end has one.
    std::optional<QString> name;

    // Inline content when bytes are given (even with a URL too), else remote
    // content when a URL is given, else unavailable.
    [[nodiscard]] static BackendFile fromBytesOrURL(QString id, Kind kind, QString mimeType,
                                                    const std::optional<QUrl> &url,
                                                    const std::optional<QByteArray> &data,
                                                    std::optional<QString> name = std::nullopt);

    // The id of a file that arrives without one: "<base>:file:<index>".
    [[nodiscard]] static QString fallbackID(const QString &base, qint64 index);

    [[nodiscard]] std::optional<QByteArray> inlineData() const { return content.data(); }
    [[nodiscard]] std::optional<QUrl> remoteURL() const { return content.url(); }
    [[nodiscard]] bool isUnavailable() const { return content.kind() == BackendFileContent::Kind::unavailable; }
    // Deferred behind a handle with no text at all, which no back end can load.
    [[nodiscard]] bool hasEmptyHandle() const;

    friend bool operator==(const BackendFile &a, const BackendFile &b);
};

template<>
struct EnumTable<BackendFile::Kind>
{
    static constexpr std::string_view name = "Kind";
    static constexpr std::array entries{
        EnumEntry<BackendFile::Kind>{BackendFile::Kind::image, "image"},
        EnumEntry<BackendFile::Kind>{BackendFile::Kind::file, "file"},
    };
};

[[nodiscard]] size_t qHash(BackendFile::Kind kind, size_t seed = 0);
[[nodiscard]] size_t qHash(const BackendFile &file, size_t seed = 0);

} // namespace nemba
