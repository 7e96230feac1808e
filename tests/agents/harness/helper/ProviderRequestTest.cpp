// The helper's own HTTP client against a raw server that writes an answer in
// the pieces a real one may send it in: a chunk's size line cut in two, an
// extension, the end of the answer, and sizes that are no sizes.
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
