#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class QSslSocket;
class QTimer;

namespace nemba::agent {

class PlainSocket;

// One HTTP/1.1 request to a model provider on a connection of its own, read
// on this thread as the bytes arrive: the provider's tokens reach the app
// without a hop through another thread or a copy per layer. Plain HTTP for a
// local server (on the descriptor itself), TLS with the system's trusted
// authorities for the hosted ones; no redirects followed, no proxy. Bounded: a head of at most
// headLimit bytes, chunk-size lines of a few bytes, and silence of at most
// the given time.
class ProviderRequest : public QObject
{
    Q_OBJECT

public:
    enum class Failure {
        unreachable, // no connection: refused, no such host, no route
        insecure,    // the TLS handshake failed or the certificate is not trusted
        silent,      // nothing arrived for the silence limit
        cutOff,      // the connection ended before the answer did
        unreadable,  // not an HTTP answer
    };

    struct Callbacks
    {
        // The status, once the head is in.
        std::function<void(int status)> head;
        // Body bytes as they arrive (chunked coding removed).
        std::function<void(QByteArrayView bytes)> body;
        // The body ended as its framing says.
        std::function<void()> ended;
        std::function<void(Failure failure)> failed;
    };

    static constexpr qsizetype headLimit = 64 * 1024;

    ProviderRequest(QByteArray method, QUrl url, QList<std::pair<QByteArray, QByteArray>> headers, QByteArray body,
                    std::chrono::milliseconds silenceLimit, Callbacks callbacks, QObject *parent = nullptr);
    ~ProviderRequest() override;

    // A request whose whole answer is wanted at once (a sign-in service's
    // JSON): `done` gets the status, 0 when no answer came, and at most
    // `limit` bytes of the body; the request then deletes itself. Started at
    // once; aborting it or deleting `parent` means `done` is never called.
    using Answered = std::function<void(int status, const QByteArray &body)>;
    static QPointer<ProviderRequest> exchange(QByteArray method, QUrl url,
                                              QList<std::pair<QByteArray, QByteArray>> headers, QByteArray body,
                                              qsizetype limit, Answered done, QObject *parent);

    // For callbacks that need the request itself.
    void setCallbacks(Callbacks callbacks) { m_callbacks = std::move(callbacks); }

    void start();
    // Drops the connection at once; no callback follows.
    void abort();
    // While held, what arrives waits (a plain connection does not even wake
    // the helper); once let go, all that came is read at once.
    void holdReads(bool hold);
    // Reads what has come, held or not, and leaves the hold as it was: a
    // stream that gathers pieces window by window need not watch the
    // connection between windows.
    void readWaiting();

private:
    enum class Framing { length, chunked, close };
    enum class Chunk { size, data, dataEnd, trailer };

    void connected();
    [[nodiscard]] QByteArrayView readSome();
    void readable();
    void closed();
    // The connection's end, once everything before it was read.
    void ended();
    void dropConnection();
    void fail(Failure failure);
    void finish();
    [[nodiscard]] bool parseHead();
    void takeBody(QByteArrayView bytes);

    QByteArray m_method;
    QUrl m_url;
    QList<std::pair<QByteArray, QByteArray>> m_headers;
    QByteArray m_body;
    std::chrono::milliseconds m_silenceLimit;
    Callbacks m_callbacks;
    QSslSocket *m_socket = nullptr;
    PlainSocket *m_plain = nullptr;
    QByteArray m_readBuffer;
    bool m_held = false;
    bool m_reading = false;
    QTimer *m_silence = nullptr;
    QElapsedTimer m_lastActivity;
    QByteArray m_buffer;
    bool m_headDone = false;
    bool m_done = false;
    bool m_receivedAny = false;
    Framing m_framing = Framing::close;
    qint64 m_remaining = 0;
    Chunk m_chunk = Chunk::size;
};

} // namespace nemba::agent
