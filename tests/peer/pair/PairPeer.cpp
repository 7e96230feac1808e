// Two Nemba processes that pair over the peer transport, each driven by lines
// on stdin and reporting on stdout, one line per event.
//
//   nemba_pair_peer gateway
//     A gateway over a scratch folder and an in-memory keychain with one
//     agent, "writer" ("Writer"), whose turns NEMBA_PAIR_TURNS lists, comma
//     separated, one per message in order:
//       hello    streams "Hello " and "there" (the first, by default)
//       held     streams "Working" and then waits to be stopped (the second)
//       words:N  streams "w1 ", then each of "w2 " ... "wN " once "next" says so
//       ask      streams "Checking ", asks for an approval ("cleanup", choices
//                "allow" and "deny") and, once answered, streams "Cleaned up."
//     Prints "code <pairing code>" once it serves, "log <line>" for every log
//     line, "agent send <text>", "agent stopped" and "agent answered <choice>"
//     as its agent sees them. Commands: "approve" (every waiting device; prints
//     "approved <count>"), "forget" (every paired device; prints "forgot
//     <count>"), "next", "quit".
//
//   nemba_pair_peer device
//     A registry with in-memory defaults and credentials over the live
//     computer transport. Prints "computer <status> <sentence>" as the
//     computer's status changes and "bot <id> <computer id> <name>" for each
//     bot it learns of, and "bot status <sentence>" as a bot's offline
//     sentence changes. Commands: "add <code>" (prints "added <computer id>"
//     or "failed <sentence>"), "turn <bot id> <text>" (prints "delta <text>"
//     per delta and "interaction <id>" per question or approval asked, then
//     "result <text>", "stopped" or "failed <sentence>"), "answer <id>
//     <choice>" (of the last turn; prints "answered <id>" or "answer failed
//     <sentence>"), "stop", "remove" (prints "removed"), "quit".
//
// Both bind on 127.0.0.1 unless NEMBA_PAIR_ANY_ADDRESS is set: then on every
// address, so that a ticket lists the addresses of the process's network
// namespace (for runs across two of them). With NEMBA_PAIR_KEYCHAIN naming a
// file, the gateway keeps its keyring items there, so that a restarted
// gateway has the same key, port and paired devices. NEMBA_PAIR_LINK_IDLE_MS
// shortens how long a silent link is kept, NEMBA_PAIR_PATIENCE_MS how long a
// device's reply waits for its computer to come back.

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

// What the scripted turns wait on: the word gates "next" opens, in order, and
// the answer of each approval asked.
struct TurnGates
{
    QList<AsyncResult<void>> words;
    qsizetype released = 0;
    QList<AsyncResult<void>> answers;
};

BackendInteraction cleanupApproval()
{
    BackendInteraction ask;
    ask.id = QStringLiteral("cleanup");
    ask.kind = BackendInteractionKind::approval(BackendApprovalInteraction(
        QStringLiteral("Clean up?"), std::nullopt,
        {BackendApprovalChoice{QStringLiteral("allow"), QStringLiteral("Allow once")},
         BackendApprovalChoice{QStringLiteral("deny"), QStringLiteral("Deny")}}));
    ask.status = BackendInteractionStatus::pending;
    return ask;
}

test::ScriptedBackend::Turn scriptedTurn(const QString &name, TurnGates &gates)
{
    using Scripted = test::ScriptedBackend;
    Scripted::Turn turn;
    if (name == QLatin1String("held")) {
        turn.steps = {Scripted::update(BackendUpdate::delta(QStringLiteral("Working"))), Scripted::wait(AsyncResult<void>())};
    } else if (name.startsWith(QLatin1String("words:"))) {
        const int count = name.mid(6).toInt();
        QStringList words;
        for (int i = 1; i <= count; ++i) {
            const QString word = QStringLiteral("w%1 ").arg(i);
            if (i > 1) {
                const AsyncResult<void> gate;
                gates.words.append(gate);
                turn.steps.append(Scripted::wait(gate));
            }
            turn.steps.append(Scripted::update(BackendUpdate::delta(word)));
            words.append(word);
        }
        turn.result.text = words.join(QString());
    } else if (name == QLatin1String("ask")) {
        const AsyncResult<void> answered;
        gates.answers.append(answered);
        turn.steps = {Scripted::update(BackendUpdate::delta(QStringLiteral("Checking "))),
                      Scripted::update(BackendUpdate::interaction(cleanupApproval())), Scripted::wait(answered),
                      Scripted::update(BackendUpdate::delta(QStringLiteral("Cleaned up.")))};
        turn.result.text = QStringLiteral("Checking Cleaned up.");
    } else {
        turn.steps = {Scripted::update(BackendUpdate::delta(QStringLiteral("Hello "))),
                      Scripted::update(BackendUpdate::delta(QStringLiteral("there")))};
        turn.result.text = QStringLiteral("Hello there");
    }
    return turn;
}

std::shared_ptr<test::ScriptedBackend> makeWriter(const QString &agentID, TurnGates &gates)
{
    auto backend = std::make_shared<test::ScriptedBackend>(
        BackendID::managed(QStringLiteral("local"), agentID),
        BackendDescriptor{BackendKind::hermes(), QStringLiteral("Writer"), QString()});
    QString names = qEnvironmentVariable("NEMBA_PAIR_TURNS");
    if (names.isEmpty())
        names = QStringLiteral("hello,held");
    for (const QString &name : names.split(u','))
        backend->turns.append(scriptedTurn(name.trimmed(), gates));
    return backend;
}

int runGateway(QCoreApplication &app)
{
    LogForwarding::install([](LogLevel, const char *, const QString &message) { say(QStringLiteral("log ") + message); });
    QTemporaryDir scratch;
    test::OneAgentRoster roster;
    QList<std::shared_ptr<test::ScriptedBackend>> backends;
    std::vector<CancellationRegistration> watches;
    TurnGates gates;

    GatewayService::Dependencies deps;
    deps.roster = &roster;
    deps.inboxFolder = scratch.path() + QStringLiteral("/Inbox");
    deps.storage = std::make_shared<KeychainPairingStorage>(gatewayKeychain());
    deps.buildBackend = [&backends, &gates](QString agentID) -> QCoro::Task<std::shared_ptr<AgentBackend>> {
        auto backend = makeWriter(agentID, gates);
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
    qsizetype answersSeen = 0;
    QObject::connect(&watcher, &QTimer::timeout, &app, [&] {
        qsizetype total = 0;
        qsizetype answers = 0;
        for (const auto &backend : std::as_const(backends)) {
            for (const BackendInteractionResolution &resolution : std::as_const(backend->resolutions)) {
                if (answers++ < answersSeen)
                    continue;
                const BackendInteractionResolution::Approval *approval = resolution.asApproval();
                say(QStringLiteral("agent answered ") + (approval ? approval->choiceID : QStringLiteral("?")));
                if (!gates.answers.isEmpty())
                    gates.answers.takeFirst().resolve();
            }
            for (qsizetype i = 0; i < backend->sendTokens.size(); ++i, ++total) {
                if (total < seen)
                    continue;
                say(QStringLiteral("agent send ") + backend->inputs.at(i).text);
                watches.push_back(backend->sendTokens.at(i).onCancel([] { say(QStringLiteral("agent stopped")); }));
            }
        }
        seen = total;
        answersSeen = answers;
    });
    watcher.start(20);

    readCommands(app, [&](const QString &command) {
        // Acts on each device in turn, then says "<word> <count>".
        auto eachDevice = [](QList<QByteArray> nodes, std::function<QCoro::Task<>(QByteArray)> act,
                             QString word) -> QCoro::Task<> {
            for (const QByteArray &node : nodes)
                co_await act(node);
            say(word + u' ' + QString::number(nodes.size()));
        };
        if (command == QLatin1String("approve")) {
            eachDevice(service.pendingRequests(),
                       [&service](QByteArray node) -> QCoro::Task<> { (void)co_await service.approve(node); },
                       QStringLiteral("approved"));
        } else if (command == QLatin1String("forget")) {
            QList<QByteArray> paired;
            for (const PairedPhone &phone : service.pairedPhones())
                paired.append(phone.id);
            eachDevice(paired, [&service](QByteArray node) -> QCoro::Task<> { co_await service.forget(node); },
                       QStringLiteral("forgot"));
        } else if (command == QLatin1String("next")) {
            if (gates.released < gates.words.size()) {
                gates.words.at(gates.released++).resolve();
                say(QStringLiteral("released %1").arg(gates.released));
            }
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
        bool isNumber = false;
        const int patience = qEnvironmentVariableIntValue("NEMBA_PAIR_PATIENCE_MS", &isNumber);
        if (isNumber && patience > 0)
            transportDeps.recovery.patience = std::chrono::milliseconds(patience);
        auto transport = std::make_shared<OvriComputerTransport>(std::move(transportDeps));

        RegistryDependencies deps = RegistryDependencies::live(std::make_shared<ResponsesBackendFactory>(), transport,
                                                               std::make_shared<NoNotificationKeyProvider>());
        deps.credentials = std::make_shared<InMemoryCredentialStore>();
        deps.monitorsNetwork = false;
        m_registry = std::make_unique<BackendRegistry>(std::move(deps), *m_defaults, ConnectionManager::supervisorFactory());
        connect(m_registry.get(), &BackendRegistry::pairedComputerStatusesChanged, this, &Device::reportStatus);
        connect(m_registry.get(), &BackendRegistry::configurationsChanged, this, &Device::reportBots);
        connect(m_registry.get(), &BackendRegistry::statusesChanged, this, &Device::reportBotStatus);
    }

    void handle(const QString &command)
    {
        const QString verb = command.section(QLatin1Char(' '), 0, 0);
        const QString rest = command.section(QLatin1Char(' '), 1);
        if (verb == QLatin1String("add"))
            add(rest);
        else if (verb == QLatin1String("turn"))
            turn(rest.section(QLatin1Char(' '), 0, 0), rest.section(QLatin1Char(' '), 1));
        else if (verb == QLatin1String("answer"))
            answer(rest.section(QLatin1Char(' '), 0, 0), rest.section(QLatin1Char(' '), 1));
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
            m_turnBot = botID;
            m_turnSession = session.id;
            BackendInput input;
            input.text = text;
            BackendUpdateSink sink = [](BackendUpdate update) -> QCoro::Task<> {
                if (const QString *delta = update.asDelta())
                    say(QStringLiteral("delta ") + *delta);
                if (const BackendInteraction *interaction = update.asInteraction();
                    interaction && interaction->status == BackendInteractionStatus::pending)
                    say(QStringLiteral("interaction ") + interaction->id);
                co_return;
            };
            QCoro::Task<BackendResult> sending = backend->send(session.id, input, std::move(sink), token);
            const BackendResult result = co_await std::move(sending);
            say(QStringLiteral("result ") + result.text);
        } catch (...) {
            say(token.isCancelled() ? QStringLiteral("stopped") : QStringLiteral("failed ") + sentence(std::current_exception()));
        }
    }

    QCoro::Task<> answer(QString interactionID, QString choice)
    {
        const std::shared_ptr<AgentBackend> backend = m_registry->backend(BackendID{m_turnBot});
        if (!backend) {
            say(QStringLiteral("answer failed no bot"));
            co_return;
        }
        try {
            QCoro::Task<BackendInteraction> responding
                = backend->respond(m_turnSession, interactionID, BackendInteractionResolution::approval(choice));
            (void)co_await std::move(responding);
            say(QStringLiteral("answered ") + interactionID);
        } catch (...) {
            say(QStringLiteral("answer failed ") + sentence(std::current_exception()));
        }
    }

    void reportBotStatus()
    {
        for (const BackendConfiguration &bot : m_registry->configurations()) {
            const BackendConnectionStatus status = m_registry->status(bot.id);
            const QString line = QStringLiteral("bot status ") + status.reason().value_or(QString());
            if (line != m_lastBotStatus.value(bot.id.rawValue))
                say(line.trimmed());
            m_lastBotStatus.insert(bot.id.rawValue, line);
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
    QHash<QString, QString> m_lastBotStatus;
    CancellationToken m_turn;
    QString m_turnBot;
    QString m_turnSession;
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
