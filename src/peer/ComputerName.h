#pragma once

#include <QDBusConnection>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace nemba {

// This computer's name as its configuration gives it: the pretty host name
// that systemd-hostnamed serves on the system bus, else the machine's host
// name; none when neither has text. Asks over D-Bus without blocking.
[[nodiscard]] QCoro::Task<std::optional<QString>> configuredComputerName(QDBusConnection bus = QDBusConnection::systemBus());

} // namespace nemba
