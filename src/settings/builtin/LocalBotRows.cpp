/*
 * Turns the state of this computer's bots into what a settings row shows, a dot and a detail line,
 * and builds the function that shows a folder in the file manager. The two text functions keep no
 * state: the caller passes the agent, status and reason anew, and built-in bots take a separate
 * path from local agents. The folder function tries the desktop's file manager over D-Bus first
 * and opens the folder when that fails, without blocking the caller.
 */
#include "LocalBotRows.h"

#include "ConnectionStatusText.h"
#include "foundation/text/Text.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace nemba {

std::optional<std::pair<QString, int>> endpointHostAndPort(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    if (!parsed.isValid() || parsed.host().isEmpty() || parsed.port() < 0)
        return std::nullopt;
    return std::pair(parsed.host(), parsed.port());
}

QString localBotDot(BackendConnectionStatus::Kind status)
{
    switch (status) {
    case BackendConnectionStatus::Kind::connected:
        return QStringLiteral("none");
    case BackendConnectionStatus::Kind::notConfigured:
        return QStringLiteral("secondary");
    case BackendConnectionStatus::Kind::connecting:
    case BackendConnectionStatus::Kind::offline:
    case BackendConnectionStatus::Kind::unavailable:
        return QStringLiteral("orange");
    }
    // Reached only by a value that none of the cases above names.
    return QStringLiteral("secondary");
}

namespace {

// The last line of a local agent's failure: its child's own sentence when it
// printed one before it exited ("omp exited (code 1).\n<sentence>"), without
// the gateway's "nemba:<code>: " in front.
QString localBotFailureLine(const QString &reason)
{
    // The pattern is anchored, so only a prefix at the very start of the text goes.
    // "nemba:some_code: omp exited (code 1).\nNo model set" first loses "nemba:some_code: ", then
    // the backward walk returns "No model set". With one line, that line is the result; with only
    // blank ones it is empty.
    QString text = reason;
    static const QRegularExpression codePrefix(QStringLiteral("^nemba:[a-z_]+: "));
    text.remove(codePrefix);
    const QStringList lines = text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (!isBlank(*line))
            return line->trimmed();
    }
    return {};
}

} // namespace

QString localBotDetail(const GatewayAgent &agent, BackendConnectionStatus::Kind status, bool hasConfiguration,
                       const QString &reason)
{
    using K = BackendConnectionStatus::Kind;
    if (agent.isBuiltIn()) {
        // Tested before the empty address below, so a bot that cannot run shows its reason even
        // when it has no address, instead of appearing to start forever.
        if (status == K::unavailable && !reason.trimmed().isEmpty())
            return reason;
        if (agent.url.isEmpty())
            return QStringLiteral("Starting\u2026");
        if (status == K::connected)
            return QStringLiteral("Connected");
        if (status == K::connecting)
            return QStringLiteral("Connecting\u2026");
        // A helper that runs while its bot cannot answer (its provider away, its
        // model missing) says why.
        if (const QString failure = status == K::offline ? localBotFailureLine(reason) : QString(); !failure.isEmpty())
            return failure;
        // Also the answer for an unavailable bot with a blank reason and for an offline one whose
        // reason has no usable line.
        return QStringLiteral("Not connected");
    }
    // Folds the status into the three states the shared text knows: anything neither connected nor
    // connecting, notConfigured included, counts as failed.
    const auto state = [status] {
        if (status == K::connected)
            return ConnectionTextState::connected;
        return status == K::connecting ? ConnectionTextState::connecting : ConnectionTextState::failed;
    }();
    // An agent with a transport label is described by it, and its address is not shown. The reason
    // is added only in the failed state, so an old one does not linger beside "connected".
    if (const std::optional<QString> label = agent.transportLabel()) {
        const QString failure = state == ConnectionTextState::failed ? localBotFailureLine(reason) : QString();
        if (!failure.isEmpty())
            return connectionStatusText(label, state) + QStringLiteral(": ") + failure;
        return connectionStatusText(label, state);
    }
    // The address stays as written when it has no explicit host and port.
    QString endpoint = agent.url;
    if (const auto hostAndPort = endpointHostAndPort(agent.url)) {
        const QString &host = hostAndPort->first;
        // Brackets keep an IPv6 host apart from its port: "::1" and 8080 become "[::1]:8080".
        endpoint = (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host)
                   + QLatin1Char(':') + QString::number(hostAndPort->second);
    }
    if (const std::optional<QString> vendor = nonBlank(agent.vendorAgentID))
        endpoint += QStringLiteral(" \u00B7 ") + *vendor;
    // Must come before the general text, which would report notConfigured as a failed connection.
    if (hasConfiguration && status == K::notConfigured)
        return QStringLiteral("Needs an API key \u00B7 ") + endpoint;
    return connectionStatusText(endpoint, state);
}

FolderRevealer desktopFolderRevealer(std::function<void(const QUrl &)> openURL, const QDBusConnection &bus)
{
    if (!openURL)
        openURL = [](const QUrl &url) { QDesktopServices::openUrl(url); };
    // The callback and the bus are captured by value, so the returned function does not depend on
    // the caller's arguments staying alive.
    return [openURL, bus](const QString &path) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        // ShowItems takes a list of URIs and a startup id, so the path travels as a
        // percent-encoded file URL in a list of one.
        call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
        // Asked without waiting: when no file manager answers, the folder opens instead.
        if (!bus.isConnected()) {
            openURL(QUrl::fromLocalFile(path));
            return;
        }
        // The watcher has no parent. It lives until its reply or error arrives and then deletes
        // itself.
        auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call));
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                         [openURL, path](QDBusPendingCallWatcher *finished) {
                             if (finished->isError())
                                 openURL(QUrl::fromLocalFile(path));
                             // Deferred, because the watcher is still emitting its signal here.
                             finished->deleteLater();
                         });
    };
}

} // namespace nemba
