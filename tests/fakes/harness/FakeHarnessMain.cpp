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
// Every line it reads on standard input is appended to "answers.jsonl". The
// agent API answers only the bearer key of NEMBA_AGENT_API_KEY; a turn streams
// a delta, reasoning, a tool call, two model events and a file.

#include "FakeHttpServer.h"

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

FakeHttpResponse answer(const FakeHttpRequest &request, const QByteArray &key)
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
            {event("assistant.reasoning.delta", {{"delta", "Thinking it over."}})},
            {event("model.started", {{"provider", "anthropic"}, {"model", "fake-1"}})},
            {event("tool.started", {{"tool_name", "search"}, {"tool_call_id", "t1"}, {"args", QJsonObject{{"query", "weather"}}}})},
            {event("tool.completed", {{"tool_name", "search"}, {"tool_call_id", "t1"}, {"preview", "sunny"}})},
            {event("assistant.delta", {{"delta", "Hello "}})},
            {event("assistant.delta", {{"delta", "from the fake helper."}})},
            {event("model.completed", {{"provider", "anthropic"}, {"model", "fake-1"}, {"usage", QJsonObject{{"input_tokens", 3}, {"output_tokens", 5}}}})},
            {event("file.published", {{"file_id", "f1"}, {"mime_type", "text/plain"}, {"name", "notes.txt"}})},
        });
    }
    if (path.contains("/files/"))
        return FakeHttpResponse::bytes(200, "file bytes", "text/plain");
    if (path.endsWith("/cancel"))
        return FakeHttpResponse::json(200, QJsonObject());
    return FakeHttpResponse::json(404, QJsonObject{{"error", QJsonObject{{"message", "not found"}}}});
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments().mid(1);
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

    FakeHttpServer server;
    const QByteArray key = system.value(QStringLiteral("NEMBA_AGENT_API_KEY")).toUtf8();
    server.setHandler([key](const FakeHttpRequest &request) { return answer(request, key); });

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
