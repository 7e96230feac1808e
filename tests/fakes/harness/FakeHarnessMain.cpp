// A fake bot helper: run as
//   <program> app-server --agent-id <id> --state-dir <folder> --listen 127.0.0.1:0
// It writes "launch.json" (its arguments and environment) into the state
// folder and follows "scenario.json" there, when present:
//   "readiness": "ok" (default), "split" (the line in two writes), "bad"
//                (protocol version 3), "text" (a plain line first), "none"
//   "onEOF":     "exit" (default) or "ignore" (also ignores SIGTERM)
//   "requests":  host-tool lines written right after readiness
//   "early":     host-tool lines written before readiness
//   "grandchild": true leaves a sleeping process in its group ("grandchild.pid")
//   "stubbornDescendants": true leaves two that ignore SIGTERM, in its group
//                and in a session of their own ("stubborn.pids", one a line)
//   "chunkDelayMs": a gap before each event of a turn's stream (default 0)
// Run as <program> provider login --provider openai-codex --device-code it
// signs in instead, following the JSON of NEMBA_FAKE_LOGIN when set:
//   "steps": each {"out": text} or {"err": text} written as it is, after
//            "delayMs" (default 0); "hang": true then waits until killed
//   "exit":  the exit status (default 0)
// Without it: a device-code event, then a credential line, then exit 0.
// Every line it reads on standard input is appended to "answers.jsonl". The
// agent API answers only the bearer key of NEMBA_AGENT_API_KEY; a turn streams
// a delta, reasoning, a tool call, two model events and a file.

#include "FakeHttpServer.h"
#include "StubbornDescendants.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QSocketNotifier>
#include <QThread>

#include <csignal>
#include <unistd.h>

using nemba::test::FakeHttpChunk;
using nemba::test::FakeHttpRequest;
using nemba::test::FakeHttpResponse;
using nemba::test::FakeHttpServer;

namespace {

void writeOut(const QByteArray &bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.constData() + written, size_t(bytes.size() - written));
        if (n <= 0)
            return;
        written += n;
    }
}

void writeLine(const QJsonObject &object)
{
    writeOut(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

QByteArray event(const char *name, const QJsonObject &payload)
{
    return "event: " + QByteArray(name) + "\ndata: " + QJsonDocument(payload).toJson(QJsonDocument::Compact) + "\n\n";
}

FakeHttpResponse answer(const FakeHttpRequest &request, const QByteArray &key, std::chrono::milliseconds gap)
{
    if (request.header("Authorization").value_or(QByteArray()) != "Bearer " + key)
        return FakeHttpResponse::json(401, QJsonObject{{"error", QJsonObject{{"message", "bad key"}}}});
    const QByteArray path = request.path();
    if (path == "/v1/capabilities")
        return FakeHttpResponse::json(200, QJsonObject{{"model", "anthropic/fake-1"}});
    if (path == "/api/models")
        return FakeHttpResponse::json(200, QJsonObject{{"models", QJsonArray{QJsonObject{{"id", "anthropic/fake-1"}}}}});
    if (path == "/api/sessions" && request.method == "POST")
        return FakeHttpResponse::json(200, QJsonObject{{"id", "s1"}, {"title", "Fake"}});
    if (path == "/api/sessions")
        return FakeHttpResponse::json(200, QJsonObject{{"sessions", QJsonArray{QJsonObject{{"id", "s1"}}}}});
    if (path.endsWith("/messages"))
        return FakeHttpResponse::json(200, QJsonObject{{"messages", QJsonArray()}});
    if (path.endsWith("/chat/stream")) {
        return FakeHttpResponse::eventStream({
            {event("assistant.reasoning.delta", {{"delta", "Thinking it over."}}), gap},
            {event("model.started", {{"provider", "anthropic"}, {"model", "fake-1"}}), gap},
            {event("tool.started", {{"tool_name", "search"}, {"tool_call_id", "t1"}, {"args", QJsonObject{{"query", "weather"}}}}), gap},
            {event("tool.completed", {{"tool_name", "search"}, {"tool_call_id", "t1"}, {"preview", "sunny"}}), gap},
            {event("assistant.delta", {{"delta", "Hello "}}), gap},
            {event("assistant.delta", {{"delta", "from the fake helper."}}), gap},
            {event("model.completed", {{"provider", "anthropic"}, {"model", "fake-1"}, {"usage", QJsonObject{{"input_tokens", 3}, {"output_tokens", 5}}}}), gap},
            {event("file.published", {{"file_id", "f1"}, {"mime_type", "text/plain"}, {"name", "notes.txt"}}), gap},
        });
    }
    if (path.contains("/files/"))
        return FakeHttpResponse::bytes(200, "file bytes", "text/plain");
    if (path.endsWith("/cancel"))
        return FakeHttpResponse::json(200, QJsonObject());
    return FakeHttpResponse::json(404, QJsonObject{{"error", QJsonObject{{"message", "not found"}}}});
}

} // namespace

int login()
{
    const QByteArray scripted = qgetenv("NEMBA_FAKE_LOGIN");
    QJsonObject scenario = QJsonDocument::fromJson(scripted).object();
    if (scripted.isEmpty()) {
        const QJsonObject event{{"type", "login.event"},
                                {"event", QJsonObject{{"type", "device_code"},
                                                      {"userCode", "FAKE-1234"},
                                                      {"verificationUri", "https://auth.example.test/device"}}}};
        const QJsonObject credential{{"type", "provider.credential"},
                                     {"credential", QJsonObject{{"type", "oauth"},
                                                                {"access", "fake-access-token-0123456789"},
                                                                {"refresh", "fake-refresh-token-0123456789"},
                                                                {"expires", 4102444800000.0},
                                                                {"accountId", "fake-account"}}}};
        scenario = QJsonObject{
            {"steps",
             QJsonArray{QJsonObject{{"out", QString::fromUtf8(QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n')}},
                        QJsonObject{{"delayMs", 4000},
                                    {"out", QString::fromUtf8(QJsonDocument(credential).toJson(QJsonDocument::Compact)
                                                              + '\n')}}}}};
    }
    for (const QJsonValue &value : scenario.value("steps").toArray()) {
        const QJsonObject step = value.toObject();
        QThread::msleep(static_cast<unsigned long>(step.value("delayMs").toInt()));
        if (step.contains("out"))
            writeOut(step.value("out").toString().toUtf8());
        if (step.contains("err")) {
            const QByteArray text = step.value("err").toString().toUtf8();
            if (::write(STDERR_FILENO, text.constData(), size_t(text.size())) < 0)
                return 3;
        }
        if (step.value("hang").toBool()) {
            while (true)
                ::pause();
        }
    }
    return scenario.value("exit").toInt();
}

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
    if (arguments.value(0) == QLatin1String("provider") && arguments.value(1) == QLatin1String("login"))
        return login();
    const qsizetype stateAt = arguments.indexOf(QStringLiteral("--state-dir"));
    const qsizetype agentAt = arguments.indexOf(QStringLiteral("--agent-id"));
    if (stateAt < 0 || agentAt < 0 || stateAt + 1 >= arguments.size() || agentAt + 1 >= arguments.size())
        return 2;
    const QString stateDirectory = arguments.at(stateAt + 1);
    const QString agentID = arguments.at(agentAt + 1);
    QDir().mkpath(stateDirectory);

    QJsonObject environment;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString &name : system.keys())
        environment.insert(name, system.value(name));
    QFile launch(stateDirectory + QStringLiteral("/launch.json"));
    if (launch.open(QIODevice::WriteOnly))
        launch.write(QJsonDocument(QJsonObject{{"arguments", QJsonArray::fromStringList(arguments)},
                                               {"environment", environment},
                                               {"pid", qint64(::getpid())}})
                         .toJson());
    launch.close();

    QJsonObject scenario;
    QFile scenarioFile(stateDirectory + QStringLiteral("/scenario.json"));
    if (scenarioFile.open(QIODevice::ReadOnly))
        scenario = QJsonDocument::fromJson(scenarioFile.readAll()).object();
    const QString readiness = scenario.value("readiness").toString(QStringLiteral("ok"));
    const bool ignoreEOF = scenario.value("onEOF").toString() == QLatin1String("ignore");
    if (ignoreEOF)
        ::signal(SIGTERM, SIG_IGN);
    if (scenario.value("grandchild").toBool()) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::execlp("sleep", "sleep", "600", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        QFile pidFile(stateDirectory + QStringLiteral("/grandchild.pid"));
        if (pidFile.open(QIODevice::WriteOnly))
            pidFile.write(QByteArray::number(qint64(pid)));
    }

    if (scenario.value("stubbornDescendants").toBool()) {
        QFile pidFile(stateDirectory + QStringLiteral("/stubborn.pids"));
        if (pidFile.open(QIODevice::WriteOnly))
            pidFile.write(nemba::test::spawnStubbornDescendants());
    }

    FakeHttpServer server;
    const QByteArray key = system.value(QStringLiteral("NEMBA_AGENT_API_KEY")).toUtf8();
    const std::chrono::milliseconds gap(scenario.value("chunkDelayMs").toInt());
    server.setHandler([key, gap](const FakeHttpRequest &request) { return answer(request, key, gap); });

    QFile answers(stateDirectory + QStringLiteral("/answers.jsonl"));
    answers.open(QIODevice::Append);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0) {
            answers.write(buffer, n);
            answers.flush();
            return;
        }
        input.setEnabled(false);
        if (!ignoreEOF)
            application.quit();
    });

    for (const QJsonValue &request : scenario.value("early").toArray())
        writeLine(request.toObject());
    const QJsonObject ready{{"type", "ready"},
                            {"agentId", agentID},
                            {"host", "127.0.0.1"},
                            {"port", int(server.port())},
                            {"protocolVersion", readiness == QLatin1String("bad") ? 3 : 4},
                            {"version", "fake-1.0"}};
    const QByteArray line = QJsonDocument(ready).toJson(QJsonDocument::Compact) + '\n';
    if (readiness == QLatin1String("text"))
        writeOut("starting up\n");
    if (readiness == QLatin1String("split")) {
        writeOut(line.left(10));
        QThread::msleep(50);
        writeOut(line.mid(10));
    } else if (readiness != QLatin1String("none")) {
        writeOut(line);
    }
    for (const QJsonValue &request : scenario.value("requests").toArray())
        writeLine(request.toObject());
    return application.exec();
}
