#pragma once

#include "GatewaySide.h"

#include <QMap>
#include <QString>

#include <functional>

namespace nemba {

class CronJobOriginStore;
class HermesLaunchStore;

// The Hermes launch records as the gateway side reads and prunes them.
class HermesLaunchRecords final : public LaunchRecordStore
{
public:
    using Environment = std::function<QMap<QString, QString>()>;

    // `environment` is the application's own, read at each launch.
    explicit HermesLaunchRecords(HermesLaunchStore &store, Environment environment = {});

    [[nodiscard]] QStringList agentIDs() const override;
    void remove(const QString &agentID) override;
    // Checks the interpreter and the home and installs Nemba's skill there:
    // blocking file work, so call it off the UI thread.
    [[nodiscard]] std::optional<BackendProcessTarget> processTarget(const QString &agentID) const override;

private:
    HermesLaunchStore &m_store;
    Environment m_environment;
};

// The cron-job origins of every Hermes bot, as the gateway side prunes them.
class CronOriginRecords final : public CronOriginStore
{
public:
    explicit CronOriginRecords(CronJobOriginStore &store);

    [[nodiscard]] QStringList botIDs() const override;
    void remove(const QString &botID) override;

private:
    CronJobOriginStore &m_store;
};

} // namespace nemba
