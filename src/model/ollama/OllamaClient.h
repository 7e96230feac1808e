#pragma once

#include "foundation/async/CancellationToken.h"
#include "foundation/system/NembaError.h"
#include "foundation/time/Clock.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace nemba {

// Why a request to a local model server got no answer Nemba could use. The
// descriptions are for the log; callers say it their own way.
class OllamaError : public NembaError
{
public:
    enum class Kind {
        // Nothing answered: refused, reset, no route, or the server went quiet.
        unreachable,
        // The request's whole time limit passed.
        timedOut,
        // What answered did not speak HTTP.
        notHTTP,
        // A body or a streamed line longer than the client reads.
        tooLarge,
        // A streamed line that is not a JSON object.
        unreadable,
    };

    OllamaError(Kind kind, QUrl address)
        : m_kind(kind)
        , m_address(std::move(address))
    {
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const QUrl &address() const { return m_address; }
    [[nodiscard]] QString description() const override;

private:
    Kind m_kind;
    QUrl m_address;
};

// The one client of an Ollama server's HTTP API. Every request is bounded the
// way the other streaming roads are: Qt's read buffer holds little ahead of
// the reader, a body and a streamed line have caps, reading yields to the
// event loop every few milliseconds, JSON is parsed on a worker thread, and
// the whole request ends at its limit on the injected clock however busy the
// server keeps it. Cancellable by token; failures are logged without bodies.
// Use it on the thread whose network manager it is given.
class OllamaClient
{
public:
    // The longest answer read whole (a list of many models fits easily).
    static constexpr qint64 bodyLimit = 16 * 1024 * 1024;
    // A streamed line is one small object (a piece of an answer, a download step).
    static constexpr qsizetype lineLimit = 64 * 1024;
    // What Qt takes off the socket ahead of the reader.
    static constexpr qint64 readBufferSize = 64 * 1024;

    struct Options
    {
        QUrl baseURL;
        // The network manager of the calling thread; none means every request fails as unreachable.
        std::function<QNetworkAccessManager *()> network;
        // Whole-request limits are timed on it; the system clock when null.
        Clock *clock = nullptr;
    };

    struct Request
    {
        QByteArray method = QByteArrayLiteral("GET");
        // Below the base URL's path, with or without a leading slash ("api/tags").
        QString path;
        // Sent as JSON when present.
        std::optional<QJsonObject> body;
        // The whole request, head to last byte.
        Duration limit = std::chrono::seconds(60);
        // No bytes for this long ends the request too (none: no such bound).
        std::optional<std::chrono::milliseconds> idleLimit;
        // For an answer read whole.
        qint64 bodyLimit = OllamaClient::bodyLimit;
    };

    struct Answer
    {
        int status = 0;
        // Empty for a streamed answer with a 2xx status.
        QByteArray body;
        // The body as JSON; undefined when it is not JSON (or not read).
        QJsonValue json;

        [[nodiscard]] bool succeeded() const { return status >= 200 && status <= 299; }
        // The "error" text Ollama puts in a failed answer, when it has one.
        [[nodiscard]] std::optional<QString> errorText() const;
    };

    // Called with each streamed line in order, on the calling thread; false
    // stops reading (the request ends and stream() returns).
    using LineHandler = std::function<bool(const QJsonObject &line)>;

    explicit OllamaClient(Options options);

    [[nodiscard]] const QUrl &baseURL() const { return m_options.baseURL; }
    [[nodiscard]] Clock &clock() const { return *m_options.clock; }

    // One answer read whole. Throws OllamaError, CancellationError once
    // `token` is cancelled, or NetworkError for another failure of the request.
    [[nodiscard]] QCoro::Task<Answer> send(Request request, CancellationToken token = {}) const;

    // A streamed answer: lines of JSON, each an object, handed to `onLine`.
    // A status outside 2xx is returned at once with its body read whole; the
    // handler's own exceptions end the request and pass through. Throws as
    // send() does, and OllamaError unreadable or tooLarge for a line.
    [[nodiscard]] QCoro::Task<Answer> stream(Request request, LineHandler onLine, CancellationToken token = {}) const;

    // OLLAMA_HOST ("host", "host:port" or a URL), else http://127.0.0.1:11434,
    // the way Ollama's own tools read it.
    [[nodiscard]] static QUrl addressFromEnvironment();
    // The address as a person reads it: no user info, no trailing slash.
    [[nodiscard]] static QString shownAddress(const QUrl &address);

private:
    Options m_options;
};

} // namespace nemba
