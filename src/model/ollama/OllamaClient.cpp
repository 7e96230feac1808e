/*
 * Sends HTTP requests to an Ollama server and reads the answers under limits of time and size.
 * send() and stream() run the same way: a RequestLimit derives a token from the caller's,
 * openRequest() starts the reader with it, answerStatus() waits for the head, and then the body is
 * read whole or line by line. JSON is parsed on worker threads, after which the coroutine checks
 * its token again. Whatever is thrown on the way passes through rethrowTranslated(), which uses
 * the limit and the status to decide what the caller sees.
 */
#include "OllamaClient.h"

#include "BackendError.h"
#include "foundation/async/Cancellation.h"
#include "foundation/async/DetachedTask.h"
#include "foundation/async/EventLoopSlice.h"
#include "foundation/data/Json.h"
#include "foundation/system/Log.h"
#include "http/HttpClient.h"

#include <QJsonDocument>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <atomic>
#include <memory>

namespace nemba {

namespace {

NEMBA_LOGGING_CATEGORY(lcOllama, "ollama")

constexpr int ollamaDefaultPort = 11434;
// The reader's own bound on real time: the request's limit, on the injected clock, comes first.
constexpr std::chrono::hours readerBackstop{24};

// Keeps a path in the base URL and joins with exactly one slash: base path "/ollama/" and
// "api/tags" give "/ollama/api/tags".
QUrl ollamaEndpoint(const QUrl &base, const QString &path)
{
    QUrl url = base;
    QString prefix = url.path();
    while (prefix.endsWith(u'/'))
        prefix.chop(1);
    url.setPath(prefix + (path.startsWith(u'/') ? path : QStringLiteral("/") + path));
    return url;
}

// Ends a request once its limit has passed on the clock: its token is a child
// of the caller's, so the reader stops either way, and `expired` tells which.
class RequestLimit
{
public:
    // The time starts counting here, before the request is opened. The clock is kept by reference
    // and must outlive this object.
    RequestLimit(Clock &clock, Duration limit, const CancellationToken &caller)
        : m_clock(clock)
        , m_token(caller.child())
    {
        // The callback owns copies of the token and of the shared flag instead of using `this`, so
        // it does not depend on this object's lifetime.
        m_timer = clock.schedule(clock.now() + limit, [token = m_token, expired = m_expired] {
            // The flag goes first: code that wakes from the cancellation asks hasExpired(), and in
            // the other order it could take a timeout for the caller's own cancellation.
            expired->store(true);
            token.cancel();
        });
    }
    // A request that ends early must not leave its timer waiting on the clock.
    ~RequestLimit() { m_clock.cancel(m_timer); }
    // A copy would cancel the same timer a second time.
    RequestLimit(const RequestLimit &) = delete;
    RequestLimit &operator=(const RequestLimit &) = delete;

    [[nodiscard]] const CancellationToken &token() const { return m_token; }
    [[nodiscard]] bool hasExpired() const { return m_expired->load(); }

private:
    Clock &m_clock;
    CancellationToken m_token;
    // Initialized before the constructor's body runs, so the callback captures a flag that exists.
    std::shared_ptr<std::atomic<bool>> m_expired = std::make_shared<std::atomic<bool>>(false);
    TimerId m_timer{};
};

QString requestName(const OllamaClient::Request &request)
{
    return QString::fromLatin1(request.method) + u' ' + request.path;
}

// The failure as the client reports it, logged once, without any body.
// A network failure before the head means nothing answered; later ones pass as they are.
[[noreturn]] void rethrowTranslated(const OllamaClient::Request &request, const QUrl &address, const RequestLimit &limit,
                                    bool answered)
{
    // Builds a new error with the given address, so the text logged and the error thrown agree.
    const auto logged = [&](OllamaError::Kind kind) {
        OllamaError error(kind, address);
        const QString line = QStringLiteral("%1: %2").arg(requestName(request), error.description());
        if (kind == OllamaError::Kind::unreachable || kind == OllamaError::Kind::timedOut)
            logInfo(line, lcOllama());
        else
            logWarning(line, lcOllama());
        return error;
    };
    try {
        // Rethrows the exception being handled in order to sort it by type, so this function may
        // be called only from inside a catch block; elsewhere a bare throw ends the program. Types
        // without a branch below, such as a line handler's own, leave unchanged and unlogged.
        throw;
    } catch (const CancellationError &) {
        // Both causes arrive as the same exception. If the caller cancelled but the limit has
        // passed too by now, it is reported as a timeout.
        if (limit.hasExpired())
            throw logged(OllamaError::Kind::timedOut);
        throw;
    } catch (const OllamaError &error) {
        // Thrown further down without logging, so it is rebuilt here to get its one log line.
        throw logged(error.kind());
    } catch (const BackendError &error) {
        // The reader's one answer that is not HTTP.
        if (error.kind() == BackendError::Kind::badResponse)
            throw logged(OllamaError::Kind::notHTTP);
        throw;
    } catch (const NetworkError &) {
        // Both callers pass whether the status is still 0, which it is until the head has been
        // read.
        if (!answered)
            throw logged(OllamaError::Kind::unreachable);
        throw;
    }
}

// What a whole body parses to, on a worker thread; undefined when it is not JSON.
QCoro::Task<QJsonValue> parsedOffThread(QByteArray body)
{
    QJsonValue parsed(QJsonValue::Undefined);
    if (body.isEmpty())
        co_return parsed;
    // Named first: GCC 12 destroys a temporary of a co_await expression twice.
    auto parse = [body] {
        try {
            return parseJson(body);
        } catch (const DecodingError &) {
            // A body that is not JSON is no failure of the request: the caller still gets the
            // status and the raw bytes.
            return QJsonValue(QJsonValue::Undefined);
        }
    };
    parsed = co_await runDetached<QJsonValue>(std::move(parse));
    co_return parsed;
}

// The lines of a stream, each a JSON object, parsed on a worker thread.
QCoro::Task<QList<QJsonObject>> linesOffThread(QList<QByteArray> lines, QUrl address)
{
    auto parse = [lines = std::move(lines), address = std::move(address)] {
        QList<QJsonObject> objects;
        objects.reserve(lines.size());
        for (const QByteArray &line : lines) {
            const QJsonDocument document = QJsonDocument::fromJson(line);
            // One bad line fails the whole batch, so good lines that came with it do not reach the
            // handler either. Valid JSON such as [1] is refused as well, since it is not an
            // object.
            if (!document.isObject())
                throw OllamaError(OllamaError::Kind::unreadable, address);
            objects.append(document.object());
        }
        return objects;
    };
    QList<QJsonObject> objects = co_await runDetached<QList<QJsonObject>>(std::move(parse));
    co_return objects;
}

bool isBlankLine(QByteArrayView line)
{
    // An empty line counts as blank, and '\r' is accepted so that lines ending in "\r\n" do too.
    for (const char byte : line) {
        if (byte != ' ' && byte != '\t' && byte != '\r')
            return false;
    }
    return true;
}

} // namespace

QString OllamaError::description() const
{
    // Goes through shownAddress() to keep user info and query out of the text, which is written to
    // the log.
    const QString at = OllamaClient::shownAddress(m_address);
    switch (m_kind) {
    case Kind::unreachable:
        return QStringLiteral("No Ollama answered at %1.").arg(at);
    case Kind::timedOut:
        return QStringLiteral("Ollama at %1 did not finish answering in time.").arg(at);
    case Kind::notHTTP:
        return QStringLiteral("What answered at %1 does not speak HTTP.").arg(at);
    case Kind::tooLarge:
        return QStringLiteral("Ollama at %1 sent more than Nemba reads in one answer.").arg(at);
    case Kind::unreadable:
        break;
    }
    return QStringLiteral("Ollama at %1 sent a line that is not a JSON object.").arg(at);
}

std::optional<QString> OllamaClient::Answer::errorText() const
{
    // toObject() gives an empty object when the JSON is undefined or something else, so that ends
    // as no text. Trimming serves the test only; the text is returned with its spaces.
    const QJsonValue error = json.toObject().value(QStringLiteral("error"));
    if (!error.isString() || error.toString().trimmed().isEmpty())
        return std::nullopt;
    return error.toString();
}

OllamaClient::OllamaClient(Options options)
    : m_options(std::move(options))
{
    // From here on the clock is not null, which clock() and both request methods rely on when they
    // dereference it.
    if (!m_options.clock)
        m_options.clock = &Clock::system();
}

namespace {

std::unique_ptr<HTTPReplyReader> openRequest(const OllamaClient::Options &options, const OllamaClient::Request &request,
                                             const CancellationToken &token)
{
    // A token that is already cancelled stops the request before anything is sent.
    token.throwIfCancelled();
    QNetworkAccessManager *network = options.network ? options.network() : nullptr;
    if (!network)
        throw OllamaError(OllamaError::Kind::unreachable, options.baseURL);
    HttpRequest http;
    http.method = request.method;
    http.url = ollamaEndpoint(options.baseURL, request.path);
    http.headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")});
    // A body does not change the method: it stays GET unless the caller sets another.
    if (request.body) {
        http.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
        http.body = QJsonDocument(*request.body).toJson(QJsonDocument::Compact);
    }
    http.idleLimit = request.idleLimit;
    http.limit = readerBackstop;
    // Qt's HTTP thread takes no more off the socket than this ahead of us.
    http.readBufferSize = OllamaClient::readBufferSize;
    // Failures are logged here, once, in the client's own words.
    return HttpClient(*network).start(http, token);
}

QCoro::Task<int> answerStatus(HTTPReplyReader &reader, QUrl address)
{
    const std::optional<int> status = co_await reader.status();
    if (!status)
        throw OllamaError(OllamaError::Kind::notHTTP, address);
    co_return *status;
}

// The rest of the body, at most `limit` bytes, in pieces that leave the event loop its turns.
QCoro::Task<QByteArray> boundedBody(HTTPReplyReader &reader, qint64 limit, QUrl address, CancellationToken token)
{
    bool lengthKnown = false;
    const qint64 announced = reader.reply()->header(QNetworkRequest::ContentLengthHeader).toLongLong(&lengthKnown);
    // The announced length only allows an early refusal. Without a readable header the count in
    // the loop below is what holds the limit.
    if (lengthKnown && announced > limit)
        throw OllamaError(OllamaError::Kind::tooLarge, address);
    QByteArray body;
    EventLoopSlice slice;
    while (true) {
        // Asks for up to one byte beyond the limit so that an overrun shows. With a limit of 100
        // and 100 bytes read, it asks for 1: an empty piece means the body fitted exactly, one
        // more byte makes 101 and fails. The size asked for never drops to 0, because a body over
        // the limit has already thrown.
        const QByteArray piece = co_await reader.next(qMin(OllamaClient::readBufferSize, limit + 1 - body.size()));
        if (piece.isEmpty())
            co_return body;
        body += piece;
        if (body.size() > limit)
            throw OllamaError(OllamaError::Kind::tooLarge, address);
        if (slice.due()) {
            co_await slice.yield();
            // Other code ran during the yield and may have cancelled the request.
            token.throwIfCancelled();
        }
    }
}

} // namespace

QCoro::Task<OllamaClient::Answer> OllamaClient::send(Request request, CancellationToken token) const
{
    const QUrl address = m_options.baseURL;
    // Declared outside the try so that the handler below can still ask whether it expired.
    const RequestLimit limit(*m_options.clock, request.limit, token);
    Answer answer;
    try {
        const std::unique_ptr<HTTPReplyReader> reader = openRequest(m_options, request, limit.token());
        answer.status = co_await answerStatus(*reader, address);
        answer.body = co_await boundedBody(*reader, request.bodyLimit, address, limit.token());
        answer.json = co_await parsedOffThread(answer.body);
        // The parse was not given the token, so a cancellation or timeout during it is noticed
        // here.
        limit.token().throwIfCancelled();
    } catch (...) {
        rethrowTranslated(request, address, limit, answer.status != 0);
    }
    co_return answer;
}

QCoro::Task<OllamaClient::Answer> OllamaClient::stream(Request request, LineHandler onLine, CancellationToken token) const
{
    const QUrl address = m_options.baseURL;
    const RequestLimit limit(*m_options.clock, request.limit, token);
    Answer answer;
    try {
        const std::unique_ptr<HTTPReplyReader> reader = openRequest(m_options, request, limit.token());
        answer.status = co_await answerStatus(*reader, address);
        if (!answer.succeeded()) {
            // A failed answer is held to the line limit; the request's own bodyLimit plays no part
            // in stream().
            answer.body = co_await boundedBody(*reader, lineLimit, address, limit.token());
            answer.json = co_await parsedOffThread(answer.body);
            co_return answer;
        }
        // Bytes may wait faster than they are read; the window still runs every few milliseconds.
        EventLoopSlice slice;
        // Carries the start of an unfinished line from one piece to the next.
        QByteArray pending;
        bool reading = true;
        while (reading) {
            const QByteArray piece = co_await reader->next(readBufferSize);
            const bool ended = piece.isEmpty();
            pending += piece;
            QList<QByteArray> lines;
            qsizetype start = 0;
            // With {"a":1}, a newline and then {"b" in the buffer, the first line spans 0 to 7 and
            // start moves to 8. No further newline is found, so the last four bytes wait for the
            // next piece.
            while (start < pending.size()) {
                qsizetype end = pending.indexOf('\n', start);
                if (end < 0 && !ended)
                    break;
                // At the end of the stream a last line without a newline still counts. start then
                // lands one past the buffer's size, which is why the removal below uses qMin.
                if (end < 0)
                    end = pending.size();
                const QByteArrayView line = QByteArrayView(pending).sliced(start, end - start);
                if (line.size() > lineLimit)
                    throw OllamaError(OllamaError::Kind::tooLarge, address);
                // Copied because the view points into `pending`, which is changed below before the
                // lines are parsed.
                if (!isBlankLine(line))
                    lines.append(line.toByteArray());
                start = end + 1;
            }
            pending.remove(0, qMin(start, pending.size()));
            // An unfinished line over the limit fails now; waiting for its newline would let the
            // buffer grow without bound.
            if (pending.size() > lineLimit)
                throw OllamaError(OllamaError::Kind::tooLarge, address);
            if (!lines.isEmpty()) {
                const QList<QJsonObject> objects = co_await linesOffThread(std::move(lines), address);
                // Keeps lines from reaching the handler when the request was cancelled while they
                // were being parsed.
                limit.token().throwIfCancelled();
                for (const QJsonObject &object : objects) {
                    // The rest of the batch is dropped, and the flag ends the outer loop.
                    if (!onLine(object)) {
                        reading = false;
                        break;
                    }
                    // One piece can hold many short lines, so the event loop gets its turns
                    // between handler calls too.
                    if (slice.due()) {
                        co_await slice.yield();
                        limit.token().throwIfCancelled();
                    }
                }
            }
            if (ended)
                break;
            if (slice.due()) {
                co_await slice.yield();
                limit.token().throwIfCancelled();
            }
        }
    } catch (...) {
        rethrowTranslated(request, address, limit, answer.status != 0);
    }
    co_return answer;
}

QUrl OllamaClient::addressFromEnvironment()
{
    QString host = qEnvironmentVariable("OLLAMA_HOST").trimmed();
    if (host.isEmpty())
        host = QStringLiteral("127.0.0.1");
    // Must come before parsing: QUrl would read "localhost:8080" as a scheme "localhost" and a
    // path.
    if (!host.contains(QStringLiteral("://")))
        host.prepend(QStringLiteral("http://"));
    QUrl url(host);
    // Another scheme, such as ftp, discards the whole value, its host and port included.
    if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https"))
        url = QUrl(QStringLiteral("http://127.0.0.1"));
    // The server's "listen everywhere" addresses are reached on this computer.
    if (url.host().isEmpty() || url.host() == u"0.0.0.0" || url.host() == u"::")
        url.setHost(QStringLiteral("127.0.0.1"));
    if (url.port() < 0)
        url.setPort(url.scheme() == u"https" ? 443 : ollamaDefaultPort);
    return url;
}

QString OllamaClient::shownAddress(const QUrl &address)
{
    // Scheme, host, port and path remain, so servers on different ports can still be told apart.
    return address.adjusted(QUrl::RemoveUserInfo | QUrl::StripTrailingSlash | QUrl::RemoveQuery | QUrl::RemoveFragment)
        .toString();
}

} // namespace nemba
