/*
 * Turns the gateway's waiting and paired devices, and its problems, into the texts and symbols
 * that the settings show. deviceRowText() picks the wording by the variant's alternative and
 * builds on the name, symbol and date helpers, some of which the add-device sheet also calls. The
 * functions taking a GatewayService read its present state and keep nothing, so callers must ask
 * again after it changes.
 */
#include "DeviceRow.h"

#include "GatewayService.h"

#include <QRegularExpression>

namespace nemba {

// Both texts were reported by the device, so each passes through sanitizedDeviceName() first; when
// that gives nothing for the name, the family is tried.
QString pendingDeviceName(const std::optional<DeviceDescriptor> &descriptor)
{
    if (!descriptor)
        return QStringLiteral("Device");
    if (const auto name = sanitizedDeviceName(descriptor->name))
        return *name;
    return sanitizedDeviceName(descriptor->family).value_or(QStringLiteral("Device"));
}

QString deviceSymbol(const std::optional<QString> &family)
{
    if (!family)
        return QStringLiteral("iphone");
    // Tested before the computer words, so a family naming both an iPad and one of them still gets
    // "ipad".
    if (family->contains(QLatin1String("ipad"), Qt::CaseInsensitive))
        return QStringLiteral("ipad");
    // Another computer pairing as a device.
    for (const QLatin1String word : {QLatin1String("computer"), QLatin1String("linux"), QLatin1String("mac")}) {
        if (family->contains(word, Qt::CaseInsensitive))
            return QStringLiteral("cpu");
    }
    return QStringLiteral("iphone");
}

namespace {

// The locale's long date without the weekday and with the month abbreviated:
// "MMM d, yyyy" in English, "d. MMM yyyy" in German.
QString abbreviatedDatePattern(const QLocale &locale)
{
    QString pattern = locale.dateFormat(QLocale::LongFormat);
    // Matches the four-letter weekday field with its punctuation and spaces: "dddd, MMMM d, yyyy"
    // becomes "MMMM d, yyyy", and the next step makes it "MMM d, yyyy". A single "d" for the day
    // is not touched.
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*"));
    pattern.remove(weekday);
    pattern.replace(QLatin1String("MMMM"), QLatin1String("MMM"));
    // Where a locale puts the weekday last, removing it leaves a space at the end.
    return pattern.trimmed();
}

} // namespace

QString pairedDateText(const std::optional<QDateTime> &pairedAt, const QLocale &locale)
{
    if (!pairedAt)
        return QStringLiteral("Paired earlier");
    // Converted to local time before the date is taken: 23:30 UTC on 4 March reads as 5 March two
    // hours further east.
    return QStringLiteral("Paired ") + locale.toString(pairedAt->toLocalTime().date(), abbreviatedDatePattern(locale));
}

DeviceRowText deviceRowText(const DeviceRowState &state, const QLocale &locale)
{
    if (const auto *pending = std::get_if<PendingDevice>(&state)) {
        const std::optional<QString> family = pending->descriptor ? std::optional(pending->descriptor->family) : std::nullopt;
        return {pendingDeviceName(pending->descriptor), QStringLiteral("Waiting for approval"), deviceSymbol(family)};
    }
    // PairedDevice is the only other alternative, so std::get finds it here.
    const auto &paired = std::get<PairedDevice>(state);
    const QString connection = paired.isConnected ? QStringLiteral("Connected") : QStringLiteral("Not connected");
    return {paired.phone.displayName(), pairedDateText(paired.phone.pairedAt, locale) + QStringLiteral(" \u2022 ") + connection,
            deviceSymbol(paired.phone.deviceFamily)};
}

QList<GatewayStatusRow> gatewayStatusRows(const GatewayService &service)
{
    QList<GatewayStatusRow> rows;
    for (const QString &warning : service.warningMessages())
        rows.append({warning, false});
    if (service.state() == GatewayServicing::State::failed)
        rows.append({service.stateText(), true});
    return rows;
}

// The same rows as maps, whose keys "text" and "isFailure" are what the interface reads.
QVariantList gatewayStatusRowValues(const GatewayService &service)
{
    QVariantList rows;
    for (const GatewayStatusRow &row : gatewayStatusRows(service))
        rows.append(QVariantMap{{QStringLiteral("text"), row.text}, {QStringLiteral("isFailure"), row.isFailure}});
    return rows;
}

std::optional<DeviceDescriptor> pendingDescriptor(const GatewayService &service, const QByteArray &nodeID)
{
    const auto found = service.pendingDevices().constFind(nodeID);
    if (found == service.pendingDevices().cend())
        return std::nullopt;
    // Returns a copy, which stays valid when the service's pending devices change.
    return *found;
}

bool isDeviceConnected(const GatewayService &service, const QByteArray &nodeID)
{
    // The checks stop at the first that fails, so run() is dereferenced only when it is there.
    return service.state() == GatewayServicing::State::running && service.isPaired(nodeID) && service.run()
        && service.run()->isConnected(nodeID);
}

} // namespace nemba
