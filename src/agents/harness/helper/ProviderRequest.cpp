#include "ProviderRequest.h"

#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

namespace nemba::agent {

namespace {

// What is read at most at once; a token's event is far smaller.
constexpr qint64 readSize = 64 * 1024;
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

void ProviderRequest::start()
{
    const bool secure = m_url.scheme().toLower() == QLatin1String("https");
    if (secure) {
        auto *socket = new QSslSocket(this);
        connect(socket, &QSslSocket::encrypted, this, [this] { connected(); });
        connect(socket, &QSslSocket::sslErrors, this, [this] { fail(Failure::insecure); });
        m_socket = socket;
    } else {
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QTcpSocket::connected, this, [this] { connected(); });
    }
    m_socket->setProxy(QNetworkProxy::NoProxy);
    connect(m_socket, &QTcpSocket::readyRead, this, [this] { readable(); });
    connect(m_socket, &QTcpSocket::disconnected, this, [this] { closed(); });
    connect(m_socket, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (error == QAbstractSocket::RemoteHostClosedError) {
            closed();
        } else if (error == QAbstractSocket::SslHandshakeFailedError || error == QAbstractSocket::SslInternalError
                   || error == QAbstractSocket::SslInvalidUserDataError) {
            fail(Failure::insecure);
        } else {
            fail(m_receivedAny ? Failure::cutOff : Failure::unreachable);
        }
    });
    // Checked now and then rather than restarted at every read: a stream's
    // reads come many times a second.
    m_silence = new QTimer(this);
    m_silence->setInterval(std::max<std::chrono::milliseconds>(m_silenceLimit / 10, std::chrono::milliseconds(100)));
    connect(m_silence, &QTimer::timeout, this, [this] {
        if (m_lastActivity.elapsed() >= m_silenceLimit.count())
            fail(Failure::silent);
    });
    m_lastActivity.start();
    m_silence->start();

    const quint16 port = quint16(m_url.port(secure ? 443 : 80));
    if (secure)
        static_cast<QSslSocket *>(m_socket)->connectToHostEncrypted(m_url.host(), port);
    else
        m_socket->connectToHost(m_url.host(), port);
}

void ProviderRequest::connected()
{
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    QByteArray target = m_url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty())
        target = "/";
    if (m_url.hasQuery())
        target += '?' + m_url.query(QUrl::FullyEncoded).toUtf8();
    QByteArray host = m_url.host(QUrl::FullyEncoded).toUtf8();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (m_url.port() >= 0)
        host += ':' + QByteArray::number(m_url.port());
    QByteArray request = m_method + ' ' + target + " HTTP/1.1\r\nHost: " + host
                         + "\r\nConnection: close\r\nAccept-Encoding: identity\r\nUser-Agent: nemba-agent\r\n";
    for (const auto &[name, value] : std::as_const(m_headers))
        request += name + ": " + value + "\r\n";
    if (!m_body.isEmpty() || m_method == "POST")
        request += "Content-Length: " + QByteArray::number(m_body.size()) + "\r\n";
    request += "\r\n" + m_body;
    m_socket->write(request);
    m_body.clear();
}

void ProviderRequest::readable()
{
    while (!m_done && m_socket && m_socket->bytesAvailable() > 0) {
        const QByteArray bytes = m_socket->read(readSize);
        if (bytes.isEmpty())
            break;
        m_receivedAny = true;
        m_lastActivity.start();
        if (m_headDone) {
            takeBody(bytes);
            continue;
        }
        m_buffer += bytes;
        if (!parseHead())
            return;
        if (m_headDone) {
            const QByteArray rest = std::exchange(m_buffer, QByteArray());
            if (!rest.isEmpty())
                takeBody(rest);
        }
    }
}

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
        return parseHead();
    }
    m_headDone = true;
    if (chunked) {
        m_framing = Framing::chunked;
    } else if (length && *length >= 0) {
        m_framing = Framing::length;
        m_remaining = *length;
    } else {
        m_framing = Framing::close;
    }
    const QPointer<ProviderRequest> self(this);
    if (m_callbacks.head)
        m_callbacks.head(code);
    if (!self || m_done)
        return false;
    if (m_framing == Framing::length && m_remaining == 0)
        finish();
    return !m_done;
}

void ProviderRequest::takeBody(QByteArrayView bytes)
{
    const QPointer<ProviderRequest> self(this);
    const auto deliver = [&](QByteArrayView piece) {
        if (!piece.isEmpty() && m_callbacks.body)
            m_callbacks.body(piece);
        return self && !m_done;
    };
    switch (m_framing) {
    case Framing::close:
        deliver(bytes);
        return;
    case Framing::length: {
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
        const qsizetype newline = bytes.indexOf('\n');
        const QByteArrayView part = newline < 0 ? bytes : bytes.first(newline);
        if (m_buffer.size() + part.size() > chunkLineLimit) {
            fail(Failure::unreadable);
            return;
        }
        m_buffer += part;
        if (newline < 0)
            return;
        bytes = bytes.sliced(newline + 1);
        QByteArray line = std::exchange(m_buffer, QByteArray()).trimmed();
        if (m_chunk == Chunk::dataEnd) {
            if (!line.isEmpty()) {
                fail(Failure::unreadable);
                return;
            }
            m_chunk = Chunk::size;
        } else if (m_chunk == Chunk::size) {
            if (const qsizetype extension = line.indexOf(';'); extension >= 0)
                line.truncate(extension);
            bool ok = false;
            const qint64 size = line.trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                fail(Failure::unreadable);
                return;
            }
            m_remaining = size;
            m_chunk = size == 0 ? Chunk::trailer : Chunk::data;
        } else if (line.isEmpty()) {
            finish();
            return;
        }
    }
}

void ProviderRequest::closed()
{
    if (m_done)
        return;
    readable();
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
    m_done = true;
    m_silence->stop();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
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
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
    if (m_callbacks.failed)
        m_callbacks.failed(failure);
}

void ProviderRequest::abort()
{
    m_done = true;
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

} // namespace nemba::agent
