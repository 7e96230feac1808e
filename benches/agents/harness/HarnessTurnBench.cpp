// How many helper events per second a built-in bot's turn turns into updates:
// a turn of 10,000 answer deltas (with a reasoning block and a tool call every
// 500), first decoded from the stream's bytes alone, then sent whole through
// the back end over loopback HTTP with a sink that does nothing.

#include "HarnessEvents.h"
#include "CoreBenchMain.h"
#include "NembaHarnessBackend.h"

#include "foundation/async/AsyncToolkit.h"
#include "services/SSEStreamReader.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>

#include <benchmark/benchmark.h>

using namespace nemba;

namespace {

constexpr int deltaCount = 10'000;

QByteArray event(const char *name, const QJsonObject &payload)
{
    // Compact JSON escapes line breaks inside strings, so the payload always fits on the single
    // data line. The blank line at the end closes the event; without it the next event would run
    // into this one.
    return "event: " + QByteArray(name) + "\ndata: " + QJsonDocument(payload).toJson(QJsonDocument::Compact) + "\n\n";
}

// Returns the stream and counts its events.
QByteArray makeTurn(int &events)
{
    QByteArray stream;
    events = 0;
    for (int i = 0; i < deltaCount; ++i) {
        // True for i = 0, 500, up to 9,500, so 20 times; with three events each, the count ends at
        // 10,000 + 60 = 10,060. The started and completed events share i as their tool_call_id,
        // which pairs them.
        if (i % 500 == 0) {
            stream += event("assistant.reasoning.delta", {{"delta", "Weighing the next step. "}});
            stream += event("tool.started", {{"tool_name", "search"}, {"tool_call_id", QString::number(i)},
                                             {"args", QJsonObject{{"query", "streaming parsers"}}}});
            stream += event("tool.completed", {{"tool_name", "search"}, {"tool_call_id", QString::number(i)},
                                               {"preview", "ten results"}});
            events += 3;
        }
        stream += event("assistant.delta", {{"delta", QStringLiteral("word%1 ").arg(i)}});
        ++events;
    }
    stream += event("assistant.completed", {{"content", "done"}});
    return stream;
}

const BackendUpdateSink ignoring = [](BackendUpdate) -> QCoro::Task<> { co_return; };

void decodeTurn(benchmark::State &state)
{
    int events = 0;
    const QByteArray stream = makeTurn(events);
    const BackendInput input;
    for (auto _ : state) {
        // State and reader are made anew for each pass, so text from one turn does not pile up in
        // the next.
        HarnessStreamState turn;
        turn.reasoning.turnID = QStringLiteral("T");
        NembaConfigurationAcceptance acceptance;
        SSEStreamReader reader;
        // The coroutine reaches its captures through this closure, so run has to outlive the wait
        // below; a closure destroyed before the coroutine ends would leave them dangling.
        auto run = [&]() -> QCoro::Task<> {
            for (qsizetype at = 0; at < stream.size(); at += 16 * 1024) {
                // A 16 KiB block may end inside a frame, which is why one reader serves the whole
                // turn. qMin shortens the last block, as sliced must not run past the end.
                for (const SSEFrames::Frame &frame : reader.feed(QByteArrayView(stream).sliced(at, qMin<qsizetype>(16 * 1024, stream.size() - at)))) {
                    const QJsonObject payload = QJsonDocument::fromJson(frame.data.toUtf8()).object();
                    co_await applyHarnessEvent(frame.name, payload, turn, acceptance, input, ignoring);
                }
            }
        };
        QCoro::waitFor(run());
        benchmark::DoNotOptimize(turn.streamedText);
    }
    // A plain rate counter divides by time alone, so the events are first multiplied by the
    // passes: 100 passes are 1,006,000 events, and over 2 s that shows as 503,000 a second.
    state.counters["events/s"] = benchmark::Counter(double(events) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(decodeTurn)->Unit(benchmark::kMillisecond);

// Answers every request with the whole turn as an event stream.
class TurnServer : public QTcpServer
{
public:
    explicit TurnServer(QByteArray body)
        : m_body(std::move(body))
    {
        // Port 0 lets the system pick a free port, which sendTurn reads back through serverPort.
        listen(QHostAddress::LocalHost, 0);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_pending[socket] += socket->readAll();
                    const QByteArray &seen = m_pending[socket];
                    const qsizetype head = seen.indexOf("\r\n\r\n");
                    if (head < 0)
                        return;
                    const qsizetype lengthAt = seen.toLower().indexOf("content-length:");
                    // The name with its colon is 15 characters, so for "Content-Length: 12" the
                    // slice up to the carriage return is " 12", trimmed and read as 12. A request
                    // without the header counts as having no body.
                    const qsizetype length = lengthAt < 0 ? 0 : seen.mid(lengthAt + 15, seen.indexOf('\r', lengthAt) - lengthAt - 15).trimmed().toLongLong();
                    // The 4 is the length of the header's closing marker: with head at 100 and a
                    // body of 12, the answer waits for 116 bytes.
                    if (seen.size() < head + 4 + length)
                        return;
                    // The reference seen points into this hash and dangles from here on. Removing
                    // the entry also lets the next request on a kept connection start from
                    // nothing.
                    m_pending.remove(socket);
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nContent-Length: "
                                  + QByteArray::number(m_body.size()) + "\r\n\r\n" + m_body);
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

private:
    QByteArray m_body;
    QHash<QTcpSocket *, QByteArray> m_pending;
};

void sendTurn(benchmark::State &state)
{
    int events = 0;
    TurnServer server(makeTurn(events));
    NembaHarnessBackend backend(BackendID{QStringLiteral("managed.local.bench")},
                                BackendDescriptor{BackendKind::nemba(), QStringLiteral("Bench"), QString()},
                                BackendHTTPTransport(BackendTarget::direct(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort()))),
                                                     QStringLiteral("key"), QStringLiteral("Nemba")));
    BackendInput input;
    input.text = QStringLiteral("Go");
    for (auto _ : state) {
        // The server lives on this thread, so the event loop that waitFor runs also drives its
        // side, and the measured time includes it.
        const BackendResult result = QCoro::waitFor(backend.send(QStringLiteral("s"), input, ignoring));
        benchmark::DoNotOptimize(result.text);
    }
    state.counters["events/s"] = benchmark::Counter(double(events) * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(sendTurn)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return nemba::bench::runCoreBenchmarks(argc, argv);
}
