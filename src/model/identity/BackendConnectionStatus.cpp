/*
 * Derives the reason, the kind names and equality of a connection status; one text field holds
 * either a model or a reason, so the kind decides how it is read.
 */
#include "BackendConnectionStatus.h"

#include "foundation/text/Text.h"

namespace nemba {

std::optional<QString> BackendConnectionStatus::reason() const
{
    if (m_kind == Kind::offline || m_kind == Kind::unavailable)
        return nonBlank(m_text);
    return std::nullopt;
}

QString BackendConnectionStatus::kindName(Kind kind)
{
    switch (kind) {
    case Kind::connected:
        return QStringLiteral("connected");
    case Kind::offline:
        return QStringLiteral("offline");
    case Kind::unavailable:
        return QStringLiteral("unavailable");
    case Kind::notConfigured:
        return QStringLiteral("notConfigured");
    case Kind::connecting:
        return QStringLiteral("connecting");
    }
    // No default case above, so compilers can warn when a new kind has no name.
    Q_UNREACHABLE();
    return QString();
}

bool operator==(const BackendConnectionStatus &a, const BackendConnectionStatus &b)
{
    return a.m_kind == b.m_kind && canonicallyEqual(a.m_text, b.m_text);
}

} // namespace nemba
