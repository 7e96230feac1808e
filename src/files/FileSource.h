#pragma once

#include "DeferredFileLocator.h"
#include "foundation/data/Json.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace nemba {

// Where the bytes of a file shown in a chat can be had. JSON: one key per case,
// {"backend": {"_0": locator}}, {"remote": {"_0": "<url>"}},
// {"local": {"fileName": "<name>"}} or {"unavailable": {}}.
class FileSource
{
public:
    // In declaration order; hashing uses the position.
    enum class Kind {
        backend,     // held by a bot, fetched through the bot's file operation
        remote,      // at a URL, downloaded
        local,       // in this application's media folder under a file name
        unavailable, // nowhere to be had
    };

    [[nodiscard]] static FileSource backend(DeferredFileLocator locator);
    [[nodiscard]] static FileSource remote(QUrl url);
    [[nodiscard]] static FileSource local(QString fileName);
    [[nodiscard]] static FileSource unavailable() { return FileSource(Kind::unavailable); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The payload of the matching case; none for the other cases.
    [[nodiscard]] std::optional<DeferredFileLocator> locator() const;
    [[nodiscard]] std::optional<QUrl> url() const;
    [[nodiscard]] std::optional<QString> fileName() const;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static FileSource fromJson(const JsonNode &node);

    friend bool operator==(const FileSource &a, const FileSource &b);

private:
    explicit FileSource(Kind kind)
        : m_kind(kind)
    {
    }

    Kind m_kind;
    // Only the member of the current case is ever set.
    DeferredFileLocator m_locator;
    QUrl m_url;
    QString m_fileName;
};

[[nodiscard]] size_t qHash(const FileSource &source, size_t seed = 0);

} // namespace nemba
