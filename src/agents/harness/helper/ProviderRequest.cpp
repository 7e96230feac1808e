/*
 * Sends one HTTP/1.1 request and hands its answer to callbacks while it arrives. Bytes from either
 * kind of socket pass through one read loop, which gathers the head, picks the body's framing from
 * it and then strips that framing piece by piece. A callback may abort or delete the request, so
 * code that continues after one first checks a QPointer and m_done. Finishing and failing both set
 * m_done before calling out, so at most one of the two is reported.
 */
#include "ProviderRequest.h"

#include "PlainSocket.h"

#include <QNetworkProxy>
#include <QScopeGuard>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

namespace nemba::agent {


namespace {

// What is read at most at once; a token's event is far smaller.
constexpr qint64 readSize = 64 * 1024;

// A chunk's size: hexadecimal digits, no sign, small enough to count.
std::optional<qint64> chunkSize(QByteArrayView digits)
{
    // Fifteen hex digits are 60 bits, which fit a qint64; sixteen could overflow it.
    if (digits.isEmpty() || digits.size() > 15)
        return std::nullopt;
    qint64 size = 0;
    for (const char c : digits) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0)
            return std::nullopt;
        // "1a" gives 1, then 1 * 16 + 10 = 26.
        size = size * 16 + digit;
    }
    return size;
}

// A chunk-size line: hex digits, perhaps extensions, never long.
constexpr qsizetype chunkLineLimit = 1024;

} // namespace

ProviderRequest::ProviderRequest(QByteArray method, QUrl url, QList<std::pair<QByteArray, QByteArray>> headers,
                                 QByteArray body, std::chrono::milliseconds silenceLimit, Callbacks callbacks,
                                 QObject *parent)
    : QObject(parent)
    , m_method(std::move(method))
    , m_url(std::move(url))
    , m_headers(std::move(headers))
    , m_body(std::move(body))
    , m_silenceLimit(silenceLimit)
    , m_callbacks(std::move(callbacks))
{
}

ProviderRequest::~ProviderRequest()
{
    abort();
}

// Gathers an answer in a state shared by the callbacks, which are set after construction because
// they capture the request itself. A failure after the head still reports status 0, along with
// whatever body had come. With a numeric plain HTTP address the connection can fail inside
// start(), so `done` may run before this returns.
QPointer<ProviderRequest> ProviderRequest::exchange(QByteArray method, QUrl url,
                                                    QList<std::pair<QByteArray, QByteArray>> headers, QByteArray body,
                                                    qsizetype limit, Answered done, QObject *parent)
{
    struct Answer
    {
        int status = 0;
        QByteArray body;
    };
    auto answer = std::make_shared<Answer>();
    auto *request = new ProviderRequest(std::move(method), std::move(url), std::move(headers), std::move(body),
                                        std::chrono::seconds(30), {}, parent);
    const auto finish = [request, answer, done = std::move(done)](bool answered) {
        // Deferred, because this runs inside the request's own finish() or fail().
        request->deleteLater();
        done(answered ? answer->status : 0, answer->body);
    };
    Callbacks callbacks;
    callbacks.head = [answer](int status) { answer->status = status; };
    callbacks.body = [answer, limit](QByteArrayView bytes) {
        // With a limit of 10 and 8 bytes held, a piece of 5 adds 2. The rest is dropped, but the
        // answer is still read to its end.
        answer->body += bytes.first(qMin(bytes.size(), qMax<qsizetype>(0, limit - answer->body.size())));
    };
    callbacks.ended = [finish] { finish(true); };
    callbacks.failed = [finish](Failure) { finish(false); };
    request->setCallbacks(std::move(callbacks));
    request->start();
    return request;
}

void ProviderRequest::start()
{
    const bool secure = m_url.scheme().toLower() == QLatin1String("https");
    if (secure) {
        auto *socket = new QSslSocket(this);
        connect(socket, &QSslSocket::encrypted, this, [this] { connected(); });
        // Any certificate error ends the request; none is ignored.
        connect(socket, &QSslSocket::sslErrors, this, [this] { fail(Failure::insecure); });
        socket->setProxy(QNetworkProxy::NoProxy);
        connect(socket, &QTcpSocket::readyRead, this, [this] { readable(); });
        connect(socket, &QTcpSocket::disconnected, this, [this] { closed(); });
        connect(socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
            // The peer closing is the regular end of an answer without a length, so closed()
            // judges it by the framing.
            if (error == QAbstractSocket::RemoteHostClosedError) {
                closed();
            } else if (error == QAbstractSocket::SslHandshakeFailedError || error == QAbstractSocket::SslInternalError
                       || error == QAbstractSocket::SslInvalidUserDataError) {
                fail(Failure::insecure);
            } else {
                fail(m_receivedAny ? Failure::cutOff : Failure::unreachable);
            }
        });
        m_socket = socket;
    } else {
        m_plain = new PlainSocket(this);
        connect(m_plain, &PlainSocket::connected, this, [this] { connected(); });
        connect(m_plain, &PlainSocket::readyRead, this, [this] { readable(); });
        connect(m_plain, &PlainSocket::failed, this,
                [this] { fail(m_receivedAny ? Failure::cutOff : Failure::unreachable); });
    }
    // Checked now and then rather than restarted at every read: a stream's
    // reads come many times a second.
    m_silence = new QTimer(this);
    // A limit of 30 seconds is checked every 3, so silence is noticed up to about 3 seconds late.
    m_silence->setInterval(std::max<std::chrono::milliseconds>(m_silenceLimit / 10, std::chrono::milliseconds(100)));
    connect(m_silence, &QTimer::timeout, this, [this] {
        if (m_lastActivity.elapsed() >= m_silenceLimit.count())
            fail(Failure::silent);
    });
    // Started before connecting, so the limit also covers name lookup, connect and TLS handshake.
    // Later only arriving bytes restart it: a hold that outlasts the limit without readWaiting()
    // ends as silent.
    m_lastActivity.start();
    m_silence->start();

    const quint16 port = quint16(m_url.port(secure ? 443 : 80));
    if (secure)
        m_socket->connectToHostEncrypted(m_url.host(), port);
    else
        m_plain->connectToHost(m_url.host(), port);
}

// Letting go of a TLS connection reads at once, so callbacks may run before this returns.
void ProviderRequest::holdReads(bool hold)
{
    if (m_held == hold || m_done)
        return;
    m_held = hold;
    // A plain connection is watched again, and what came meanwhile wakes the
    // helper at once; a TLS socket has it buffered already.
    if (m_plain)
        m_plain->watchReads(!hold);
    else if (!hold)
        readable();
}

// Lifts the hold only for the read loop, which stops on m_held. The plain socket's watching is
// left untouched, so its notifier stays as it was.
void ProviderRequest::readWaiting()
{
    if (m_done)
        return;
    const bool held = std::exchange(m_held, false);
    const QPointer<ProviderRequest> self(this);
    readable();
    if (self && held)
        m_held = true;
}

// Writes the whole request in one piece, head and body together.
void ProviderRequest::connected()
{
    if (m_socket)
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QByteArray target = m_url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    if (m_url.hasQuery())
        target += '?' + m_url.query(QUrl::FullyEncoded).toUtf8();
    QByteArray host = m_url.host(QUrl::FullyEncoded).toUtf8();
    // QUrl gives an IPv6 host without its brackets, but the Host header needs them to tell the
    // address from the port.
    if (host.contains(':'))
        host = '[' + host + ']';
    if (m_url.port() >= 0)
        host += ':' + QByteArray::number(m_url.port());
    // Identity coding is asked for because nothing here decompresses a body.
    QByteArray request = m_method + ' ' + target + " HTTP/1.1\r\nHost: " + host
                         + "\r\nConnection: close\r\nAccept-Encoding: identity\r\nUser-Agent: nemba-agent\r\n";
    for (const auto &[name, value] : std::as_const(m_headers))
        request += name + ": " + value + "\r\n";
    // A POST without a body still states a length of 0.
    if (!m_body.isEmpty() || m_method == "POST")
        request += "Content-Length: " + QByteArray::number(m_body.size()) + "\r\n";
    request += "\r\n" + m_body;
    if (m_plain)
        m_plain->write(request);
    else
        m_socket->write(request);
    m_body.clear();
}

// The view points into m_readBuffer and holds only until the next call. An empty one from the
// plain socket can mean nothing yet, the end or an error.
QByteArrayView ProviderRequest::readSome()
{
    if (m_plain) {
        if (m_readBuffer.size() != readSize)
            m_readBuffer.resize(readSize);
        return QByteArrayView(m_readBuffer.constData(), m_plain->read(m_readBuffer.data(), readSize));
    }
    if (!m_socket || m_socket->bytesAvailable() <= 0)
        return {};
    m_readBuffer = m_socket->read(readSize);
    return m_readBuffer;
}

// Reads until nothing is left, the request is over or a callback holds the reads. The conditions
// are tested anew on every turn because each piece delivered may change them.
void ProviderRequest::readable()
{
    // A callback letting go of the reads reads nothing more before this returns.
    if (m_reading)
        return;
    const QPointer<ProviderRequest> self(this);
    m_reading = true;
    const auto done = qScopeGuard([&] {
        if (self)
            m_reading = false;
    });
    while (self && !m_done && !m_held) {
        const QByteArrayView bytes = readSome();
        if (bytes.isEmpty()) {
            if (m_plain && m_plain->atEnd())
                ended();
            else if (m_plain && m_plain->hasFailed())
                fail(m_receivedAny ? Failure::cutOff : Failure::unreachable);
            return;
        }
        m_receivedAny = true;
        // Restarts the silence clock.
        m_lastActivity.start();
        // Fewer than asked for: that was all (the descriptor says when more comes).
        const bool drained = m_plain && bytes.size() < readSize;
        if (m_headDone) {
            takeBody(bytes);
        } else {
            m_buffer += bytes;
            if (!parseHead())
                return;
            if (m_headDone) {
                // Taken out of m_buffer first: takeBody() gathers split chunk lines there and must
                // find it empty.
                const QByteArray rest = std::exchange(m_buffer, QByteArray());
                if (!rest.isEmpty())
                    takeBody(rest);
            }
        }
        if (drained)
            return;
    }
}

// Returns false once the request is over or gone. True does not mean the head is complete: that is
// m_headDone, and without it the caller goes on reading.
bool ProviderRequest::parseHead()
{
    const qsizetype end = m_buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (m_buffer.size() > headLimit)
            fail(Failure::unreadable);
        return !m_done;
    }
    const QList<QByteArray> lines = m_buffer.left(end).split('\n');
    const QList<QByteArray> status = lines.first().trimmed().split(' ');
    bool ok = false;
    // "HTTP/1.1 200 OK" yields "200" as its second part; a line without one gives an empty value,
    // which fails the conversion.
    const int code = status.value(1).toInt(&ok);
    if (!status.first().startsWith("HTTP/1.") || !ok || code < 100 || code > 599) {
        fail(Failure::unreadable);
        return false;
    }
    std::optional<qint64> length;
    bool chunked = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "transfer-encoding" && value.toLower().contains("chunked"))
            chunked = true;
        else if (name == "content-length")
            length = value.toLongLong(&ok);
    }
    m_buffer.remove(0, end + 4);
    // An interim answer (100 Continue) is followed by the real one.
    if (code < 200) {
        // The interim head is already removed, so this parses what follows or waits for more.
        return parseHead();
    }
    m_headDone = true;
    // Chunked coding wins over a Content-Length, as HTTP/1.1 demands.
    if (chunked) {
        m_framing = Framing::chunked;
    } else if (length && *length >= 0) {
        m_framing = Framing::length;
        m_remaining = *length;
    } else {
        // Without a length only the connection's end marks the end of the body.
        m_framing = Framing::close;
    }
    const QPointer<ProviderRequest> self(this);
    if (m_callbacks.head)
        m_callbacks.head(code);
    if (!self || m_done)
        return false;
    // No body byte will come to trigger the end in takeBody(), so it is declared here.
    if (m_framing == Framing::length && m_remaining == 0)
        finish();
    return !m_done;
}

// Removes the framing and passes on the body. Chunked, "5\r\nhello\r\n0\r\n\r\n" goes from size
// (5) to data ("hello"), over the blank dataEnd line back to size, where 0 leads to the trailer,
// and its blank line finishes. State lives in members, so the input may be split anywhere.
void ProviderRequest::takeBody(QByteArrayView bytes)
{
    const QPointer<ProviderRequest> self(this);
    const auto deliver = [&](QByteArrayView piece) {
        if (!piece.isEmpty() && m_callbacks.body)
            m_callbacks.body(piece);
        // False when the callback deleted or ended the request; no member may be touched after
        // that.
        return self && !m_done;
    };
    switch (m_framing) {
    case Framing::close:
        deliver(bytes);
        return;
    case Framing::length: {
        // Bytes beyond the announced length are dropped.
        const QByteArrayView piece = bytes.first(qMin<qint64>(bytes.size(), m_remaining));
        m_remaining -= piece.size();
        if (deliver(piece) && m_remaining == 0)
            finish();
        return;
    }
    case Framing::chunked:
        break;
    }
    while (!bytes.isEmpty()) {
        if (m_chunk == Chunk::data) {
            const QByteArrayView piece = bytes.first(qMin<qint64>(bytes.size(), m_remaining));
            m_remaining -= piece.size();
            bytes = bytes.sliced(piece.size());
            if (!deliver(piece))
                return;
            if (m_remaining == 0)
                m_chunk = Chunk::dataEnd;
            continue;
        }
        // A line: the chunk's size, the line end after its data, or the trailer.
        // Read where it lies when it came whole, as a stream's lines do.
        const qsizetype newline = bytes.indexOf('\n');
        const QByteArrayView part = newline < 0 ? bytes : bytes.first(newline);
        // Counts what earlier reads left of this line too, so a line without an end cannot grow
        // the buffer.
        if (m_buffer.size() + part.size() > chunkLineLimit) {
            fail(Failure::unreadable);
            return;
        }
        if (newline < 0) {
            m_buffer += part;
            return;
        }
        QByteArrayView line = part;
        if (!m_buffer.isEmpty()) {
            m_buffer += part;
            line = m_buffer;
        }
        bytes = bytes.sliced(newline + 1);
        line = line.trimmed();
        // "1a;name=value" leaves "1a".
        if (const qsizetype extension = line.indexOf(';'); m_chunk == Chunk::size && extension >= 0)
            line = line.first(extension).trimmed();
        // Both results are taken before the clear below, since `line` may point into m_buffer.
        const bool blank = line.isEmpty();
        const std::optional<qint64> size = m_chunk == Chunk::size ? chunkSize(line) : std::nullopt;
        m_buffer.clear();
        if (m_chunk == Chunk::dataEnd) {
            if (!blank) {
                fail(Failure::unreadable);
                return;
            }
            m_chunk = Chunk::size;
        } else if (m_chunk == Chunk::size) {
            if (!size) {
                fail(Failure::unreadable);
                return;
            }
            m_remaining = *size;
            // Size 0 is the last chunk. Trailer lines after it are skipped until a blank one.
            m_chunk = *size == 0 ? Chunk::trailer : Chunk::data;
        } else if (blank) {
            finish();
            return;
        }
    }
}

void ProviderRequest::closed()
{
    if (m_done)
        return;
    // The rest of the answer is read now, held or not.
    m_held = false;
    const QPointer<ProviderRequest> self(this);
    readable();
    if (self && !m_done)
        ended();
}

// Only an answer framed by the close ends well here. One with a length or chunks would have
// finished by itself, so an end at this point means bytes are missing.
void ProviderRequest::ended()
{
    if (m_done)
        return;
    if (m_headDone && m_framing == Framing::close) {
        finish();
        return;
    }
    fail(m_receivedAny ? Failure::cutOff : Failure::unreachable);
}

void ProviderRequest::finish()
{
    if (m_done)
        return;
    // Set first, so that whatever dropping the connection or the callback sets off finds the
    // request over. The callback comes last because it may delete this object.
    m_done = true;
    m_silence->stop();
    dropConnection();
    if (m_callbacks.ended)
        m_callbacks.ended();
}

void ProviderRequest::fail(Failure failure)
{
    if (m_done)
        return;
    m_done = true;
    if (m_silence)
        m_silence->stop();
    dropConnection();
    if (m_callbacks.failed)
        m_callbacks.failed(failure);
}

void ProviderRequest::abort()
{
    // A later tick of the silence timer finds m_done set and does nothing.
    m_done = true;
    dropConnection();
}

void ProviderRequest::dropConnection()
{
    if (m_socket) {
        // Disconnected before aborting, or the socket's own signals would come back into closed().
        // The sockets stay children of the request, as one of them may be emitting right now.
        m_socket->disconnect(this);
        m_socket->abort();
    }
    if (m_plain) {
        m_plain->disconnect(this);
        m_plain->close();
    }
}

} // namespace nemba::agent
