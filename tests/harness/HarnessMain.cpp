// Nemba's own start-up and windows with an HTTPS Responses peer in the same
// process, for person's tests (scripts/try --program). The peer's certificate
// is trusted here, by the harness, the way the transport's tests trust it; the
// application itself trusts nothing extra. The peer listens on
// $NEMBA_HARNESS_PORT (ephemeral when unset) and writes its port to
// $XDG_RUNTIME_DIR/nemba-harness-port for the steps to read. With
// NEMBA_HARNESS_PLAIN=1 the peer is a plain Responses server instead (only
// "/v1/responses" and "/v1/models", strict about members and the key, which
// is $NEMBA_HARNESS_KEY or "sk-try-123"); it sends only text deltas, one every
// $NEMBA_HARNESS_PACE_MS milliseconds (80 when unset; agent gateways send one
// every few hundred), and a message holding "long" gets a reply that streams
// for about half a minute at the default pace, for trying Stop. On the HTTPS
// peer a message naming "one image", "three images", "five images", "pdf",
// "video", "svg" or "broken image" gets a reply that carries such files.
// The plain server stops and starts again as the file nemba-harness-plain in
// $XDG_RUNTIME_DIR says ("stop", "start"). With NEMBA_HARNESS_PLAIN_KEEP=1 it
// keeps the ids of the responses it gave in $XDG_RUNTIME_DIR/nemba-harness-responses
// and continues them after Nemba restarts, as a hosted server outlives the app;
// without it a restarted Nemba meets a server that never gave them.
// NEMBA_HARNESS_OMP_SETUP=1 lets bot setup offer omp, which the app does not yet.
#include "AppMain.h"

#include "FakeHttpPlainResponses.h"
#include "FakeHttpServer.h"
#include "MjpegAvi.h"
#include "RoutineRoutes.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QPdfWriter>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QHash>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <memory>

Q_IMPORT_QML_PLUGIN(Nemba_UiPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_AppPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_MarkdownPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_ChatUiPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_RoutinesPlugin)

using namespace nemba::test;

namespace {

// What the composer offers for this peer: two commands, one taking «fast» or «slow»,
// and models from two providers, each with an exact list of reasoning efforts.
void addComposerOffers(QJsonObject &capabilities)
{
    const auto model = [](const char *id, const char *name, const char *provider, const char *providerName,
                          QJsonArray efforts) {
        return QJsonObject{{"id", id}, {"name", name}, {"provider", provider}, {"provider_name", providerName},
                           {"available", true}, {"reasoning_efforts", efforts}, {"reasoning_efforts_are_exact", true}};
    };
    capabilities["default_model_id"] = "gpt-5";
    capabilities["models"] = QJsonArray{
        model("gpt-5", "GPT-5", "openai", "OpenAI", {"low", "medium", "high"}),
        model("gpt-5-mini", "GPT-5 mini", "openai", "OpenAI", {"low", "medium"}),
        model("sonnet", "Sonnet", "acme", "Acme Labs", {"low", "x_high"}),
        model("sonnet-mini", "Sonnet mini", "acme", "Acme Labs", {"low"}),
    };
    const QJsonObject speed{{"name", "speed"},
                            {"choices", QJsonArray{QJsonObject{{"name", "fast"}, {"summary", "Answer quickly"}},
                                                   QJsonObject{{"name", "slow"}, {"summary", "Think it through"}}}}};
    capabilities["commands"] = QJsonArray{
        QJsonObject{{"name", "model"}, {"summary", "Choose how the bot works"}, {"arguments", QJsonArray{speed}}},
        QJsonObject{{"name", "reset"}, {"summary", "Start the session over"}},
    };
    capabilities["session_configuration"] = QJsonObject{
        {"model", QJsonObject{{"application", "sessionMutation"}, {"supports_inheritance", true}}},
        {"reasoning_effort", QJsonObject{{"application", "requestParameter"}, {"supports_inheritance", true}}}};
}

// A JSON value with every long string cut to its length (images, encoded files).
QJsonValue abridged(const QJsonValue &value)
{
    if (value.isString() && value.toString().size() > 120)
        return QStringLiteral("<%1 characters>").arg(value.toString().size());
    if (value.isArray()) {
        QJsonArray items;
        for (const QJsonValue &item : value.toArray())
            items.append(abridged(item));
        return items;
    }
    if (value.isObject()) {
        QJsonObject fields = value.toObject();
        for (auto it = fields.begin(); it != fields.end(); ++it)
            it.value() = abridged(it.value());
        return fields;
    }
    return value;
}

// Logs every request the peer gets, with its JSON body abridged (headers, and so
// the key, are left out), for the steps to show what a send carried.
void logRequests(FakeHttpServer *server)
{
    QObject::connect(server, &FakeHttpServer::requestReceived, server, [server] {
        const FakeHttpRequest &request = server->requests().constLast();
        QByteArray line = "harness peer got: " + request.line();
        const QJsonDocument body = QJsonDocument::fromJson(request.body);
        if (body.isObject())
            line += ' ' + QJsonDocument(abridged(body.object()).toObject()).toJson(QJsonDocument::Compact);
        std::fprintf(stderr, "%s\n", line.constData());
    });
}

QByteArray event(const QJsonObject &body)
{
    return "data: " + QJsonDocument(body).toJson(QJsonDocument::Compact) + "\n\n";
}

// Each new chat gets its own session; the queue's last answer repeats.
void routeSessions(FakeHttpServer &server)
{
    for (int i = 1; i <= 20; ++i) {
        server.route("POST", "/v1/nemba/sessions",
                     FakeHttpResponse::json(201, QJsonObject{{"id", QStringLiteral("harness-session-%1").arg(i)},
                                                             {"agent_id", "harness-agent"},
                                                             {"title", ""}}));
    }
}

// Each uploaded file gets its own id, so a message can carry several.
void routeFileUploads(FakeHttpServer &server)
{
    for (int i = 1; i <= 20; ++i) {
        server.route("POST", "/v1/nemba/files",
                     FakeHttpResponse::json(201, QJsonObject{{"id", QStringLiteral("harness-file-%1").arg(i)},
                                                             {"name", "upload.png"},
                                                             {"mime_type", "image/png"},
                                                             {"size", 1}}));
    }
}

// The pictures and files a reply may carry, by id: made here, served at
// /v1/nemba/files/<id>/content.
QHash<QString, std::pair<QByteArray, QByteArray>> &servedFiles()
{
    static QHash<QString, std::pair<QByteArray, QByteArray>> files;
    return files;
}

QByteArray pictureBytes(int index)
{
    static const QColor colours[] = {QColor(0xE0, 0x6C, 0x4F), QColor(0x4F, 0x8F, 0xE0), QColor(0x5C, 0xB8, 0x6A),
                                     QColor(0xC9, 0x8B, 0xE0), QColor(0xE0, 0xC0, 0x4F)};
    QImage image(index % 2 == 0 ? 1200 : 800, index % 2 == 0 ? 900 : 1100, QImage::Format_RGB32);
    image.fill(colours[index % 5]);
    QPainter painter(&image);
    painter.setPen(QPen(Qt::white, 24));
    painter.drawEllipse(image.rect().adjusted(120, 120, -120, -120));
    painter.setFont(QFont(QStringLiteral("Inter"), 120, QFont::Bold));
    painter.drawText(image.rect(), Qt::AlignCenter, QString::number(index + 1));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray pdfBytes()
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QPageSize::A5));
    QPainter painter(&writer);
    painter.fillRect(QRect(0, 0, writer.width(), writer.height() / 5), QColor(0x4F, 0x8F, 0xE0));
    painter.setFont(QFont(QStringLiteral("Inter"), 24));
    painter.drawText(QRect(0, writer.height() / 4, writer.width(), writer.height() / 4), Qt::AlignCenter,
                     QStringLiteral("Harness report"));
    painter.end();
    return bytes;
}

// A two-second clip: a dot crossing a coloured field.
QByteArray videoBytes()
{
    QList<QImage> frames;
    for (int i = 0; i < 20; ++i) {
        QImage frame(320, 180, QImage::Format_RGB32);
        frame.fill(QColor(0x2E, 0x4A, 0x7A));
        QPainter painter(&frame);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(0xE0, 0xC0, 0x4F));
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QPointF(40 + i * 12, 90), 28, 28);
        painter.end();
        frames.append(frame);
    }
    return mjpegAvi(frames);
}

// One reply file: a "nemba:file" output item whose bytes the peer serves.
QJsonObject servedFile(const QString &id, const QString &name, const QString &mimeType, QByteArray bytes)
{
    if (!bytes.isEmpty())
        servedFiles().insert(id, {bytes, mimeType.toUtf8()});
    return QJsonObject{{"id", id + "-item"}, {"type", "nemba:file"}, {"status", "completed"}, {"file_id", id},
                       {"mime_type", mimeType}, {"filename", name}};
}

// What a message asks the peer to attach: "one image", "three images", "five
// images", "pdf", "video", "svg", "broken image".
QJsonArray filesAskedFor(const QByteArray &body)
{
    static int turn = 0;
    ++turn;
    QJsonArray files;
    const auto images = [&](int count) {
        for (int i = 0; i < count; ++i) {
            files.append(servedFile(QStringLiteral("harness-image-%1-%2").arg(turn).arg(i),
                                    QStringLiteral("picture-%1.png").arg(i + 1), QStringLiteral("image/png"),
                                    pictureBytes(i)));
        }
    };
    if (body.contains("one image"))
        images(1);
    if (body.contains("three images"))
        images(3);
    if (body.contains("five images"))
        images(5);
    if (body.contains("pdf"))
        files.append(servedFile(QStringLiteral("harness-pdf-%1").arg(turn), QStringLiteral("report.pdf"),
                                QStringLiteral("application/pdf"), pdfBytes()));
    if (body.contains("video"))
        files.append(servedFile(QStringLiteral("harness-video-%1").arg(turn), QStringLiteral("clip.avi"),
                                QStringLiteral("video/x-msvideo"), videoBytes()));
    if (body.contains("svg"))
        files.append(servedFile(QStringLiteral("harness-svg-%1").arg(turn), QStringLiteral("drawing.svg"),
                                QStringLiteral("image/svg+xml"),
                                "<svg xmlns='http://www.w3.org/2000/svg' width='160' height='120' viewBox='0 0 160 120'>"
                                "<script>alert(1)</script><rect width='160' height='120' rx='12' fill='#5CB86A'/>"
                                "<image href='/etc/hostname' width='80' height='60'/>"
                                "<circle cx='80' cy='60' r='36' fill='white'/></svg>"));
    if (body.contains("broken image"))
        files.append(servedFile(QStringLiteral("harness-broken-%1").arg(turn), QStringLiteral("broken.png"),
                                QStringLiteral("image/png"), {}));
    return files;
}

// Every turn is answered with the same Markdown reply (a heading, a list and
// code), streamed a few characters at a time, with the files the message asked for.
FakeHttpResponse streamedReply(const QJsonArray &files)
{
    const QString reply = QStringLiteral("## Harness reply\n\n"
                                         "Here is what the fake peer streams:\n\n"
                                         "- a heading above\n"
                                         "- this list\n"
                                         "- a code block below\n\n"
                                         "```cpp\nint answer() { return 42; }\n```\n");
    const QJsonObject response{{"id", "harness-response"}, {"status", "in_progress"}, {"model", "m-1"},
                               {"output", QJsonArray{}}, {"metadata", QJsonObject{}}};
    QList<FakeHttpChunk> chunks;
    int sequence = 0;
    chunks.append({event({{"type", "response.created"}, {"sequence_number", sequence++}, {"response", response}})});
    constexpr int piece = 6;
    for (qsizetype at = 0; at < reply.size(); at += piece) {
        chunks.append({event({{"type", "response.output_text.delta"},
                              {"sequence_number", sequence++},
                              {"delta", reply.mid(at, piece)}}),
                       std::chrono::milliseconds(40)});
    }
    QJsonObject completed = response;
    completed.insert("status", "completed");
    QJsonArray output{QJsonObject{{"id", "harness-message"},
                                  {"type", "message"},
                                  {"status", "completed"},
                                  {"role", "assistant"},
                                  {"content", QJsonArray{QJsonObject{{"type", "output_text"}, {"text", reply}}}}}};
    for (const QJsonValue &file : files)
        output.append(file);
    completed.insert("output", output);
    chunks.append({event({{"type", "response.completed"}, {"sequence_number", sequence++}, {"response", completed}}),
                   std::chrono::milliseconds(40)});
    return FakeHttpResponse::eventStream(chunks);
}

// A chat's rename and deletion reach its session: renamed as asked, deleted
// with no body; its items, when asked for, are none. Turns get the streamed
// reply, reply files their bytes. The only handler: what the routes do not answer.
void answerSessionEdits(FakeHttpServer &server)
{
    server.setHandler(routineRoutes([](const FakeHttpRequest &request) {
        const QByteArray prefix = "/v1/nemba/sessions/";
        const QByteArray path = request.path();
        if (request.method == "POST" && path == "/v1/responses")
            return streamedReply(filesAskedFor(request.body));
        const QByteArray filesPrefix = "/v1/nemba/files/";
        if (request.method == "GET" && path.startsWith(filesPrefix) && path.endsWith("/content")) {
            const QString id = QString::fromUtf8(path.mid(filesPrefix.size(), path.size() - filesPrefix.size() - 8));
            const auto file = servedFiles().constFind(id);
            if (file == servedFiles().constEnd())
                return FakeHttpResponse::empty(404);
            return FakeHttpResponse::bytes(200, file->first, file->second);
        }
        if (!path.startsWith(prefix))
            return FakeHttpResponse::empty(404);
        const QByteArray rest = path.mid(prefix.size());
        if (request.method == "GET" && rest.endsWith("/items")) {
            return FakeHttpResponse::json(200, QJsonObject{{"object", "list"},
                                                           {"data", QJsonArray{}},
                                                           {"limit", 100},
                                                           {"offset", 0},
                                                           {"has_more", false}});
        }
        if (request.method == "PATCH") {
            const QString title = QJsonDocument::fromJson(request.body).object().value("title").toString();
            return FakeHttpResponse::json(200, QJsonObject{{"id", QString::fromUtf8(rest)},
                                                           {"agent_id", "harness-agent"},
                                                           {"title", title}});
        }
        if (request.method == "DELETE")
            return FakeHttpResponse::empty(204);
        return FakeHttpResponse::empty(404);
    }));
}

// The plain server: a short Markdown reply, or a long numbered one.
// The ids the plain server gave, kept in a file across runs: those of earlier
// runs are remembered, and this run's ids carry the process id so none repeats.
void keepPlainResponses(FakeHttpServer *server, FakeHttpPlainResponses *plain)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString path = (runtime.isEmpty() ? QStringLiteral("/tmp") : runtime) + QStringLiteral("/nemba-harness-responses");
    QFile earlier(path);
    if (earlier.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : earlier.readAll().split('\n')) {
            if (!line.trimmed().isEmpty())
                plain->remember(QString::fromUtf8(line.trimmed()));
        }
    }
    plain->idPrefix = QStringLiteral("resp_%1_").arg(QCoreApplication::applicationPid());
    auto *timer = new QTimer(server);
    QObject::connect(timer, &QTimer::timeout, timer, [plain, path, written = qsizetype(-1)]() mutable {
        if (plain->chains().size() == written)
            return;
        written = plain->chains().size();
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            for (const QString &id : plain->chains().keys())
                file.write(id.toUtf8() + '\n');
        }
    });
    timer->start(250);
}

void servePlain(FakeHttpServer *server)
{
    const QString key = qEnvironmentVariable("NEMBA_HARNESS_KEY", QStringLiteral("sk-try-123"));
    auto *plain = new FakeHttpPlainResponses(*server, key);
    QObject::connect(server, &QObject::destroyed, [plain] { delete plain; });
    const int pace = qEnvironmentVariableIntValue("NEMBA_HARNESS_PACE_MS");
    plain->pause = std::chrono::milliseconds(pace > 0 ? pace : 80);
    plain->replyFor = [](const QString &input) {
        if (input.contains(QLatin1String("formulas"), Qt::CaseInsensitive)) {
            // Paragraphs with inline formulas and a display formula after each, every formula its own.
            QString reply;
            for (int i = 0; reply.size() < 4096; ++i) {
                reply += QStringLiteral("The sum \\(\\sum_{k=0}^{%1} k^2\\) grows like \\(n^3 / 3\\), and the integral "
                                        "\\(\\int_0^{%1} x^2 \\, dx\\) agrees with it for large %1.\n\n"
                                        "$$\n\\frac{%1 (%1 + 1) (2 \\cdot %1 + 1)}{6} = \\sum_{k=1}^{%1} k^2\n$$\n\n")
                             .arg(i);
            }
            return reply;
        }
        if (!input.contains(QLatin1String("long"), Qt::CaseInsensitive))
            return QStringLiteral("**Plain server** here. You wrote: *%1*.\n\nThis reply streamed in small pieces.").arg(input);
        QString reply = QStringLiteral("A long reply, line by line:\n\n");
        for (int line = 1; line <= 60; ++line)
            reply += QStringLiteral("%1. This is line %1 of a long streamed reply.\n").arg(line);
        return reply;
    };
    QObject::connect(server, &FakeHttpServer::connectionClosed, server, [plain] {
        std::fprintf(stderr, "harness peer: a connection closed (streams begun %d, finished %d)\n", plain->streamsBegun(),
                     plain->streamsFinished());
    });
    if (qEnvironmentVariableIntValue("NEMBA_HARNESS_PLAIN_KEEP") == 1)
        keepPlainResponses(server, plain);
}

void writePortFile(quint16 port)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QFile portFile((runtime.isEmpty() ? QStringLiteral("/tmp") : runtime) + QStringLiteral("/nemba-harness-port"));
    if (portFile.open(QIODevice::WriteOnly | QIODevice::Truncate))
        portFile.write(QByteArray::number(port));
}

// The plain server stops ("stop") and listens again on its port ("start")
// as the steps write $XDG_RUNTIME_DIR/nemba-harness-plain, read every 250 ms.
void followPlainControl(FakeHttpServer *first)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const QString control = (runtime.isEmpty() ? QStringLiteral("/tmp") : runtime) + QStringLiteral("/nemba-harness-plain");
    const quint16 port = first->port();
    auto server = std::make_shared<QPointer<FakeHttpServer>>(first);
    auto *timer = new QTimer(QCoreApplication::instance());
    QObject::connect(timer, &QTimer::timeout, timer, [control, port, server] {
        QFile file(control);
        if (!file.open(QIODevice::ReadOnly))
            return;
        const QByteArray command = file.readAll().trimmed();
        file.close();
        QFile::remove(control);
        if (command == "stop" && *server) {
            delete server->data();
            std::fprintf(stderr, "harness peer: stopped\n");
        } else if (command == "start" && !*server) {
            auto *again = new FakeHttpServer(FakeHttpServer::Scheme::https, QCoreApplication::instance(), port);
            logRequests(again);
            servePlain(again);
            *server = again;
            std::fprintf(stderr, "harness peer: listening again on %d\n", int(port));
        }
    });
    timer->start(250);
}

void startPeer()
{
    const auto port = static_cast<quint16>(qEnvironmentVariableIntValue("NEMBA_HARNESS_PORT"));
    auto *server = new FakeHttpServer(FakeHttpServer::Scheme::https, QCoreApplication::instance(), port);
    if (qEnvironmentVariableIntValue("NEMBA_HARNESS_PLAIN") == 1) {
        logRequests(server);
        servePlain(server);
        writePortFile(server->port());
        followPlainControl(server);
        return;
    }
    QJsonObject capabilities{{"object", "nemba:capabilities"},
                                   {"agent_id", "harness-agent"},
                                   {"models", QJsonArray{QJsonObject{{"id", "m-1"}, {"name", "Model One"}}}},
                                   {"features", QJsonObject{{"routines", true}, {"routine_management", true}}},
                                   {"limits", QJsonObject{}},
                                   {"endpoints", QJsonObject{}}};
    addComposerOffers(capabilities);
    logRequests(server);
    server->route("GET", "/v1/nemba/capabilities", FakeHttpResponse::json(200, capabilities));
    server->route("GET", "/v1/nemba/sessions",
                  FakeHttpResponse::json(200, QJsonObject{{"object", "list"},
                                                          {"data", QJsonArray{}},
                                                          {"limit", 100},
                                                          {"offset", 0},
                                                          {"has_more", false}}));
    routeSessions(*server);
    routeFileUploads(*server);
    answerSessionEdits(*server);
    writePortFile(server->port());
}

} // namespace

int main(int argc, char *argv[])
{
    return nemba::runNemba(argc, argv, startPeer, qEnvironmentVariableIntValue("NEMBA_HARNESS_OMP_SETUP") == 1);
}
