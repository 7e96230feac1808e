#pragma once

#include "FakeScenario.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

class QLocalServer;
class QLocalSocket;
class QTimer;
class QWebSocket;
class QWebSocketServer;

// The fake Hermes as a running gateway that owns its home, as today's Hermes
// runs one: it holds "gateway.lock" (a pid record in it) and writes
// "gateway.pid" and "gateway_state.json"; it answers "identify" and
// "session-ticket" on the private control socket "gateway.sock"; it serves
// the scenario's methods over the WebSocket "/api/ws" on a free loopback
// port, to a client offering "hermes-gateway-v1" and a ticket it minted; it
// ends itself once idle, or on SIGTERM, taking its socket and pid file with it.
//
// The scenario's "gateway" object tunes it:
//   "idleMs": n           ends after n ms without a request (600 s when absent)
//   "identify": {...}     members laid over its "identify" answer
//   "unsupported": true   it is a Hermes without such a gateway: exits 2 at once
// Log lines beside the scenario's own: "gateway: <pid> <port>", "ticket: <n>",
// "connection: <n>" (and "connection refused: <why>"), "gateway: idle exit".
class FakeGatewayServer : public QObject
{
public:
    explicit FakeGatewayServer(FakeScenario &scenario, FakeScenario::ActionHandler handler);
    ~FakeGatewayServer() override;

    // Claims the home and starts serving; the exit code when it cannot.
    [[nodiscard]] std::optional<int> start();

private:
    void answerControl(QLocalSocket *socket);
    void accept();
    void receive(QWebSocket *socket, const QString &message);
    void tick();
    void stop(const QString &why);

    FakeScenario &m_scenario;
    FakeScenario::ActionHandler m_handler;
    QString m_home;
    int m_lock = -1;
    QLocalServer *m_control = nullptr;
    QWebSocketServer *m_server = nullptr;
    QTimer *m_timer = nullptr;
    QList<QWebSocket *> m_sockets;
    // The socket whose request is being answered; output goes there.
    QWebSocket *m_current = nullptr;
    QByteArray m_pending;
    QSet<QString> m_tickets;
    qint64 m_ticketCount = 0;
    qint64 m_connectionCount = 0;
    qint64 m_idleMs = 600'000;
    QElapsedTimer m_sinceActivity;
};

// Claims the home's "gateway.lock" for a standalone gateway over standard
// streams, as today's entry does before it serves: false when another holds it.
// The lock is kept until the process ends.
[[nodiscard]] bool claimHermesHome(const QString &home);
