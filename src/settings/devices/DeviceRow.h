#pragma once

#include "DeviceDescriptor.h"
#include "PairedPhone.h"

#include <QList>
#include <QLocale>
#include <QString>
#include <QVariantList>

#include <optional>
#include <variant>

namespace nemba {

class GatewayService;

// A device as a row shows it: a request that waits for approval, with what
// the device reported, or a paired device and whether it is connected now.
struct PendingDevice
{
    std::optional<DeviceDescriptor> descriptor;
};

struct PairedDevice
{
    PairedPhone phone;
    bool isConnected = false;
};

using DeviceRowState = std::variant<PendingDevice, PairedDevice>;

// What a device row shows.
struct DeviceRowText
{
    QString title;
    QString subtitle;
    // "ipad" or "iphone".
    QString symbol;

    friend bool operator==(const DeviceRowText &, const DeviceRowText &) = default;
};

[[nodiscard]] DeviceRowText deviceRowText(const DeviceRowState &state, const QLocale &locale = QLocale());

// The name of a waiting device: its reported name, else its family, else "Device".
[[nodiscard]] QString pendingDeviceName(const std::optional<DeviceDescriptor> &descriptor);
// "ipad" when the family names one, in any case; "cpu" when it names a
// computer ("computer", "Linux", "Mac"); "iphone" otherwise.
[[nodiscard]] QString deviceSymbol(const std::optional<QString> &family);
// "Paired earlier", or "Paired " and the local date with an abbreviated month, no time.
[[nodiscard]] QString pairedDateText(const std::optional<QDateTime> &pairedAt, const QLocale &locale = QLocale());

// One problem of the gateway above its devices: a warning, or its failure.
struct GatewayStatusRow
{
    QString text;
    bool isFailure = false;

    friend bool operator==(const GatewayStatusRow &, const GatewayStatusRow &) = default;
};

// The active warnings in case order, then the failure when the gateway failed.
[[nodiscard]] QList<GatewayStatusRow> gatewayStatusRows(const GatewayService &service);

[[nodiscard]] QVariantList gatewayStatusRowValues(const GatewayService &service);

// What a waiting device reported with its request, if anything.
[[nodiscard]] std::optional<DeviceDescriptor> pendingDescriptor(const GatewayService &service, const QByteArray &nodeID);

// Running, paired, and the current run holds an admitted connection from it.
[[nodiscard]] bool isDeviceConnected(const GatewayService &service, const QByteArray &nodeID);

} // namespace nemba
