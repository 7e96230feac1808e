/*
 * Turns a configured endpoint text into a direct target: makeTarget runs the text through
 * validatedEndpoint, parses the trimmed result again and hands the URL, or none, to targetFor.
 */
#include "DirectRoute.h"

#include "BackendError.h"
#include "foundation/text/Text.h"

#include <QUrl>

namespace nemba {

namespace {

QCoro::Task<BackendTarget> targetFor(std::optional<QUrl> url)
{
    // The throw sits in a coroutine, so an invalid endpoint surfaces when the task is awaited, not
    // when makeTarget is called.
    if (!url)
        throw BackendError::invalidEndpoint();
    co_return BackendTarget::direct(*url);
}

std::optional<QUrl> parsedURL(const QString &text)
{
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

} // namespace

std::optional<QString> DirectRoute::validatedEndpoint(const QString &endpoint)
{
    const QString trimmed = endpoint.trimmed();
    const auto url = parsedURL(trimmed);
    if (!url || url->scheme().toLower() != QStringLiteral("https") || isBlank(url->host()))
        return std::nullopt;
    return trimmed;
}

QCoro::Task<BackendTarget> DirectRoute::makeTarget() const
{
    const auto endpoint = validatedEndpoint(m_url);
    return targetFor(endpoint ? parsedURL(*endpoint) : std::nullopt);
}

QString DirectRoute::unreachableMessage() const
{
    return QStringLiteral("Could not reach the bot.");
}

} // namespace nemba
