#pragma once

// A Hermes bot of this computer from the registry down to a real child: the
// live gateway side, the delegate and its local bridge over temporary
// folders, the real registry and Responses back end, and the fake Hermes
// started through its launch record.
#include "GatewayAppDelegate.h"
#include "LiveGatewaySide.h"
#include "LocalAgentBridge.h"

#include "GatewayAgentStore.h"
#include "GatewayService.h"
#include "ScopedResponsesTransport.h"

#include "BackendRegistry.h"
#include "CronJobOriginStore.h"
#include "HermesLaunchStore.h"

#include "LocalRouteRegistry.h"
#include "TestSupport.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <stdexcept>

namespace nemba::test {
// In an unnamed namespace, as the helpers of a test file are: this header is one file's, shared.
namespace {

const QString agentID = QStringLiteral("desk");
const BackendID botID{QStringLiteral("managed.local.desk")};

QJsonObject reply(QJsonValue value)
{
    return {{QStringLiteral("reply"), value}};
}

QJsonObject event(const char *type, QJsonObject payload = {}, const char *session = "h1")
{
    return {{QStringLiteral("event"), QString::fromUtf8(type)},
            {QStringLiteral("payload"), payload},
            {QStringLiteral("session_id"), QString::fromUtf8(session)}};
}

// A list of calls, each a list of actions; an initializer list, so that one
// call in braces stays a list of one (a lone QJsonArray in braces is a copy).
QJsonObject calls(std::initializer_list<QJsonArray> lists)
{
    QJsonArray all;
    for (const QJsonArray &list : lists)
        all.append(list);
    return {{QStringLiteral("calls"), all}};
}

QJsonObject cronJob(const char *id, const char *name)
{
    return {{"job_id", id}, {"name", name}, {"schedule", "every 15m"}, {"deliver", "local"}};
}

// What the fake answers for the whole test; `more` adds or replaces methods.
QJsonObject hermesScenario(const QJsonObject &more = {})
{
    const QJsonObject ok;
    QJsonObject methods{
        {"setup.status", QJsonArray{reply(QJsonObject{{"provider_configured", true}})}},
        {"model.options", QJsonArray{reply(ok)}},
        {"commands.catalog", QJsonArray{reply(ok)}},
        {"config.get", QJsonArray{reply(ok)}},
        {"session.create", QJsonArray{reply(QJsonObject{{"stored_session_id", "d1"}, {"session_id", "h1"}})}},
        {"session.title", QJsonArray{reply(ok)}},
        {"session.list", QJsonArray{reply(QJsonObject{{"sessions", QJsonArray{}}})}},
        {"session.resume", QJsonArray{reply(QJsonObject{{"session_id", "h1"}})}},
        {"session.interrupt", QJsonArray{reply(ok), event("message.complete")}},
        {"prompt.submit",
         calls({QJsonArray{reply(ok), event("message.delta", {{"text", "Hel"}}), event("message.delta", {{"text", "lo"}}),
                           event("message.complete")},
                QJsonArray{reply(ok), event("message.delta", {{"text", "thinking"}})}})},
        {"cron.manage",
         calls({QJsonArray{reply(QJsonObject{{"success", true}, {"job_id", "j1"}, {"job", cronJob("j1", "Morning")}})},
                QJsonArray{reply(QJsonObject{{"jobs", QJsonArray{cronJob("j1", "Morning")}}})},
                QJsonArray{reply(QJsonObject{{"success", true}, {"job_id", "j2"}, {"job", cronJob("j2", "Evening")}})},
                QJsonArray{reply(QJsonObject{{"success", true}})},
                QJsonArray{reply(QJsonObject{{"jobs", QJsonArray{cronJob("j2", "Evening")}}})},
                QJsonArray{reply(QJsonObject{{"success", true}})}})},
    };
    for (auto it = more.begin(); it != more.end(); ++it)
        methods.insert(it.key(), it.value());
    return {{"start", QJsonArray{QJsonObject{{"event", "gateway.ready"}}}}, {"methods", methods}};
}

class LocalHermes : public ::testing::Test
{
protected:
    LocalHermes()
    {
        QDir(root.path()).mkpath(QStringLiteral("hermes"));
        useScenario(hermesScenario());
        useInterpreter(QStringLiteral(NEMBA_FAKE_HERMES));
        // Nothing of the app's own environment but the listed variables reaches the child.
        qputenv("NEMBA_CANARY", "leaked");

        factory = std::make_unique<LiveGatewaySideFactory>(LiveGatewaySideFactory::Setup{
            true, root.filePath(QStringLiteral("Agents")), root.filePath(QStringLiteral("Media")),
            root.filePath(QStringLiteral("Files")), []() -> OpenClawDeviceIdentity { throw std::runtime_error("no OpenClaw gateway here"); },
            &launches, &origins});
        delegate = std::make_unique<GatewayAppDelegate>(
            *factory, true, GatewayAppDelegate::Places{root.path(), root.filePath(QStringLiteral("Omp"))});
        factory->agentStore()->add(GatewayAgent{agentID, QStringLiteral("hermes"), QStringLiteral("Desk Hermes"), QString(),
                                                QString(), QString(), std::nullopt, std::nullopt},
                                   QString());

        registry = makeLocalRouteRegistry(*registryDefaults);
        delegate->installLocalBridge(*registry);
        delegate->service()->start();
    }

    ~LocalHermes() override
    {
        registry.reset();
        delegate.reset();
        if (ownGateway) {
            ownGateway->terminate();
            ownGateway->waitForFinished(5000);
        }
        qunsetenv("NEMBA_CANARY");
    }

    // The launch record's interpreter.
    void useInterpreter(const QString &executable) const
    {
        records->set(HermesLaunchStore::keyPrefix + agentID,
                     QJsonDocument(QJsonObject{{"version", 1}, {"executable", executable}, {"home", hermesHome()}})
                         .toJson(QJsonDocument::Compact));
    }

    // The home laid out as Hermes' installer leaves it, its interpreter the fake: a Hermes
    // whose clients start a gateway for the home when none serves it.
    void stageCheckout() const
    {
        const QDir checkout(hermesHome() + QStringLiteral("/hermes-agent"));
        for (const char *folder : {"venv/bin", "tui_gateway", "hermes_cli"})
            ASSERT_TRUE(checkout.mkpath(QString::fromLatin1(folder)));
        QFile runtime(checkout.filePath(QStringLiteral("hermes_cli/gateway_runtime.py")));
        ASSERT_TRUE(runtime.open(QIODevice::WriteOnly));
        ASSERT_TRUE(QFile::link(QStringLiteral(NEMBA_FAKE_HERMES), checkout.filePath(QStringLiteral("venv/bin/python"))));
        useInterpreter(checkout.filePath(QStringLiteral("venv/bin/python")));
    }

    // The person's own gateway for the home, as their `hermes` leaves one running.
    void startOwnGateway()
    {
        ownGateway = std::make_unique<QProcess>();
        ownGateway->setProgram(QStringLiteral(NEMBA_FAKE_HERMES));
        ownGateway->setArguments({QStringLiteral("--gateway")});
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HERMES_HOME"), hermesHome());
        ownGateway->setProcessEnvironment(environment);
        ownGateway->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        ownGateway->start();
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(hermesHome() + QStringLiteral("/gateway.sock")); }));
    }

    // Log lines of the fake that start with `prefix`.
    [[nodiscard]] QStringList logged(const QString &prefix) const
    {
        QStringList found;
        for (const QString &line : fakeLog()) {
            if (line.startsWith(prefix))
                found.append(line);
        }
        return found;
    }

    // The methods of the requests the fake received, in order.
    [[nodiscard]] QStringList methods() const
    {
        QStringList names;
        for (const QString &line : logged(QStringLiteral("request: ")))
            names.append(QJsonDocument::fromJson(line.mid(9).toUtf8()).object().value(QLatin1String("method")).toString());
        return names;
    }

    [[nodiscard]] QString hermesHome() const { return root.filePath(QStringLiteral("hermes")); }

    // Read by the fake when it starts: a test calls this before its first request.
    void useScenario(const QJsonObject &scenario) const
    {
        QFile file(hermesHome() + QStringLiteral("/fake-hermes.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QJsonDocument(scenario).toJson());
    }

    // The same agent's Responses operations for another owner, a paired device.
    [[nodiscard]] std::unique_ptr<ScopedResponsesTransport> otherOwner() const
    {
        auto *gateway = dynamic_cast<GatewayService *>(delegate->service());
        if (!gateway)
            return nullptr;
        return std::make_unique<ScopedResponsesTransport>(&gateway->responses(), agentID, QStringLiteral("phone-1"));
    }

    [[nodiscard]] QStringList fakeLog() const
    {
        QFile file(hermesHome() + QStringLiteral("/fake-hermes.log"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

    // The parameters of every request of `method` the fake received.
    [[nodiscard]] QList<QJsonObject> params(const QString &method) const
    {
        QList<QJsonObject> found;
        for (const QString &line : fakeLog()) {
            if (!line.startsWith(QLatin1String("request: ")))
                continue;
            const QJsonObject request = QJsonDocument::fromJson(line.mid(9).toUtf8()).object();
            if (request.value(QLatin1String("method")).toString() == method)
                found.append(request.value(QLatin1String("params")).toObject());
        }
        return found;
    }

    std::shared_ptr<AgentBackend> bot() { return registry->backend(botID); }

    QTemporaryDir root;
    std::unique_ptr<UserDefaults> records = UserDefaults::inMemory();
    HermesLaunchStore launches{*records};
    CronJobOriginStore origins{*records};
    std::unique_ptr<UserDefaults> registryDefaults = UserDefaults::inMemory();
    std::unique_ptr<LiveGatewaySideFactory> factory;
    std::unique_ptr<GatewayAppDelegate> delegate;
    std::unique_ptr<BackendRegistry> registry;
    std::unique_ptr<QProcess> ownGateway;
};

} // namespace
} // namespace nemba::test
