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
    return known && !url.host().isEmpty() && url.port() != -1;
}

} // namespace nemba
