// The helper's own HTTP client against a raw server that writes an answer in
// the pieces a real one may send it in: a chunk's size line cut in two, an
// extension, the end of the answer, and sizes that are no sizes; and a local
// model's stream of lines cut inside an escape or a character.
#include "OllamaStream.h"
#include "ProviderRequest.h"

#include "TestSupport.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

using namespace nemba;
using namespace nemba::test;
using agent::ProviderRequest;

namespace {

// Answers one request with `pieces`, each written a few milliseconds after the
// one before so that each arrives on its own, then closes.
class PiecewiseServer
{
public:
    explicit PiecewiseServer(QList<QByteArray> pieces)
        : m_pieces(std::move(pieces))
    {
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                m_request += socket->readAll();
                if (m_request.contains("\r\n\r\n") && !m_answering) {
                    m_answering = true;
                    writeNext(socket, 0);
                }
            });
        });
    }

    [[nodiscard]] QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/api/chat").arg(m_server.serverPort())); }

private:
    void writeNext(QTcpSocket *socket, qsizetype index)
    {
        if (index == m_pieces.size()) {
            socket->disconnectFromHost();
            return;
        }
        socket->write(m_pieces.at(index));
        socket->flush();
        QTimer::singleShot(5, socket, [this, socket, index] { writeNext(socket, index + 1); });
    }

    QTcpServer m_server;
    QList<QByteArray> m_pieces;
    QByteArray m_request;
    bool m_answering = false;
};

struct Outcome
{
    int status = 0;
    QByteArray body;
    bool ended = false;
    std::optional<ProviderRequest::Failure> failure;
};

Outcome fetch(const QList<QByteArray> &pieces)
{
    PiecewiseServer server(pieces);
    Outcome outcome;
    ProviderRequest::Callbacks callbacks;
    callbacks.head = [&](int status) { outcome.status = status; };
    callbacks.body = [&](QByteArrayView bytes) { outcome.body += bytes; };
    callbacks.ended = [&] { outcome.ended = true; };
    callbacks.failed = [&](ProviderRequest::Failure failure) { outcome.failure = failure; };
    ProviderRequest request("POST", server.url(), {{"Content-Type", "application/json"}}, "{}",
                            std::chrono::seconds(10), std::move(callbacks));
    request.start();
    (void)waitUntil([&] { return outcome.ended || outcome.failure.has_value(); });
    return outcome;
}

} // namespace

TEST(ProviderRequest, ReadsChunkedAnswersHoweverTheyArePiecedAndRefusesBadSizes)
{
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case
    {
        const char *what;
        QList<QByteArray> pieces;
        QByteArray body;
        std::optional<ProviderRequest::Failure> failure;
    };
    const QList<Case> cases{
        {"whole chunks", {head, "6\r\n{\"a\":1\r\n", "8\r\n}\n{\"b\":2\r\n", "0\r\n\r\n"}, "{\"a\":1}\n{\"b\":2", {}},
        {"a size line cut in two", {head, "1", "0\r\n0123456789abcdef\r\n", "0\r\n\r\n"}, "0123456789abcdef", {}},
        {"a cut at every line end", {head, "3", "\r", "\n", "abc", "\r", "\n", "0", "\r\n", "\r\n"}, "abc", {}},
        {"an extension and upper-case digits", {head, "B;name=value\r\nhello world\r\n0\r\n\r\n"}, "hello world", {}},
        {"a size that is no number", {head, "zz\r\nabc\r\n0\r\n\r\n"}, "", ProviderRequest::Failure::unreadable},
        {"a signed size", {head, "-3\r\nabc\r\n"}, "", ProviderRequest::Failure::unreadable},
        {"no line end after the data", {head, "3\r\nabcX\r\n0\r\n\r\n"}, "abc", ProviderRequest::Failure::unreadable},
        {"the connection closed mid-answer", {head, "5\r\nab"}, "ab", ProviderRequest::Failure::cutOff},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome outcome = fetch(c.pieces);
        EXPECT_EQ(outcome.status, 200);
        EXPECT_EQ(outcome.body, c.body);
        EXPECT_EQ(outcome.failure, c.failure);
        EXPECT_EQ(outcome.ended, !c.failure.has_value());
    }
}

TEST(OllamaStream, ReadsEachLineWhereverTheReadsCutIt)
{
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nTransfer-Encoding: chunked\r\n\r\n";
    const QByteArray body = "{\"model\":\"m\",\"message\":{\"role\":\"assistant\",\"content\":\"caf\\u00e9 \"},\"done\":false}\n"
                            "{\"message\":{\"content\":\"lost\"}\n" // cut off: not JSON, so not read
                            "{\"message\":{\"content\":\"\xe2\x80\x9csun\xe2\x80\x9d \xf0\x9f\x8c\xa4\"},\"done\":false}\n"
                            "{\"message\":{\"content\":\" a\\nb\\ud83d\\ude00\"},\"done\":false}\n"
                            "{\"message\":{\"content\":\"\"},\"done\":true,\"done_reason\":\"stop\",\"eval_count\":3}\n";
    const auto chunked = [&head](const QList<QByteArray> &parts) {
        QList<QByteArray> pieces{head};
        for (const QByteArray &part : parts)
            pieces.append(QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n");
        pieces.append("0\r\n\r\n");
        return pieces;
    };
    // Cut inside "\u00e9", inside the three bytes of a quotation mark and the
    // four of a picture, inside a surrogate pair's escape, and before a line's end.
    QList<QByteArray> cut;
    qsizetype from = 0;
    for (const QByteArray &at : {QByteArray("\\u00"), QByteArray("\xe2\x80"), QByteArray("\xf0\x9f"), QByteArray("\\ud83d\\u"),
                                 QByteArray("\"eval_count\":3}")}) {
        const qsizetype to = body.indexOf(at, from) + at.size();
        cut.append(body.mid(from, to - from));
        from = to;
    }
    cut.append(body.mid(from));
    for (const QList<QByteArray> &parts : {QList<QByteArray>{body}, cut}) {
        SCOPED_TRACE(parts.size());
        PiecewiseServer server(chunked(parts));
        QUrl url = server.url();
        url.setPath(QString());
        agent::OllamaStream stream(url, agent::ModelRequest{QStringLiteral("m"), {}, {agent::ModelMessage{}}, std::nullopt});
        QByteArray text;
        std::optional<agent::ModelCompletion> completion;
        QString failure;
        QObject::connect(&stream, &agent::OllamaStream::text, [&](QByteArrayView delta) { text += delta; });
        QObject::connect(&stream, &agent::OllamaStream::completed, [&](const agent::ModelCompletion &done) { completion = done; });
        QObject::connect(&stream, &agent::OllamaStream::failed, [&](const QString &sentence) { failure = sentence; });
        stream.start();
        ASSERT_TRUE(waitUntil([&] { return completion.has_value() || !failure.isEmpty(); })) << text.toStdString();
        EXPECT_EQ(failure, QString());
        EXPECT_EQ(QString::fromUtf8(text), QStringLiteral("café “sun” 🌤 a\nb😀"));
        ASSERT_TRUE(completion.has_value());
        EXPECT_EQ(completion->stopReason, QStringLiteral("stop"));
        EXPECT_EQ(completion->usage.output, 3);
    }
}
