/*
 * Checks the form of agent addresses and tells which agents are run as a child process.
 */
#include "GatewayAgent.h"

#include <QUrl>

namespace nemba {

bool GatewayAgent::isValidURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    const bool known = scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("ws")
                       || scheme == QLatin1String("wss");
    // QUrl fills in no default port: an https address without one gives -1 and is refused, even
    // where 443 is meant.
    return known && !url.host().isEmpty() && url.port() != -1;
}

std::optional<QString> GatewayAgent::transportLabel() const
{
    if (isBuiltIn())
        return std::nullopt;
    if (kind == QLatin1String("hermes"))
        return QStringLiteral("TUI");
    if (kind == QLatin1String("omp"))
        return QStringLiteral("RPC");
    return std::nullopt;
}

} // namespace nemba
