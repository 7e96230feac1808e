// A stand-alone fake Ollama server for a person's run of the built-in bot's
// setup and its chats:
//   nemba_fake_ollama <port-file> [<request-log>] [--model <name>] [--answer <prompt-part> <json>]... [--slow <s>]
//                     [--reply <text> [--pace <ms>] [--thinking <text>]]
// Listens on 127.0.0.1 (an ephemeral port, written to <port-file> once it
// listens) and answers the routes a local model's preparation uses: a
// version, an empty model list (so the model is pulled; once pulled it is
// listed), a pull whose progress lines stream over about ten seconds and rest
// at 42%, the model's capabilities with "tools", and a chat answer that calls
// the tool asked for. With --model the list holds that model, and /api/chat
// streams answers in the asked format: the object of the first --answer whose
// part occurs in the prompt; with --slow each such answer starts only after
// that many seconds. With --reply a chat without a format streams that text,
// four characters every <ms> (60 unless given), after the thinking when the
// chat asks the model to think. Every request's "METHOD path" is appended to
// <request-log> when given.

#include "FakeOllama.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

using nemba::test::FakeHttpChunk;
using nemba::test::FakeHttpRequest;
using nemba::test::FakeHttpResponse;
using nemba::test::FakeHttpServer;
using nemba::test::FakeOllama;

namespace {

constexpr qint64 modelBytes = 8'100'000'000;

QByteArray line(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

FakeHttpResponse pull()
{
    using std::chrono::milliseconds;
    QList<FakeHttpChunk> chunks{{line({{"status", "pulling manifest"}}), milliseconds(300)}};
    const auto progress = [](double fraction, milliseconds delay) {
        return FakeHttpChunk{line({{"status", "pulling 4f6b1c"},
                                   {"digest", "sha256:4f6b1c"},
                                   {"total", modelBytes},
                                   {"completed", qint64(double(modelBytes) * fraction)}}),
                             delay};
    };
    for (const double fraction : {0.05, 0.12, 0.2, 0.31})
        chunks.append(progress(fraction, milliseconds(600)));
    // Rests here long enough to be seen.
    chunks.append(progress(0.42, milliseconds(600)));
    chunks.append(progress(0.42, milliseconds(5000)));
    for (const double fraction : {0.6, 0.81, 1.0})
        chunks.append(progress(fraction, milliseconds(600)));
    chunks.append({line({{"status", "verifying sha256 digest"}}), milliseconds(300)});
    chunks.append({line({{"status", "success"}}), milliseconds(300)});
    FakeHttpResponse response;
    response.headers = {{"Content-Type", "application/x-ndjson"}};
    response.chunks = std::move(chunks);
    response.framing = FakeHttpResponse::Framing::chunked;
    return response;
}

FakeHttpResponse toolCall(const FakeHttpRequest &request)
{
    const QJsonObject body = QJsonDocument::fromJson(request.body).object();
    const QString tool = body.value("tools").toArray().at(0).toObject().value("function").toObject().value("name").toString();
    const QJsonObject call{{"id", "call_1"},
                           {"type", "function"},
                           {"function", QJsonObject{{"name", tool}, {"arguments", "{\"probe_id\":\"nemba-setup\"}"}}}};
    const QJsonObject message{{"role", "assistant"}, {"content", ""}, {"tool_calls", QJsonArray{call}}};
    return FakeHttpResponse::json(
        200, QJsonObject{{"id", "chatcmpl-1"},
                         {"object", "chat.completion"},
                         {"model", body.value("model")},
                         {"choices", QJsonArray{QJsonObject{{"index", 0}, {"message", message}, {"finish_reason", "tool_calls"}}}}});
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() < 2) {
        std::fputs("usage: nemba_fake_ollama <port-file> [<request-log>] [--model <name>] [--answer <part> <json>]... "
                   "[--slow <seconds>] [--reply <text> [--pace <ms>] [--thinking <text>]]\n",
                   stderr);
        return 2;
    }
    FakeOllama ollama;
    QString model;
    nemba::test::FakeModelScript script;
    script.pace = std::chrono::milliseconds(60);
    for (qsizetype at = 2; at < arguments.size(); ++at) {
        if (arguments.at(at) == u"--model" && at + 1 < arguments.size()) {
            model = arguments.at(++at);
            ollama.setModels({{model, 1'300'000'000}});
        } else if (arguments.at(at) == u"--slow" && at + 1 < arguments.size()) {
            ollama.answerSlowly(model, nemba::Clock::system(), std::chrono::seconds(arguments.at(++at).toInt()));
        } else if (arguments.at(at) == u"--reply" && at + 1 < arguments.size()) {
            script.reply = arguments.at(++at);
            ollama.setScript(&script);
        } else if (arguments.at(at) == u"--pace" && at + 1 < arguments.size()) {
            script.pace = std::chrono::milliseconds(arguments.at(++at).toInt());
        } else if (arguments.at(at) == u"--thinking" && at + 1 < arguments.size()) {
            script.thinking = arguments.at(++at);
        } else if (arguments.at(at) == u"--answer" && at + 2 < arguments.size()) {
            ollama.answer(arguments.at(at + 1), QJsonDocument::fromJson(arguments.at(at + 2).toUtf8()).object());
            at += 2;
        }
    }
    FakeHttpServer &server = ollama.server();
    server.route("GET", "/api/version", FakeHttpResponse::json(200, QJsonObject{{"version", "0.12.3"}}));
    server.route("GET", "/v1/models", FakeHttpResponse::json(200, QJsonObject{{"object", "list"}, {"data", QJsonArray()}}));
    server.route("POST", "/api/show",
                 FakeHttpResponse::json(200, QJsonObject{{"capabilities", QJsonArray{"completion", "tools"}}}));
    ollama.setFallback([&ollama](const FakeHttpRequest &request) {
        if (request.method == "POST" && request.path() == "/v1/chat/completions")
            return toolCall(request);
        if (request.method == "POST" && request.path() == "/api/pull") {
            ollama.addModel({QJsonDocument::fromJson(request.body).object().value("model").toString(), modelBytes});
            return pull();
        }
        return FakeHttpResponse::json(404, QJsonObject{{"error", "not found"}});
    });

    const bool logs = arguments.size() > 2 && !arguments.at(2).startsWith(u"--");
    QFile log(logs ? arguments.at(2) : QString());
    if (logs)
        (void)log.open(QIODevice::Append);
    QObject::connect(&server, &FakeHttpServer::requestReceived, &application, [&server, &log] {
        if (log.isOpen() && !server.requests().isEmpty()) {
            const FakeHttpRequest &request = server.requests().last();
            log.write(request.method + ' ' + request.path() + '\n');
            log.flush();
        }
    });

    QFile portFile(arguments.at(1));
    if (!portFile.open(QIODevice::WriteOnly) || portFile.write(QByteArray::number(server.port())) < 0) {
        std::fputs("could not write the port\n", stderr);
        return 1;
    }
    portFile.close();
    return application.exec();
}
