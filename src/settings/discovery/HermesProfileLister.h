#pragma once

#include "HermesLocation.h"
#include "HermesProfiles.h"

#include "foundation/time/Clock.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace nemba {

// Asks Hermes itself ("gateway list") which profiles a home has.
class LiveHermesProfileLister final : public HermesProfileListing
{
public:
    static constexpr Duration timeLimit = std::chrono::seconds(20);

    // `command.environment` is the application's environment: it finds the
    // program and gives the child its base variables.
    LiveHermesProfileLister(QString root, HermesCommand command, Duration limit = timeLimit);

    // None without a Hermes program, on any failure of the child, or when its
    // output has no "Gateways:" line.
    [[nodiscard]] std::optional<QStringList> profiles() const override;

    // The valid profile names of "gateway list" output, sorted; none without a "Gateways:" line.
    [[nodiscard]] static std::optional<QStringList> parseGatewayList(const QString &output);
    // The profile of one line: after a leading "✓" or "✗", up to an em dash,
    // without " (current)"; none when the line names no valid profile.
    [[nodiscard]] static std::optional<QString> profileName(const QString &gatewayLine);

private:
    QString m_root;
    HermesCommand m_command;
    Duration m_limit;
};

} // namespace nemba
