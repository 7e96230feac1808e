#pragma once

#include "BackendFileHandle.h"

#include <QByteArray>
#include <QUrl>

#include <optional>

namespace nemba {

// Where a file's bytes are.
class BackendFileContent
{
public:
    // In declaration order; hashing uses the position.
    enum class Kind {
        deferred,    // with the back end, fetched on demand with the handle
        inline_,     // carried in the record ("inline" is taken by the language)
        remote,      // at a URL
        unavailable, // nowhere to be had
    };

    [[nodiscard]] static BackendFileContent deferred(BackendFileHandle handle);
    [[nodiscard]] static BackendFileContent inline_(QByteArray data);
    [[nodiscard]] static BackendFileContent remote(QUrl url);
    [[nodiscard]] static BackendFileContent unavailable() { return BackendFileContent(Kind::unavailable); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The payload of the matching case; none for the other cases.
    [[nodiscard]] std::optional<BackendFileHandle> handle() const;
    [[nodiscard]] std::optional<QByteArray> data() const;
    [[nodiscard]] std::optional<QUrl> url() const;

    friend bool operator==(const BackendFileContent &, const BackendFileContent &) = default;

private:
    explicit BackendFileContent(Kind kind)
        : m_kind(kind)
    {
    }

    Kind m_kind;
    // Only the member of the current case is ever set.
    BackendFileHandle m_handle;
    QByteArray m_data;
    QUrl m_url;
};

[[nodiscard]] size_t qHash(const BackendFileContent &content, size_t seed = 0);

} // namespace nemba
