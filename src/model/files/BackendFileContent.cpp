/*
 * Builds each case of a content value and hands its payload back only while the kind matches. The
 * factories fill just the member that belongs to their kind; the others keep their defaults, which
 * the defaulted equality relies on because it compares every member.
 */
#include "BackendFileContent.h"

namespace nemba {

BackendFileContent BackendFileContent::deferred(BackendFileHandle handle)
{
    BackendFileContent content(Kind::deferred);
    content.m_handle = std::move(handle);
    return content;
}

BackendFileContent BackendFileContent::inline_(QByteArray data)
{
    BackendFileContent content(Kind::inline_);
    content.m_data = std::move(data);
    return content;
}

BackendFileContent BackendFileContent::remote(QUrl url)
{
    BackendFileContent content(Kind::remote);
    content.m_url = std::move(url);
    return content;
}

std::optional<BackendFileHandle> BackendFileContent::handle() const
{
    return m_kind == Kind::deferred ? std::optional(m_handle) : std::nullopt;
}

std::optional<QByteArray> BackendFileContent::data() const
{
    return m_kind == Kind::inline_ ? std::optional(m_data) : std::nullopt;
}

std::optional<QUrl> BackendFileContent::url() const
{
    return m_kind == Kind::remote ? std::optional(m_url) : std::nullopt;
}

size_t qHash(const BackendFileContent &content, size_t seed)
{
    // The kind goes into the seed first, so the unavailable case, which has no payload, still
    // affects the hash. Each dereference below relies on the accessor holding a value for its own
    // kind.
    seed = ::qHash(int(content.kind()), seed);
    switch (content.kind()) {
    case BackendFileContent::Kind::deferred:
        return qHash(*content.handle(), seed);
    case BackendFileContent::Kind::inline_:
        return qHash(*content.data(), seed);
    case BackendFileContent::Kind::remote:
        return qHash(*content.url(), seed);
    case BackendFileContent::Kind::unavailable:
        break;
    }
    return seed;
}

} // namespace nemba
