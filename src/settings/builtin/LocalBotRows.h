#pragma once

#include "BackendConnectionStatus.h"
#include "GatewayAgent.h"

#include <QDBusConnection>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>

namespace nemba {

// The host and port of an address that names both; none otherwise.
[[nodiscard]] std::optional<std::pair<QString, int>> endpointHostAndPort(const QString &url);

// The dot beside one of this computer's bots: "none", "secondary" or "orange".
[[nodiscard]] QString localBotDot(BackendConnectionStatus::Kind status);

// The detail line of one of this computer's bots, by its status (notConfigured
// when the registry has none) and whether the registry has its configuration;
// a built-in bot that cannot run or answer shows why, a local agent that could
// not be reached the last line of its reason (its child's own sentence).
[[nodiscard]] QString localBotDetail(const GatewayAgent &agent, BackendConnectionStatus::Kind status,
                                     bool hasConfiguration, const QString &reason = QString());

// Shows a folder's item in the file manager: "ShowItems" of the desktop's
// file manager on `bus`, else the folder itself opened.
using FolderRevealer = std::function<void(const QString &path)>;
[[nodiscard]] FolderRevealer desktopFolderRevealer(std::function<void(const QUrl &)> openURL = {},
                                                   const QDBusConnection &bus = QDBusConnection::sessionBus());

} // namespace nemba
