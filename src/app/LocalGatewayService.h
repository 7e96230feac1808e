#pragma once

#include "AgentBackendFactory.h"
#include "GatewayAgent.h"
#include "GatewaySide.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <future>
#include <memory>

namespace nemba {

class GatewayAgentStore;
class NembaResponsesService;

// The gateway service until paired devices are served: it keeps this
// computer's one Responses service for the local chat side, retires an
// agent's back end when the roster drops or edits it, and serves no device.
//
// The Responses service reads its shared files when made: that happens on a
// worker, begun here, so the first frame never waits for the disk.
class LocalGatewayService final : public GatewayServicing
{
    Q_OBJECT

public:
    LocalGatewayService(GatewayAgentStore &roster, QString inboxFolder, LaunchResolver resolver,
                        AgentBackendFactory::Context context, QObject *parent = nullptr);
    ~LocalGatewayService() override;

    // Watches the roster.
    void start() override;
    void handleWake() override {}

    [[nodiscard]] State state() const override { return State::idle; }
    [[nodiscard]] bool hasPendingPairingRequest() const override { return false; }
    [[nodiscard]] int pairedDeviceCount() const override { return 0; }
    [[nodiscard]] bool hasConnectedDevice() const override { return false; }
    [[nodiscard]] QStringList warningMessages() const override { return {}; }

    // No device to tell.
    void notifyTurnCompletion(const QString &, const QString &, const QString &, const QString &, const QString &,
                              bool) override
    {
    }
    [[nodiscard]] std::shared_ptr<ResponsesTransportHandle> localResponsesTransport(const QString &agentID) override;
    void setBackendChangeHook(BackendChangeHook hook) override;

    // Waits for the worker that makes it the first time.
    [[nodiscard]] NembaResponsesService &responses();

private:
    void rosterChanged();

    QPointer<GatewayAgentStore> m_roster;
    std::future<NembaResponsesService *> m_making;
    NembaResponsesService *m_responses = nullptr;
    // Installed in the Responses service once it is there.
    std::function<QCoro::Task<>(QString)> m_changeHook;
    QList<GatewayAgent> m_watched;
    bool m_watching = false;
};

} // namespace nemba
