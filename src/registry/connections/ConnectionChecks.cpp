#include "ConnectionChecks.h"

#include "GatewayRejection.h"
#include "GatewayVersionError.h"

#include "BackendLocation.h"

#include <QUrl>

namespace nemba {

QString computerOfflineText(const std::exception &error)
{
    if (const auto *version = dynamic_cast<const GatewayVersionError *>(&error))
        return version->description();
    if (const auto *rejection = dynamic_cast<const GatewayRejection *>(&error)) {
        switch (rejection->status()) {
        case GatewayAdmissionStatus::pendingApproval:
            return QStringLiteral("Approve this connection on your computer\u2026");
        case GatewayAdmissionStatus::notPaired:
            return QStringLiteral("This device is no longer paired. Scan a new pairing code from that computer to connect again.");
        case GatewayAdmissionStatus::admitted:
            break;
        }
    }
    return QStringLiteral("Not connected. It may be off, or unreachable right now.");
}

QString computerOfflineText(std::exception_ptr error)
{
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return computerOfflineText(e);
    } catch (...) {
    }
    return computerOfflineText(std::exception());
}

QSet<ConnectionTarget> currentTargets(const QList<PairedComputer> &pairedComputers,
                                      const QList<BackendConfiguration> &configurations)
{
    QSet<ConnectionTarget> targets;
    targets.reserve(pairedComputers.size() + configurations.size());
    for (const PairedComputer &computer : pairedComputers)
        targets.insert(ConnectionTarget::computer(computer.id));
    for (const BackendConfiguration &configuration : configurations)
        targets.insert(ConnectionTarget::agent(configuration.id));
    return targets;
}

bool dependsOnNetwork(const BackendConfiguration &configuration)
{
    if (const auto *managed = configuration.location.asManaged())
        return managed->computerID != localComputerID;
    const auto *direct = configuration.location.asDirect();
    const QUrl url(direct->endpoint, QUrl::StrictMode);
    if (!url.isValid())
        return true;
    const QString host = url.host(QUrl::FullyEncoded).toLower();
    if (host.isEmpty())
        return true;
    return host != QLatin1String("127.0.0.1") && host != QLatin1String("localhost") && host != QLatin1String("::1");
}

} // namespace nemba
