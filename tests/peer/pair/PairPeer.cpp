// Two Nemba processes that pair over the peer transport, each driven by lines
// on stdin and reporting on stdout, one line per event.
//
//   nemba_pair_peer gateway
//     A gateway over a scratch folder and an in-memory keychain with one
//     agent, "writer" ("Writer"), whose first turn streams "Hello " and
//     "there" and whose second streams "Working" and then waits to be stopped.
//     Prints "code <pairing code>" once it serves, "log <line>" for every log
//     line, "agent send <text>" and "agent stopped" as its agent sees them.
//     Commands: "approve" (every waiting device; prints "approved <count>"),
//     "quit".
//
//   nemba_pair_peer device
//     A registry with in-memory defaults and credentials over the live
//     computer transport. Prints "computer <status> <sentence>" as the
//     computer's status changes and "bot <id> <computer id> <name>" for each
//     bot it learns of. Commands: "add <code>" (prints "added <computer id>"
//     or "failed <sentence>"), "turn <bot id> <text>" (prints "delta <text>"
//     per delta, then "result <text>", "stopped" or "failed <sentence>"),
//     "stop", "remove" (prints "removed"), "quit".
//
// Both bind on 127.0.0.1 unless NEMBA_PAIR_ANY_ADDRESS is set: then on every
// address, so that a ticket lists the addresses of the process's network
// namespace (for runs across two of them). With NEMBA_PAIR_KEYCHAIN naming a
// file, the gateway keeps its keyring items there, so that a restarted
// gateway has the same key, port and paired devices. NEMBA_PAIR_LINK_IDLE_MS
// shortens how long a silent link is kept.

#include "EndpointBuilder.h"
#include "GatewayService.h"
#include "KeychainPairingStorage.h"
#include "ScriptedBackend.h"
#include "OneAgentGateway.h"
#include "TestDevice.h"
#include "fakes/TestKeychain.h"

#include "BackendRegistry.h"
#include "ConnectionManager.h"
#include "InMemoryCredentialStore.h"
#include "OvriComputerTransport.h"
#include "PairingCode.h"
#include "SecretKey.h"
#include "UnreachableComputerTransport.h"
#include "backend/ResponsesBackendFactory.h"

#include "foundation/async/CancellationToken.h"
#include "foundation/system/Log.h"
#include "foundation/system/NembaError.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <cstdio>
#include <iostream>
#include <thread>
#include <vector>

namespace {

using namespace nemba;

QMutex outputLock;

void say(const QString &line)
{
    QMutexLocker lock(&outputLock);
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

QString sentence(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const NembaError &e) {
        return e.description();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("unknown error");
}

// Hands each stdin line to `handle` on the main thread, then "quit" at the end of input.
void readCommands(QCoreApplication &app, std::function<void(const QString &)> handle)
{
    std::thread([&app, handle = std::move(handle)] {
        std::string line;
        while (std::getline(std::cin, line)) {
            const QString text = QString::fromStdString(line).trimmed();
            QMetaObject::invokeMethod(&app, [handle, text] { handle(text); }, Qt::QueuedConnection);
        }
        QMetaObject::invokeMethod(&app, [handle] { handle(QStringLiteral("quit")); }, Qt::QueuedConnection);
    }).detach();
}

void tune(ovri::EndpointOptions &options)
{
    if (qEnvironmentVariableIsEmpty("NEMBA_PAIR_ANY_ADDRESS"))
        test::tuneForLoopback(options);
    else
        options.preset = ovri::preset_minimal();
    // A link given up after this many milliseconds of silence (pinged at a third of it).
    bool isNumber = false;
    const int idle = qEnvironmentVariableIntValue("NEMBA_PAIR_LINK_IDLE_MS", &isNumber);
    if (isNumber && idle >= 3) {
        options.idle_timeout = std::chrono::milliseconds(idle);
        options.keep_alive = std::chrono::milliseconds(idle / 3);
    }
}

// Keyring items in one JSON file, written through on every change.
class FileKeychain final : public Keychain
{
public:
    explicit FileKeychain(QString path)
        : m_path(std::move(path))
    {
        QFile file(m_path);
        if (file.open(QIODevice::ReadOnly))
            m_items = QJsonDocument::fromJson(file.readAll()).object();
    }

    KeychainRead read(const QString &service, const QString &account) override
    {
        QMutexLocker lock(&m_mutex);
        const QJsonValue value = m_items.value(key(service, account));
        if (!value.isString())
            return KeychainRead::missing();
        return KeychainRead::found(QByteArray::fromBase64(value.toString().toLatin1()));
    }
    bool write(const QByteArray &data, const QString &service, const QString &account) override
    {
        QMutexLocker lock(&m_mutex);
        m_items.insert(key(service, account), QString::fromLatin1(data.toBase64()));
        return save();
    }
    bool delete_(const QString &service, const QString &account) override
    {
        QMutexLocker lock(&m_mutex);
        m_items.remove(key(service, account));
        return save();
    }

private:
    static QString key(const QString &service, const QString &account) { return service + u'/' + account; }
    bool save()
    {
        QSaveFile file(m_path);
        return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(m_items).toJson()) >= 0 && file.commit();
    }

    QMutex m_mutex;
    QString m_path;
    QJsonObject m_items;
};

std::shared_ptr<Keychain> gatewayKeychain()
{
    const QString path = qEnvironmentVariable("NEMBA_PAIR_KEYCHAIN");
    if (path.isEmpty())
        return std::make_shared<test::TestKeychain>();
    return std::make_shared<FileKeychain>(path);
}

// --- Gateway -------------------------------------------------------------

std::shared_ptr<test::ScriptedBackend> makeWriter(const QString &agentID)
{
    auto backend = std::make_shared<test::ScriptedBackend>(
        BackendID::managed(QStringLiteral("local"), agentID),
        BackendDescriptor{BackendKind::hermes(), QStringLiteral("Writer"), QString()});
    test::ScriptedBackend::Turn reply;
    reply.steps = {test::ScriptedBackend::update(BackendUpdate::delta(QStringLiteral("Hello "))),
                   test::ScriptedBackend::update(BackendUpdate::delta(QStringLiteral("there")))};
    reply.result.text = QStringLiteral("Hello there");
    test::ScriptedBackend::Turn held;
    held.steps = {test::ScriptedBackend::update(BackendUpdate::delta(QStringLiteral("Working"))),
                  test::ScriptedBackend::wait(AsyncResult<void>())};
    backend->turns = {reply, held};
    return backend;
}

int runGateway(QCoreApplication &app)
{
    LogForwarding::install([](LogLevel, const char *, const QString &message) { say(QStringLiteral("log ") + message); });
    QTemporaryDir scratch;
    test::OneAgentRoster roster;
    QList<std::shared_ptr<test::ScriptedBackend>> backends;
    std::vector<CancellationRegistration> watches;

    GatewayService::Dependencies deps;
    deps.roster = &roster;
    deps.inboxFolder = scratch.path() + QStringLiteral("/Inbox");
    deps.storage = std::make_shared<KeychainPairingStorage>(gatewayKeychain());
    deps.buildBackend = [&backends](QString agentID) -> QCoro::Task<std::shared_ptr<AgentBackend>> {
        auto backend = makeWriter(agentID);
        backends.append(backend);
        co_return backend;
    };
    deps.pathMonitor = [] { return std::make_unique<test::StillPathMonitor>(); };
    deps.computerName = []() -> QCoro::Task<std::optional<QString>> { co_return QStringLiteral("Test Computer"); };
    deps.tuneEndpoint = tune;
    GatewayService service(std::move(deps));

    bool announced = false;
    QObject::connect(&service, &GatewayServicing::changed, &app, [&] {
        if (!announced && service.state() == GatewayServicing::State::running && !service.stateText().isEmpty()) {
            announced = true;
            say(QStringLiteral("code ") + service.stateText());
        }
    });
    // What the agent sees: each turn it is sent and a stop of it.
    QTimer watcher;
    qsizetype seen = 0;
    QObject::connect(&watcher, &QTimer::timeout, &app, [&] {
        qsizetype total = 0;
        for (const auto &backend : std::as_const(backends)) {
            for (qsizetype i = 0; i < backend->sendTokens.size(); ++i, ++total) {
                if (total < seen)
                    continue;
                say(QStringLiteral("agent send ") + backend->inputs.at(i).text);
                watches.push_back(backend->sendTokens.at(i).onCancel([] { say(QStringLiteral("agent stopped")); }));
            }
        }
        seen = total;
    });
    watcher.start(20);

    readCommands(app, [&](const QString &command) {
        if (command == QLatin1String("approve")) {
            const QList<QByteArray> waiting = service.pendingRequests();
            auto approveAll = [](GatewayService *gateway, QList<QByteArray> nodes) -> QCoro::Task<> {
                for (const QByteArray &node : nodes)
                    co_await gateway->approve(node);
                say(QStringLiteral("approved %1").arg(nodes.size()));
            };
            approveAll(&service, waiting);
        } else if (command == QLatin1String("quit")) {
            auto stop = [](GatewayService *gateway) -> QCoro::Task<> {
                co_await gateway->stopRun(QStringLiteral("quit"));
                QCoreApplication::exit(0);
            };
            stop(&service);
        }
    });
    QTimer::singleShot(0, &app, [&] {
        auto start = [](GatewayService *gateway) -> QCoro::Task<> {
            co_await gateway->initialLoad();
            gateway->start();
        };
        start(&service);
    });
    const int status = app.exec();
    LogForwarding::install({});
    return status;
}

// --- Device --------------------------------------------------------------

class Device : public QObject
{
public:
    Device()
    {
        OvriComputerTransport::Dependencies transportDeps;
        transportDeps.identityKey = [key = ovri::SecretKey::generate().to_bytes()]() -> QCoro::Task<QByteArray> {
            co_return QByteArray(key);
        };
        transportDeps.tuneEndpoint = tune;
        auto transport = std::make_shared<OvriComputerTransport>(std::move(transportDeps));

        RegistryDependencies deps = RegistryDependencies::live(std::make_shared<ResponsesBackendFactory>(), transport,
                                                               std::make_shared<NoNotificationKeyProvider>());
        deps.credentials = std::make_shared<InMemoryCredentialStore>();
        deps.monitorsNetwork = false;
        m_registry = std::make_unique<BackendRegistry>(std::move(deps), *m_defaults, ConnectionManager::supervisorFactory());
        connect(m_registry.get(), &BackendRegistry::pairedComputerStatusesChanged, this, &Device::reportStatus);
        connect(m_registry.get(), &BackendRegistry::configurationsChanged, this, &Device::reportBots);
    }

    void handle(const QString &command)
    {
        const QString verb = command.section(QLatin1Char(' '), 0, 0);
        const QString rest = command.section(QLatin1Char(' '), 1);
        if (verb == QLatin1String("add"))
            add(rest);
        else if (verb == QLatin1String("turn"))
            turn(rest.section(QLatin1Char(' '), 0, 0), rest.section(QLatin1Char(' '), 1));
        else if (verb == QLatin1String("stop"))
            m_turn.cancel();
        else if (verb == QLatin1String("remove"))
            remove();
        else if (verb == QLatin1String("quit"))
            QCoreApplication::exit(0);
    }

private:
    QCoro::Task<> add(QString text)
    {
        try {
            const PairingCode code = PairingCode::parse(text);
            const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
            // Named, not built inside the awaited call (GCC 12).
            PairedComputer computer{id, code.name.value_or(QStringLiteral("Computer")), code.ticket, code.secret,
                                    std::nullopt};
            QCoro::Task<> adding = m_registry->addPairedComputer(std::move(computer));
            co_await std::move(adding);
            if (!m_registry->pairedComputer(id)) {
                say(QStringLiteral("failed the computer was not added"));
                co_return;
            }
            m_computerID = id;
            say(QStringLiteral("added ") + id);
        } catch (...) {
            say(QStringLiteral("failed ") + sentence(std::current_exception()));
        }
    }

    QCoro::Task<> turn(QString botID, QString text)
    {
        const std::shared_ptr<AgentBackend> backend = m_registry->backend(BackendID{botID});
        if (!backend) {
            say(QStringLiteral("failed no bot ") + botID);
            co_return;
        }
        m_turn = CancellationToken::create();
        const CancellationToken token = m_turn;
        try {
            QCoro::Task<BackendSession> creating = backend->createSession(QStringLiteral("Chat"), std::nullopt, token);
            const BackendSession session = co_await std::move(creating);
            BackendInput input;
            input.text = text;
            BackendUpdateSink sink = [](BackendUpdate update) -> QCoro::Task<> {
                if (const QString *delta = update.asDelta())
                    say(QStringLiteral("delta ") + *delta);
                co_return;
            };
            QCoro::Task<BackendResult> sending = backend->send(session.id, input, std::move(sink), token);
            const BackendResult result = co_await std::move(sending);
            say(QStringLiteral("result ") + result.text);
        } catch (...) {
            say(token.isCancelled() ? QStringLiteral("stopped") : QStringLiteral("failed ") + sentence(std::current_exception()));
        }
    }

    void remove()
    {
        if (m_computerID)
            m_registry->removePairedComputer(*m_computerID);
        say(QStringLiteral("removed"));
    }

    void reportStatus()
    {
        if (!m_computerID)
            return;
        const std::optional<PairedComputerStatus> status = m_registry->pairedComputerStatus(*m_computerID);
        const QString line = QStringLiteral("computer %1 %2")
                                 .arg(PairedComputerStatus::logWord(status), status ? status->sentence() : QString())
                                 .trimmed();
        if (line != m_lastStatus)
            say(line);
        m_lastStatus = line;
    }

    void reportBots()
    {
        for (const BackendConfiguration &bot : m_registry->configurations()) {
            if (m_bots.contains(bot.id.rawValue))
                continue;
            m_bots.insert(bot.id.rawValue);
            say(QStringLiteral("bot %1 %2 %3").arg(bot.id.rawValue, bot.computerID().value_or(QString()), bot.name));
        }
    }

    std::unique_ptr<UserDefaults> m_defaults = UserDefaults::inMemory();
    std::unique_ptr<BackendRegistry> m_registry;
    std::optional<QString> m_computerID;
    QString m_lastStatus;
    QSet<QString> m_bots;
    CancellationToken m_turn;
};

int runDevice(QCoreApplication &app)
{
    Device device;
    readCommands(app, [&device](const QString &command) { device.handle(command); });
    return app.exec();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromUtf8(argv[1]) : QString();
    if (mode == QLatin1String("gateway"))
        return runGateway(app);
    if (mode == QLatin1String("device"))
        return runDevice(app);
    say(QStringLiteral("usage: nemba_pair_peer gateway|device"));
    return 2;
}
