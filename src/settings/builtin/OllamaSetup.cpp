#include "OllamaSetup.h"

#include "BackendError.h"
#include "foundation/async/Cancellation.h"
#include "foundation/data/Json.h"
#include "foundation/text/Text.h"
#include "transport/HTTPReplyReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>

namespace nemba {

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

const QString toolName = QStringLiteral("nemba_local_model_check");

struct Answer
{
    int status = 0;
    QByteArray body;
};

QUrl endpoint(const QUrl &base, const QString &path)
{
    QUrl url = base;
    QString basePath = url.path();
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    url.setPath(basePath + QLatin1Char('/') + path);
    return url;
}

std::shared_ptr<QNetworkAccessManager> sharedSession()
{
    // One for all preparations while any is alive; it belongs to the main thread.
    static std::weak_ptr<QNetworkAccessManager> shared;
    std::shared_ptr<QNetworkAccessManager> session = shared.lock();
    if (!session) {
        session = std::make_shared<QNetworkAccessManager>();
        session->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
        session->setTransferTimeout(120 * 1000);
        shared = session;
    }
    return session;
}

std::unique_ptr<HTTPReplyReader> open(QNetworkAccessManager &session, const QByteArray &method, const QUrl &url,
                                      const std::optional<QJsonObject> &body, const CancellationToken &token)
{
    token.throwIfCancelled();
    QNetworkRequest request(url);
    request.setTransferTimeout(static_cast<int>(LiveOllamaSetup::requestTimeout.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("Accept", "application/json");
    QNetworkReply *reply = nullptr;
    if (body) {
        request.setRawHeader("Content-Type", "application/json");
        reply = session.sendCustomRequest(request, method, QJsonDocument(*body).toJson(QJsonDocument::Compact));
    } else {
        reply = session.sendCustomRequest(request, method);
    }
    return std::make_unique<HTTPReplyReader>(reply, token, LiveOllamaSetup::resourceTimeout);
}

// The status of a request that could be sent; a transport failure becomes
// `unavailable`, an answer that is not HTTP `invalidResponse`.
QCoro::Task<int> mappedStatus(HTTPReplyReader &reader)
{
    std::optional<int> status;
    try {
        status = co_await reader.status();
    } catch (const NetworkError &) {
        throw OllamaSetupError::unavailable();
    } catch (const BackendError &error) {
        if (error.kind() != BackendError::Kind::badResponse)
            throw;
        throw OllamaSetupError::invalidResponse();
    }
    if (!status)
        throw OllamaSetupError::invalidResponse();
    co_return *status;
}

QCoro::Task<Answer> fetch(QNetworkAccessManager &session, QByteArray method, QUrl url,
                          std::optional<QJsonObject> body, CancellationToken token)
{
    const std::unique_ptr<HTTPReplyReader> reader = open(session, method, url, body, token);
    Answer answer;
    answer.status = co_await mappedStatus(*reader);
    std::optional<QByteArray> bytes;
    try {
        bytes = co_await reader->readAll(LiveOllamaSetup::bodyLimit);
    } catch (const NetworkError &) {
        throw OllamaSetupError::unavailable();
    }
    if (!bytes)
        throw OllamaSetupError::invalidResponse();
    answer.body = std::move(*bytes);
    co_return answer;
}

void checkResponse(int status, const std::optional<QByteArray> &body, bool notFoundMeansTooOld)
{
    if (status >= 200 && status <= 299)
        return;
    if (status == 404 && notFoundMeansTooOld)
        throw OllamaSetupError::updateRequired();
    if (body) {
        const QJsonDocument document = QJsonDocument::fromJson(*body);
        const QJsonValue error = document.object().value(QStringLiteral("error"));
        if (error.isString() && !isBlank(error.toString()))
            throw OllamaSetupError::server(error.toString());
    }
    throw OllamaSetupError::server(QStringLiteral("request failed with status ") + QString::number(status));
}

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
    QList<JsonNode> elements;
    for (qsizetype index = 0; index < array.size(); ++index)
        elements.append(node.element(array, index));
    return elements;
}

template<typename Read>
auto decoded(const QByteArray &body, Read read)
{
    try {
        return read(JsonNode(parseJson(body)).object());
    } catch (const DecodingError &) {
        throw OllamaSetupError::invalidResponse();
    }
}

QString normalizedModelName(const QString &name)
{
    QString lowered = name.toLower();
    if (!lowered.contains(QLatin1Char(':')))
        lowered += QStringLiteral(":latest");
    return lowered;
}

QJsonObject toolCheckBody(const QString &model)
{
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
std::optional<std::optional<QString>> toolAttemptFailure(const QByteArray &body)
{
    struct Reading
    {
        bool called = false;
        std::optional<QString> detail;
    };
    Reading reading;
    try {
        const JsonObject root = JsonNode(parseJson(body)).object();
        for (const JsonNode &choiceNode : requiredArray(root, QStringLiteral("choices"))) {
            const JsonObject message = requiredObject(choiceNode.object(), QStringLiteral("message"));
            if (message.hasValue(QStringLiteral("tool_calls"))) {
                for (const JsonNode &call : requiredArray(message, QStringLiteral("tool_calls"))) {
                    const JsonObject function = requiredObject(call.object(), QStringLiteral("function"));
                    if (function.required<QString>(QStringLiteral("name")) == toolName)
                        reading.called = true;
                }
            }
            QStringList parts;
            for (const QString &key : {QStringLiteral("reasoning"), QStringLiteral("content")}) {
                if (const std::optional<QString> text = nonBlank(message.optional<QString>(key)))
                    parts.append(*text);
            }
            if (!reading.detail && !parts.isEmpty())
                reading.detail = parts.join(QLatin1Char(' '));
        }
    } catch (const DecodingError &) {
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder(body);
        if (decoder.hasError())
            return std::optional<QString>();
        return std::optional<QString>(text);
    }
    if (reading.called)
        return std::nullopt;
    return reading.detail;
}

class Preparation
{
public:
    Preparation(QNetworkAccessManager &session, QString model, QUrl base, OllamaProgressHandler progress,
                CancellationToken token)
        : m_session(session)
        , m_model(std::move(model))
        , m_base(std::move(base))
        , m_progress(std::move(progress))
        , m_token(std::move(token))
    {
    }

    QCoro::Task<QString> run()
    {
        report(OllamaSetupProgress::Stage::checking);
        const QString version = co_await serverVersion();
        const Answer openAI = co_await get("v1/models");
        checkResponse(openAI.status, openAI.body, true);
        if (!(co_await isInstalled()))
            co_await pull();
        co_await checkToolSupport();
        report(OllamaSetupProgress::Stage::testing);
        co_await checkToolUse();
        co_return version;
    }

private:
    void report(OllamaSetupProgress::Stage stage, std::optional<double> fraction = std::nullopt)
    {
        if (m_progress)
            m_progress(OllamaSetupProgress{stage, fraction});
    }

    // Paths are literals: GCC 12 destroys temporaries of a co_await expression twice.
    QCoro::Task<Answer> get(const char *path)
    {
        const QUrl url = endpoint(m_base, QString::fromLatin1(path));
        QByteArray method = QByteArrayLiteral("GET");
        std::optional<QJsonObject> noBody;
        CancellationToken token = m_token;
        Answer answer = co_await fetch(m_session, std::move(method), url, std::move(noBody), std::move(token));
        co_return answer;
    }

    QCoro::Task<Answer> post(const char *path, QJsonObject body)
    {
        const QUrl url = endpoint(m_base, QString::fromLatin1(path));
        QByteArray method = QByteArrayLiteral("POST");
        std::optional<QJsonObject> content = std::move(body);
        CancellationToken token = m_token;
        Answer answer = co_await fetch(m_session, std::move(method), url, std::move(content), std::move(token));
        co_return answer;
    }

    QCoro::Task<QString> serverVersion()
    {
        const Answer answer = co_await get("api/version");
        checkResponse(answer.status, answer.body, true);
        co_return decoded(answer.body, [](const JsonObject &root) {
            return root.required<QString>(QStringLiteral("version"));
        });
    }

    QCoro::Task<bool> isInstalled()
    {
        const Answer answer = co_await get("api/tags");
        checkResponse(answer.status, answer.body, false);
        const QStringList names = decoded(answer.body, [](const JsonObject &root) {
            QStringList names;
            for (const JsonNode &node : requiredArray(root, QStringLiteral("models"))) {
                const JsonObject entry = node.object();
                const QString name = entry.required<QString>(QStringLiteral("name"));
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
        checkResponse(answer.status, answer.body, false);
        const QStringList capabilities = decoded(answer.body, [](const JsonObject &root) {
            return root.optional<QStringList>(QStringLiteral("capabilities")).value_or(QStringList());
        });
        if (!capabilities.contains(QStringLiteral("tools"), Qt::CaseInsensitive))
            throw OllamaSetupError::toolsMissing(m_model);
    }

    QCoro::Task<> pull()
    {
        report(OllamaSetupProgress::Stage::downloading);
        const QJsonObject body{{QStringLiteral("model"), m_model}, {QStringLiteral("stream"), true}};
        const std::unique_ptr<HTTPReplyReader> reader =
            open(m_session, QByteArrayLiteral("POST"), endpoint(m_base, QStringLiteral("api/pull")), body, m_token);
        const int status = co_await mappedStatus(*reader);
        checkResponse(status, std::nullopt, false);
        // Failures while the lines stream reach the caller as they are.
        double fraction = 0;
        QByteArray pending;
        bool ended = false;
        while (!ended) {
            const QByteArray piece = co_await reader->next(64 * 1024);
            ended = piece.isEmpty();
            pending += piece;
            qsizetype start = 0;
            while (true) {
                const qsizetype end = pending.indexOf('\n', start);
                if (end < 0 && !ended)
                    break;
                QByteArray line = pending.mid(start, (end < 0 ? pending.size() : end) - start);
                start = end < 0 ? pending.size() : end + 1;
                if (line.endsWith('\r'))
                    line.chop(1);
                if (line.size() > LiveOllamaSetup::pullLineLimit)
                    throw OllamaSetupError::invalidResponse();
                handlePullLine(line, fraction);
                if (end < 0)
                    break;
            }
            pending.remove(0, start);
            if (pending.size() > LiveOllamaSetup::pullLineLimit)
                throw OllamaSetupError::invalidResponse();
        }
    }

    void handlePullLine(const QByteArray &line, double &fraction)
    {
        if (line.isEmpty())
            return;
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
        if (const std::optional<QString> error = nonBlank(update.error))
            throw OllamaSetupError::server(*error);
        if (update.completed && update.total && *update.total >= 1) {
            const double ratio = std::min(1.0, double(*update.completed) / double(*update.total));
            // A later part of the model starts its counts again; the bar never goes back.
            fraction = std::max(fraction, ratio);
            report(OllamaSetupProgress::Stage::downloading, fraction);
        } else {
            report(OllamaSetupProgress::Stage::downloading);
        }
    }

    QCoro::Task<> checkToolUse()
    {
        try {
            std::optional<QString> detail;
            for (int attempt = 0; attempt < 2; ++attempt) {
                QJsonObject body = toolCheckBody(m_model);
                const Answer answer = co_await post("v1/chat/completions", std::move(body));
                checkResponse(answer.status, answer.body, false);
                const std::optional<std::optional<QString>> failure = toolAttemptFailure(answer.body);
                if (!failure)
                    co_return;
                detail = *failure;
            }
            if (detail)
                detail = leadingCharacters(*detail, LiveOllamaSetup::detailLimit);
            throw OllamaSetupError::toolCheckFailed(m_model, detail);
        } catch (const OllamaSetupError &) {
            throw;
        } catch (const CancellationError &) {
            throw;
        } catch (const std::exception &error) {
            throw OllamaSetupError::toolCheckFailed(m_model, describeError(error));
        }
    }

    QNetworkAccessManager &m_session;
    QString m_model;
    QUrl m_base;
    OllamaProgressHandler m_progress;
    CancellationToken m_token;
};

} // namespace

LiveOllamaSetup::LiveOllamaSetup(std::shared_ptr<QNetworkAccessManager> session)
    : m_session(session ? std::move(session) : sharedSession())
{
}

QCoro::Task<QString> LiveOllamaSetup::prepare(QString model, QUrl baseURL, OllamaProgressHandler progress,
                                              CancellationToken token)
{
    // The session outlives the preparation even when this value goes first.
    const std::shared_ptr<QNetworkAccessManager> session = m_session;
    Preparation preparation(*session, std::move(model), std::move(baseURL), std::move(progress), std::move(token));
    QString version = co_await preparation.run();
    co_return version;
}

} // namespace nemba
