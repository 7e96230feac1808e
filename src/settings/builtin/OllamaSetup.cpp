/*
 * Makes a model ready on an Ollama server: it checks that the server answers, downloads the model
 * when it is not listed, and tests that it can call a tool. `LiveOllamaSetup::prepare` builds a
 * `Preparation` for the call, and its `run` awaits the steps in a fixed order and returns the
 * server's version text. The steps share one client, model name, progress handler and cancellation
 * token. Ordinary requests pass through `fetch`, then `checkResponse` judges the status and
 * `decoded` reads the JSON; the download streams its lines instead. Failures found by these
 * helpers surface as `OllamaSetupError`, while a cancellation passes through as itself.
 */
#include "OllamaSetup.h"

#include "BackendError.h"
#include "foundation/async/Cancellation.h"
#include "foundation/data/Json.h"
#include "foundation/text/Text.h"
#include "ollama/OllamaClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QStringDecoder>

namespace nemba {

// `m_payload` holds the server's own text for `server` and the model's name for `toolsMissing` and
// `toolCheckFailed`. A blank detail counts as none, so the sentence never ends in an empty
// quotation.
QString OllamaSetupError::description() const
{
    switch (m_kind) {
    case Kind::server:
        return QStringLiteral("Ollama reported: ") + m_payload;
    case Kind::toolsMissing:
        return m_payload + QStringLiteral(" does not report tool support, which Nemba bots require.");
    case Kind::toolCheckFailed:
        if (const std::optional<QString> detail = nonBlank(m_detail))
            return m_payload + QStringLiteral(" could not complete Nemba's tool-use check. Ollama returned: ") + *detail;
        return m_payload + QStringLiteral(" could not complete Nemba's tool-use check.");
    case Kind::unavailable:
        return QStringLiteral("Open Ollama on this computer, then try again.");
    case Kind::updateRequired:
        return QStringLiteral("This Ollama version is too old for Nemba. Update Ollama, then try again.");
    case Kind::invalidResponse:
        return QStringLiteral("Ollama returned a response Nemba could not read.");
    }
    return {};
}

namespace {

// `toolCheckBody` offers the tool under this name and `toolAttemptFailure` looks for it in the
// answer. The user message in `toolCheckBody` spells it out again, so a rename has to change both.
const QString toolName = QStringLiteral("nemba_local_model_check");

using Answer = OllamaClient::Answer;

std::shared_ptr<QNetworkAccessManager> sharedSession()
{
    // One for all preparations while any is alive; it belongs to the main thread.
    static std::weak_ptr<QNetworkAccessManager> shared;
    // The static pointer is weak and keeps nothing alive: once the last holder lets go, the
    // manager is destroyed and the next call makes a new one.
    std::shared_ptr<QNetworkAccessManager> session = shared.lock();
    if (!session) {
        session = std::make_shared<QNetworkAccessManager>();
        session->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
        // In milliseconds, so two minutes. Qt counts the time without any bytes moving, not the
        // whole transfer, so a long download is not ended by this while data keeps coming.
        session->setTransferTimeout(120 * 1000);
        shared = session;
    }
    return session;
}

// A request that got no answer to read: nothing answered (or in time)
// becomes `unavailable`, an answer that is not HTTP or not readable `invalidResponse`.
OllamaSetupError setupError(const OllamaError &error)
{
    switch (error.kind()) {
    case OllamaError::Kind::unreachable:
    case OllamaError::Kind::timedOut:
        return OllamaSetupError::unavailable();
    case OllamaError::Kind::notHTTP:
    case OllamaError::Kind::tooLarge:
    case OllamaError::Kind::unreadable:
        break;
    }
    return OllamaSetupError::invalidResponse();
}

// `path` is relative and has no leading slash, as in "api/tags". The download is built here too,
// so a limit changed for the quick checks also changes for it.
OllamaClient::Request setupRequest(QByteArray method, const char *path, std::optional<QJsonObject> body)
{
    OllamaClient::Request request;
    request.method = std::move(method);
    request.path = QString::fromLatin1(path);
    request.body = std::move(body);
    request.limit = LiveOllamaSetup::resourceTimeout;
    request.idleLimit = LiveOllamaSetup::requestTimeout;
    request.bodyLimit = LiveOllamaSetup::bodyLimit;
    return request;
}

// Leaves the status alone: an answer with status 500 is returned like any other, and the caller
// passes it to `checkResponse`. `client` is held by reference across the await, so it must outlive
// the task; the request and token are owned by the task itself.
QCoro::Task<Answer> fetch(const OllamaClient &client, OllamaClient::Request request, CancellationToken token)
{
    Answer answer;
    try {
        answer = co_await client.send(std::move(request), std::move(token));
    } catch (const OllamaError &error) {
        throw setupError(error);
    } catch (const NetworkError &) {
        throw OllamaSetupError::unavailable();
    }
    co_return answer;
}

// With the flag set, a 404 becomes `updateRequired` whatever its text says. Without it, a 404
// saying "model not found" is shown in those words, and a 500 with blank text becomes "request
// failed with status 500".
void checkResponse(int status, const std::optional<QString> &error, bool notFoundMeansTooOld)
{
    if (status >= 200 && status <= 299)
        return;
    if (status == 404 && notFoundMeansTooOld)
        throw OllamaSetupError::updateRequired();
    if (error && !isBlank(*error))
        throw OllamaSetupError::server(*error);
    throw OllamaSetupError::server(QStringLiteral("request failed with status ") + QString::number(status));
}

void checkResponse(const Answer &answer, bool notFoundMeansTooOld)
{
    checkResponse(answer.status, answer.errorText(), notFoundMeansTooOld);
}

// A missing key is reported as a `DecodingError`, which `decoded` turns into `invalidResponse` and
// `toolAttemptFailure` treats as a failed attempt. Call it only beneath one of those two.
JsonObject requiredObject(const JsonObject &parent, const QString &key)
{
    if (!parent.contains(key))
        throw DecodingError::keyNotFound(parent.path(), key);
    return parent.node(key).object();
}

// The members of a required array, each as a node.
QList<JsonNode> requiredArray(const JsonObject &parent, const QString &key)
{
    if (!parent.contains(key))
        throw DecodingError::keyNotFound(parent.path(), key);
    const JsonNode node = parent.node(key);
    const QJsonArray array = node.array();
    // An empty array is no error: a server with no models yields an empty list, so `isInstalled`
    // answers false and the download starts.
    QList<JsonNode> elements;
    for (qsizetype index = 0; index < array.size(); ++index)
        elements.append(node.element(array, index));
    return elements;
}

// Runs `read` on the root object and returns whatever it returns. Only a `DecodingError` is
// translated; other exceptions thrown inside `read` pass through unchanged.
template<typename Read>
auto decoded(const QJsonValue &json, Read read)
{
    try {
        return read(JsonNode(json).object());
    } catch (const DecodingError &) {
        throw OllamaSetupError::invalidResponse();
    }
}

// Gives names one form for comparison: "Llama3" becomes "llama3:latest", and "Qwen:7B" becomes
// "qwen:7b". Both sides must go through it; requests still carry the name as it was given.
QString normalizedModelName(const QString &name)
{
    QString lowered = name.toLower();
    if (!lowered.contains(QLatin1Char(':')))
        lowered += QStringLiteral(":latest");
    return lowered;
}

QJsonObject toolCheckBody(const QString &model)
{
    // The schema demands one string, `probe_id`, but `toolAttemptFailure` checks only the name of
    // the called function, not the arguments.
    const QJsonObject parameters{
        {QStringLiteral("type"), QStringLiteral("object")},
        {QStringLiteral("properties"),
         QJsonObject{{QStringLiteral("probe_id"), QJsonObject{{QStringLiteral("type"), QStringLiteral("string")}}}}},
        {QStringLiteral("required"), QJsonArray{QStringLiteral("probe_id")}},
        {QStringLiteral("additionalProperties"), false},
    };
    const QJsonObject function{
        {QStringLiteral("name"), toolName},
        {QStringLiteral("description"), QStringLiteral("Reports whether a local model can call Nemba tools.")},
        {QStringLiteral("parameters"), parameters},
    };
    // Streaming is off because `toolAttemptFailure` reads one complete JSON answer. The token cap
    // bounds how long a model that ignores the instruction can go on.
    return QJsonObject{
        {QStringLiteral("model"), model},
        {QStringLiteral("stream"), false},
        {QStringLiteral("max_tokens"), 256},
        {QStringLiteral("messages"),
         QJsonArray{
             QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                         {QStringLiteral("content"),
                          QStringLiteral("This is a tool-call compatibility test. Reply only by calling the provided tool.")}},
             QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                         {QStringLiteral("content"),
                          QStringLiteral("Call nemba_local_model_check with probe_id set to nemba-setup.")}},
         }},
        {QStringLiteral("tools"),
         QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("function")}, {QStringLiteral("function"), function}}}},
    };
}

// None when the answer calls the check tool; otherwise the failed attempt's
// detail, itself none when there is nothing to show.
std::optional<std::optional<QString>> toolAttemptFailure(const Answer &answer)
{
    struct Reading
    {
        bool called = false;
        std::optional<QString> detail;
    };
    // Collected over all choices: a call in any of them counts as success, even beside plain text.
    // The whole answer must decode, though, since an exception from a later choice discards a call
    // already seen.
    Reading reading;
    try {
        const JsonObject root = JsonNode(answer.json).object();
        for (const JsonNode &choiceNode : requiredArray(root, QStringLiteral("choices"))) {
            const JsonObject message = requiredObject(choiceNode.object(), QStringLiteral("message"));
            // A plain text reply may come without `tool_calls`. Asking for the array regardless
            // would throw and replace the reply's text with the raw body as the detail.
            if (message.hasValue(QStringLiteral("tool_calls"))) {
                for (const JsonNode &call : requiredArray(message, QStringLiteral("tool_calls"))) {
                    const JsonObject function = requiredObject(call.object(), QStringLiteral("function"));
                    if (function.required<QString>(QStringLiteral("name")) == toolName)
                        reading.called = true;
                }
            }
            // Reasoning comes before content: "Let me see" and "Hello" give "Let me see Hello".
            // The first choice with any text supplies the detail.
            QStringList parts;
            for (const QString &key : {QStringLiteral("reasoning"), QStringLiteral("content")}) {
                if (const std::optional<QString> text = nonBlank(message.optional<QString>(key)))
                    parts.append(*text);
            }
            if (!reading.detail && !parts.isEmpty())
                reading.detail = parts.join(QLatin1Char(' '));
        }
    } catch (const DecodingError &) {
        // An answer of another shape is shown raw, as long as it is valid UTF-8. The error flag is
        // meaningful only after the string has been built, so the order of these lines matters.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder(answer.body);
        if (decoder.hasError())
            return std::optional<QString>();
        return std::optional<QString>(text);
    }
    if (reading.called)
        return std::nullopt;
    // This fills the outer optional even when the detail is none, which means "failed, nothing to
    // show". Returning `std::nullopt` here would mean success.
    return reading.detail;
}

// The state of one preparation. Its member coroutines use `this` across awaits, so the object must
// stay in place until `run` has finished. It borrows the session, which must live longer.
class Preparation
{
public:
    Preparation(QNetworkAccessManager &session, QString model, QUrl base, OllamaProgressHandler progress,
                CancellationToken token)
        : m_client(OllamaClient::Options{std::move(base), [&session] { return &session; }, nullptr})
        , m_model(std::move(model))
        , m_progress(std::move(progress))
        , m_token(std::move(token))
    {
    }

    // The order matters. The version request shows first that a server answers, and "v1/models"
    // that it has the API family the tool check uses; only its status is read. The download
    // precedes `checkToolSupport` because "api/show" describes a model the server already has. The
    // declared capability is checked before the slower trial with real generation.
    QCoro::Task<QString> run()
    {
        report(OllamaSetupProgress::Stage::checking);
        const QString version = co_await serverVersion();
        const Answer openAI = co_await get("v1/models");
        checkResponse(openAI, true);
        if (!(co_await isInstalled()))
            co_await pull();
        co_await checkToolSupport();
        report(OllamaSetupProgress::Stage::testing);
        co_await checkToolUse();
        co_return version;
    }

private:
    // The handler may be empty; calling an empty `std::function` would throw.
    void report(OllamaSetupProgress::Stage stage, std::optional<double> fraction = std::nullopt)
    {
        if (m_progress)
            m_progress(OllamaSetupProgress{stage, fraction});
    }

    // Paths are literals: GCC 12 destroys temporaries of a co_await expression twice.
    QCoro::Task<Answer> get(const char *path)
    {
        OllamaClient::Request request = setupRequest(QByteArrayLiteral("GET"), path, std::nullopt);
        // A copy, since `fetch` consumes its token and later requests still need `m_token`.
        CancellationToken token = m_token;
        Answer answer = co_await fetch(m_client, std::move(request), std::move(token));
        co_return answer;
    }

    QCoro::Task<Answer> post(const char *path, QJsonObject body)
    {
        OllamaClient::Request request = setupRequest(QByteArrayLiteral("POST"), path, std::move(body));
        CancellationToken token = m_token;
        Answer answer = co_await fetch(m_client, std::move(request), std::move(token));
        co_return answer;
    }

    // The text is handed to the caller without being compared with a minimum. An old server is
    // recognised by a 404 here or on "v1/models".
    QCoro::Task<QString> serverVersion()
    {
        const Answer answer = co_await get("api/version");
        checkResponse(answer, true);
        co_return decoded(answer.json, [](const JsonObject &root) {
            return root.required<QString>(QStringLiteral("version"));
        });
    }

    QCoro::Task<bool> isInstalled()
    {
        const Answer answer = co_await get("api/tags");
        checkResponse(answer, false);
        const QStringList names = decoded(answer.json, [](const JsonObject &root) {
            QStringList names;
            for (const JsonNode &node : requiredArray(root, QStringLiteral("models"))) {
                const JsonObject entry = node.object();
                const QString name = entry.required<QString>(QStringLiteral("name"));
                // `model` is preferred and `name` is the fallback, yet `name` is required: one
                // entry without it makes the whole list an `invalidResponse`.
                names.append(entry.optional<QString>(QStringLiteral("model")).value_or(name));
            }
            return names;
        });
        const QString wanted = normalizedModelName(m_model);
        co_return std::any_of(names.cbegin(), names.cend(),
                              [&wanted](const QString &name) { return normalizedModelName(name) == wanted; });
    }

    QCoro::Task<> checkToolSupport()
    {
        QJsonObject body{{QStringLiteral("model"), m_model}};
        const Answer answer = co_await post("api/show", std::move(body));
        checkResponse(answer, false);
        // A server that does not list capabilities is treated like one listing none, so the
        // preparation ends with `toolsMissing`.
        const QStringList capabilities = decoded(answer.json, [](const JsonObject &root) {
            return root.optional<QStringList>(QStringLiteral("capabilities")).value_or(QStringList());
        });
        if (!capabilities.contains(QStringLiteral("tools"), Qt::CaseInsensitive))
            throw OllamaSetupError::toolsMissing(m_model);
    }

    QCoro::Task<> pull()
    {
        report(OllamaSetupProgress::Stage::downloading);
        const QJsonObject body{{QStringLiteral("model"), m_model}, {QStringLiteral("stream"), true}};
        OllamaClient::Request request = setupRequest(QByteArrayLiteral("POST"), "api/pull", body);
        // Lives in this coroutine's frame and is shared by the line handler by reference. That
        // holds because the stream is awaited before the function returns.
        double fraction = 0;
        // Failures of the handler and of the connection while the lines stream reach the caller as they are.
        OllamaClient::LineHandler onLine = [this, &fraction](const QJsonObject &line) {
            handlePullLine(line, fraction);
            return true;
        };
        Answer answer;
        try {
            answer = co_await m_client.stream(std::move(request), std::move(onLine), m_token);
        } catch (const OllamaError &error) {
            throw setupError(error);
        }
        // No error text is passed, so a failed status is reported by its number; errors sent as
        // lines are thrown by `handlePullLine`.
        checkResponse(answer.status, std::nullopt, false);
    }

    void handlePullLine(const QJsonObject &line, double &fraction)
    {
        struct Update
        {
            std::optional<qint64> completed;
            std::optional<qint64> total;
            std::optional<QString> error;
        };
        const Update update = decoded(line, [](const JsonObject &root) {
            return Update{root.optional<qint64>(QStringLiteral("completed")),
                          root.optional<qint64>(QStringLiteral("total")),
                          root.optional<QString>(QStringLiteral("error"))};
        });
        // The download can fail after the response has begun, when the status can no longer tell,
        // so each line is checked for an error before its counts.
        if (const std::optional<QString> error = nonBlank(update.error))
            throw OllamaSetupError::server(*error);
        // A total below 1 is left out, which also avoids dividing by zero. With 50 of 200 the
        // fraction is 0.25; a next part at 10 of 100 gives 0.1, and 0.25 is kept. A count beyond
        // its total is capped at 1.
        if (update.completed && update.total && *update.total >= 1) {
            const double ratio = std::min(1.0, double(*update.completed) / double(*update.total));
            // A later part of the model starts its counts again; the bar never goes back.
            fraction = std::max(fraction, ratio);
            report(OllamaSetupProgress::Stage::downloading, fraction);
        } else {
            // Lines without usable counts report the stage with no fraction. The stored one stays,
            // so the next counted line does not fall below it.
            report(OllamaSetupProgress::Stage::downloading);
        }
    }

    // A model may answer in text once and call the tool the next time, so it gets two attempts.
    // Only an answer without the call is retried; a failed request or status ends the check at
    // once.
    QCoro::Task<> checkToolUse()
    {
        try {
            std::optional<QString> detail;
            for (int attempt = 0; attempt < 2; ++attempt) {
                QJsonObject body = toolCheckBody(m_model);
                const Answer answer = co_await post("v1/chat/completions", std::move(body));
                checkResponse(answer, false);
                const std::optional<std::optional<QString>> failure = toolAttemptFailure(answer);
                if (!failure)
                    co_return;
                // The last attempt decides: if the second has no detail, the first one's is
                // dropped.
                detail = *failure;
            }
            // Shortened here because the detail can be an entire response body.
            if (detail)
                detail = leadingCharacters(*detail, LiveOllamaSetup::detailLimit);
            throw OllamaSetupError::toolCheckFailed(m_model, detail);
        } catch (const OllamaSetupError &) {
            // This and the next handler keep the last one from relabelling errors: a server's
            // message stays as it is, and a cancellation is not reported as a failed tool check.
            throw;
        } catch (const CancellationError &) {
            throw;
        } catch (const std::exception &error) {
            throw OllamaSetupError::toolCheckFailed(m_model, describeError(error));
        }
    }

    OllamaClient m_client;
    QString m_model;
    OllamaProgressHandler m_progress;
    CancellationToken m_token;
};

} // namespace

// A null session selects the shared one. Holding it here keeps it alive between preparations, so
// other instances created meanwhile reuse it.
LiveOllamaSetup::LiveOllamaSetup(std::shared_ptr<QNetworkAccessManager> session)
    : m_session(session ? std::move(session) : sharedSession())
{
}

QCoro::Task<QString> LiveOllamaSetup::prepare(QString model, QUrl baseURL, OllamaProgressHandler progress,
                                              CancellationToken token)
{
    // The session outlives the preparation even when this value goes first.
    const std::shared_ptr<QNetworkAccessManager> session = m_session;
    // Declared after `session` and so destroyed before it, which the client inside needs because
    // it only borrows the manager.
    Preparation preparation(*session, std::move(model), std::move(baseURL), std::move(progress), std::move(token));
    QString version = co_await preparation.run();
    co_return version;
}

} // namespace nemba
