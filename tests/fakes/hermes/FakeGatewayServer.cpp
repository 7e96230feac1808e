/*
 * Runs a gateway inside one Qt event loop: start() takes the home's lock, opens a loopback
 * WebSocket server and a local control socket, then writes the state files. A client gets a ticket
 * from the control socket by repeating the instance id, and spends it in the WebSocket handshake.
 * Requests pass through receive() into the scenario, whose output returns through the callback set
 * in start() and leaves on m_current, the socket that last connected or spoke. A 50 ms timer
 * watches for SIGTERM, a vanished home and idleness, and ends in stop().
 */
#include "FakeGatewayServer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <atomic>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QString gatewayProtocol = QStringLiteral("hermes-gateway-v1");
const QByteArray ticketPrefix = "hermes-gateway-ticket.";

// Set in the signal handler and polled by tick(), because closing sockets or writing files is not
// allowed inside a signal handler.
std::atomic<bool> terminationAsked{false};

extern "C" void askTermination(int)
{
    terminationAsked = true;
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A file that cannot be opened is skipped silently, so stop() still runs through when the home
// folder is gone.
void writeFile(const QString &path, const QJsonObject &object)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(compact(object));
}

QJsonObject pidRecord(const QString &home, const char *kind)
{
    return {{QStringLiteral("pid"), QCoreApplication::applicationPid()},
            {QStringLiteral("kind"), QString::fromLatin1(kind)},
            {QStringLiteral("hermes_home"), home},
            {QStringLiteral("start_time"), QDateTime::currentSecsSinceEpoch()}};
}

// Takes the home's lock the way Hermes does: a flock on "gateway.lock" (0600)
// holding the holder's pid record. The descriptor stays open for good.
int claimLock(const QString &home, const char *kind)
{
    const QByteArray path = QFile::encodeName(QDir(home).filePath(QStringLiteral("gateway.lock")));
    // No O_TRUNC here: the lock is not held yet, and truncating would wipe the present holder's
    // record. O_CLOEXEC keeps a program started from this process from inheriting the descriptor
    // and holding the lock after the gateway has ended.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return -1;
    }
    const QByteArray record = compact(pidRecord(home, kind));
    // The old record is replaced only under the lock. A short write counts as failure, and closing
    // the descriptor gives the lock back.
    if (::ftruncate(fd, 0) != 0 || ::write(fd, record.constData(), size_t(record.size())) != record.size()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Resolves links, so two paths to one folder give the same home. canonicalFilePath() is empty for
// a path that does not exist, and then the path is kept as given.
QString canonicalHome(const QString &home)
{
    const QString canonical = QFileInfo(home).canonicalFilePath();
    return canonical.isEmpty() ? home : canonical;
}

} // namespace

bool claimHermesHome(const QString &home)
{
    return claimLock(canonicalHome(home), "hermes-tui") >= 0;
}

FakeGatewayServer::FakeGatewayServer(FakeScenario &scenario, FakeScenario::ActionHandler handler)
    : m_scenario(scenario)
    , m_handler(std::move(handler))
{
}

FakeGatewayServer::~FakeGatewayServer() = default;

std::optional<int> FakeGatewayServer::start()
{
    const QJsonObject options = m_scenario.scenario().value(QLatin1String("gateway")).toObject();
    // Checked before the lock is taken, so this exit leaves the home untouched.
    if (options.value(QLatin1String("unsupported")).toBool()) {
        std::fputs("hermes: error: unrecognized arguments: --idle-exit\n", stderr);
        return 2;
    }
    m_home = canonicalHome(m_scenario.home());
    m_idleMs = options.value(QLatin1String("idleMs")).toInteger(m_idleMs);
    m_lock = claimLock(m_home, "hermes-gateway");
    if (m_lock < 0) {
        std::fprintf(stderr, "Gateway runtime already owns profile %s\n", qPrintable(m_home));
        return 1;
    }

    m_server = new QWebSocketServer(QStringLiteral("fake-hermes"), QWebSocketServer::NonSecureMode, this);
    // Only the protocol's name can be negotiated. The ticket a client offers beside it is never
    // selected, so accept() reads it from the raw header.
    m_server->setSupportedSubprotocols({gatewayProtocol});
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        return 1;
    connect(m_server, &QWebSocketServer::newConnection, this, &FakeGatewayServer::accept);

    const QString socketPath = QDir(m_home).filePath(QStringLiteral("gateway.sock"));
    // A socket file left by a killed process would make listen() fail. With the lock already held,
    // it cannot belong to another gateway that respects the lock.
    QLocalServer::removeServer(socketPath);
    m_control = new QLocalServer(this);
    m_control->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_control->listen(socketPath))
        return 1;
    connect(m_control, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_control->nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { answerControl(socket); });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });

    // Written once both servers listen, so a reader that finds "running" can connect.
    writeFile(QDir(m_home).filePath(QStringLiteral("gateway.pid")), pidRecord(m_home, "hermes-gateway"));
    writeFile(QDir(m_home).filePath(QStringLiteral("gateway_state.json")),
              {{QStringLiteral("pid"), QCoreApplication::applicationPid()},
               {QStringLiteral("gateway_state"), QStringLiteral("running")},
               {QStringLiteral("served_profiles"),
                QJsonArray{QJsonObject{{QStringLiteral("home"), m_home}, {QStringLiteral("profile_id"), QStringLiteral("default")}}}}});

    // Output may come in pieces, so bytes collect until a newline and each full line becomes one
    // message. With {"a":1}, a newline and {"b" pending, the first object is sent and {"b" waits.
    // Lines completed while no socket is current are dropped.
    m_scenario.setOutput([this](const QByteArray &bytes) {
        m_pending += bytes;
        for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
            const QByteArray line = m_pending.left(end);
            m_pending.remove(0, end + 1);
            if (m_current && !line.isEmpty()) {
                m_current->sendTextMessage(QString::fromUtf8(line));
                m_current->flush();
            }
        }
    });
    // A later "ignoreTerminate" action replaces this handler, after which SIGTERM no longer sets
    // the flag.
    std::signal(SIGTERM, askTermination);
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &FakeGatewayServer::tick);
    m_timer->start(50);
    m_sinceActivity.start();
    m_scenario.log(QStringLiteral("gateway: %1 %2").arg(QCoreApplication::applicationPid()).arg(m_server->serverPort()));
    return std::nullopt;
}

void FakeGatewayServer::answerControl(QLocalSocket *socket)
{
    // readyRead can fire on part of a line; it fires again when more bytes arrive.
    if (!socket->canReadLine())
        return;
    // Malformed JSON gives an empty object, hence an empty verb and the "unknown verb" answer.
    const QJsonObject request = QJsonDocument::fromJson(socket->readLine()).object();
    const QString verb = request.value(QLatin1String("verb")).toString();
    const QString instance = QStringLiteral("fake-%1").arg(QCoreApplication::applicationPid());
    QJsonObject answer{{QStringLiteral("protocol"), 1}, {QStringLiteral("id"), request.value(QLatin1String("id"))}};
    if (verb == QLatin1String("identify")) {
        QJsonObject result{
            {QStringLiteral("runtime_protocol"), 1},
            {QStringLiteral("state"), QStringLiteral("ready")},
            {QStringLiteral("instance_id"), instance},
            {QStringLiteral("authority_epoch"), 1},
            {QStringLiteral("api_origin"), QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort())},
            {QStringLiteral("supervisor"), QStringLiteral("none")},
            {QStringLiteral("capabilities"), QJsonArray{QStringLiteral("session-authority-v1")}},
            {QStringLiteral("served_profiles"),
             QJsonArray{QJsonObject{{QStringLiteral("home"), m_home}, {QStringLiteral("profile_id"), QStringLiteral("default")}}}},
            {QStringLiteral("pid"), QCoreApplication::applicationPid()},
        };
        // The overlay changes only this answer. If it replaces "instance_id", a client repeating
        // that value gets "identity mismatch", since "session-ticket" compares with the real one.
        const QJsonObject laid = m_scenario.scenario().value(QLatin1String("gateway")).toObject().value(QLatin1String("identify")).toObject();
        for (auto it = laid.begin(); it != laid.end(); ++it)
            result.insert(it.key(), it.value());
        answer.insert(QStringLiteral("ok"), true);
        answer.insert(QStringLiteral("result"), result);
    } else if (verb == QLatin1String("session-ticket")) {
        const QJsonObject params = request.value(QLatin1String("params")).toObject();
        if (params.value(QLatin1String("profile_id")) != QJsonValue(QStringLiteral("default"))
            || params.value(QLatin1String("instance_id")) != QJsonValue(instance)) {
            answer.insert(QStringLiteral("ok"), false);
            answer.insert(QStringLiteral("error"), QStringLiteral("identity mismatch"));
        } else {
            // The counter keeps tickets distinct and the random part makes them hard to guess; the
            // third one starts with "t3x". Letters and digits alone fit in a comma-separated
            // header.
            const QString ticket = QStringLiteral("t%1x%2").arg(++m_ticketCount).arg(QRandomGenerator::global()->generate64(), 0, 16);
            m_tickets.insert(ticket);
            m_scenario.log(QStringLiteral("ticket: %1").arg(m_ticketCount));
            answer.insert(QStringLiteral("ok"), true);
            answer.insert(QStringLiteral("result"),
                          QJsonObject{{QStringLiteral("ticket"), ticket},
                                      {QStringLiteral("profile_id"), QStringLiteral("default")},
                                      {QStringLiteral("instance_id"), instance},
                                      {QStringLiteral("runtime_protocol"), 1}});
        }
    } else {
        answer.insert(QStringLiteral("ok"), false);
        answer.insert(QStringLiteral("error"), QStringLiteral("unknown verb: %1").arg(verb));
    }
    socket->write(compact(answer) + '\n');
    socket->flush();
    // Bytes still waiting are written before the connection closes, so each connection carries one
    // request and one answer.
    socket->disconnectFromServer();
}

void FakeGatewayServer::accept()
{
    while (QWebSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(this);
        // The ticket rides as a subprotocol of its own beside the protocol's name; each is good once.
        QString ticket;
        // For "hermes-gateway-v1, hermes-gateway-ticket.t1xab" this yields "t1xab"; trimming drops
        // the space after the comma.
        for (const QByteArray &offered : socket->request().rawHeader("Sec-WebSocket-Protocol").split(',')) {
            if (offered.trimmed().startsWith(ticketPrefix))
                ticket = QString::fromUtf8(offered.trimmed().mid(ticketPrefix.size()));
        }
        // remove() both checks and spends the ticket. The protocol is tested first, so a client
        // without it does not use its ticket up. A missing ticket is an empty string, which is
        // never in the set.
        if (socket->subprotocol() != gatewayProtocol || !m_tickets.remove(ticket)) {
            m_scenario.log(QStringLiteral("connection refused: ") + (ticket.isEmpty() ? QStringLiteral("no ticket") : QStringLiteral("bad ticket")));
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("ticket"));
            continue;
        }
        m_sinceActivity.restart();
        m_sockets.append(socket);
        m_scenario.log(QStringLiteral("connection: %1").arg(++m_connectionCount));
        connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString &message) { receive(socket, message); });
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            m_sockets.removeOne(socket);
            // Cleared before the socket is deleted, or the output callback would write to a
            // dangling pointer.
            if (m_current == socket)
                m_current = nullptr;
            socket->deleteLater();
        });
        // Must precede the greeting below, which goes out through m_current. A new connection thus
        // takes the output over until another socket sends a request.
        m_current = socket;
        if (m_scenario.scenario().contains(QLatin1String("start")))
            m_scenario.runStart(m_handler);
        else
            m_scenario.writeLine(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                             {QStringLiteral("method"), QStringLiteral("event")},
                                             {QStringLiteral("params"), QJsonObject{{QStringLiteral("type"), QStringLiteral("gateway.ready")}}}});
    }
}

void FakeGatewayServer::receive(QWebSocket *socket, const QString &message)
{
    m_sinceActivity.restart();
    m_current = socket;
    m_scenario.receive(message.toUtf8(), m_handler);
    // An answer that took its time (a paced stream) counts as activity too.
    m_sinceActivity.restart();
    // Tested after the scenario has handled the message, so its answer is sent before the sockets
    // close.
    if (m_scenario.exitCode())
        stop(QStringLiteral("exit"));
}

// At most one reason applies per tick, SIGTERM first. An action that blocks the event loop also
// delays these checks.
void FakeGatewayServer::tick()
{
    if (terminationAsked)
        stop(QStringLiteral("terminated"));
    else if (!QFileInfo(m_home).isDir())
        stop(QStringLiteral("home gone"));
    else if (m_sinceActivity.elapsed() > m_idleMs)
        stop(QStringLiteral("idle exit"));
}

void FakeGatewayServer::stop(const QString &why)
{
    // Stopped first so that no further tick can call stop() again.
    m_timer->stop();
    m_scenario.log(QStringLiteral("gateway: ") + why);
    for (QWebSocket *socket : std::as_const(m_sockets)) {
        socket->close(QWebSocketProtocol::CloseCodeGoingAway);
        socket->flush();
    }
    m_control->close();
    // The lock is not released here but when the process ends, so a successor that waits for it
    // cannot have its own files removed by these lines.
    QFile::remove(QDir(m_home).filePath(QStringLiteral("gateway.sock")));
    QFile::remove(QDir(m_home).filePath(QStringLiteral("gateway.pid")));
    writeFile(QDir(m_home).filePath(QStringLiteral("gateway_state.json")),
              {{QStringLiteral("pid"), QCoreApplication::applicationPid()},
               {QStringLiteral("gateway_state"), QStringLiteral("stopped")},
               {QStringLiteral("exit_reason"), why}});
    // Idle exit, SIGTERM and a vanished home give 0 unless the scenario has set an exit code.
    QCoreApplication::exit(m_scenario.exitCode().value_or(0));
}
