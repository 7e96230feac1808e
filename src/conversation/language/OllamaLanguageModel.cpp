#include "OllamaLanguageModel.h"

#include "GrowingJsonObject.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <optional>

namespace nemba {

namespace {

constexpr int ollamaDefaultPort = 11434;
constexpr std::chrono::seconds ollamaListLimit{5};
const QString ollamaKeepAlive = QStringLiteral("10m");

QUrl ollamaEndpoint(const QUrl &base, const QString &path)
{
    QUrl url = base;
    QString prefix = url.path();
    while (prefix.endsWith(u'/'))
        prefix.chop(1);
    url.setPath(prefix + path);
    return url;
}

QNetworkRequest ollamaRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    return request;
}

bool namesEmbedding(const QString &text)
{
    return text.contains(QStringLiteral("embed"), Qt::CaseInsensitive);
}

bool isEmbeddingModel(const QJsonObject &model)
{
    if (namesEmbedding(model.value(QStringLiteral("name")).toString()))
        return true;
    const QJsonObject details = model.value(QStringLiteral("details")).toObject();
    if (namesEmbedding(details.value(QStringLiteral("family")).toString()))
        return true;
    const QJsonArray families = details.value(QStringLiteral("families")).toArray();
    for (const QJsonValue &family : families) {
        if (namesEmbedding(family.toString()))
            return true;
    }
    return false;
}

// A reply that never reached the server, as opposed to an answer with an error.
bool didNotReach(const QNetworkReply &reply)
{
    return reply.error() != QNetworkReply::NoError
        && !reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

// The process's one network manager for the model, on the main thread.
QNetworkAccessManager *sharedOllamaNetwork()
{
    static QPointer<QNetworkAccessManager> network;
    if (!network && QCoreApplication::instance())
        network = new QNetworkAccessManager(QCoreApplication::instance());
    return network;
}

} // namespace

struct OllamaLanguageModel::State
{
    enum class Reach { unknown, unreachable, reachable };

    Options options;
    Reach reach = Reach::unknown;
    QString model;
    std::optional<Instant> listReadAt;
    bool listing = false;
    QList<std::function<void()>> waiters;
    // A request to the model finished: it is in memory.
    bool loaded = false;
    int outstanding = 0;

    [[nodiscard]] bool canGenerate() const { return reach == Reach::reachable && !model.isEmpty(); }

    void noteUnreachable()
    {
        reach = Reach::unreachable;
        loaded = false;
    }

    void wakeWaiters()
    {
        const QList<std::function<void()>> woken = std::exchange(waiters, {});
        for (const std::function<void()> &waiter : woken)
            waiter();
    }

    static void readList(const std::shared_ptr<State> &state)
    {
        if (state->listing)
            return;
        QNetworkAccessManager *network = state->options.network ? state->options.network() : nullptr;
        if (!network) {
            state->listReadAt = state->options.clock->now();
            state->noteUnreachable();
            state->wakeWaiters();
            return;
        }
        state->listing = true;
        QNetworkRequest request = ollamaRequest(ollamaEndpoint(state->options.baseURL, QStringLiteral("/api/tags")));
        request.setTransferTimeout(int(std::chrono::milliseconds(ollamaListLimit).count()));
        QNetworkReply *reply = network->get(request);
        const std::weak_ptr<State> weak = state;
        QObject::connect(reply, &QNetworkReply::finished, reply, [weak, reply] {
            reply->deleteLater();
            const std::shared_ptr<State> state = weak.lock();
            if (!state)
                return;
            state->listing = false;
            state->listReadAt = state->options.clock->now();
            const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
            if (reply->error() != QNetworkReply::NoError || !document.isObject()) {
                state->noteUnreachable();
            } else {
                const QString named = state->options.modelName ? state->options.modelName().trimmed() : QString();
                const QString model = pickModel(document.object().value(QStringLiteral("models")).toArray(), named);
                if (model != state->model || state->reach != Reach::reachable)
                    state->loaded = false;
                state->reach = Reach::reachable;
                state->model = model;
            }
            state->wakeWaiters();
        });
    }

    void readListIfStale(const std::shared_ptr<State> &self)
    {
        if (!listing && (!listReadAt || options.clock->now() - *listReadAt >= listLifetime))
            readList(self);
    }

    // Posts one chat request; `finished` is called once, with whether it succeeded.
    static QNetworkReply *postChat(const std::shared_ptr<State> &state, const QJsonObject &body)
    {
        QNetworkAccessManager *network = state->options.network ? state->options.network() : nullptr;
        if (!network)
            return nullptr;
        QNetworkReply *reply = network->post(ollamaRequest(ollamaEndpoint(state->options.baseURL, QStringLiteral("/api/chat"))),
                                             QJsonDocument(body).toJson(QJsonDocument::Compact));
        ++state->outstanding;
        const std::weak_ptr<State> weak = state;
        QObject::connect(reply, &QNetworkReply::finished, reply, [weak, reply] {
            const std::shared_ptr<State> state = weak.lock();
            if (!state)
                return;
            --state->outstanding;
            if (reply->error() == QNetworkReply::NoError) {
                state->loaded = true;
            } else if (didNotReach(*reply)) {
                state->noteUnreachable();
            } else if (reply->error() != QNetworkReply::OperationCanceledError) {
                // The model may have gone: read the list again when next asked.
                state->listReadAt.reset();
            }
        });
        return reply;
    }
};

namespace {

// Reads one streamed chat reply: lines of JSON, each with a piece of the answer.
struct OllamaStreamRead
{
    Channel<QJsonObject> channel;
    GrowingJsonObject object;
    QByteArray pending;
    bool done = false;
    bool failed = false;

    void readLine(QByteArrayView line)
    {
        if (done || failed || line.trimmed().isEmpty())
            return;
        const QJsonObject chunk = QJsonDocument::fromJson(line.toByteArray()).object();
        if (chunk.isEmpty() || chunk.contains(QStringLiteral("error"))) {
            failed = true;
            return;
        }
        const QString piece = chunk.value(QStringLiteral("message")).toObject().value(QStringLiteral("content")).toString();
        if (object.append(piece))
            channel.send(object.snapshot());
        done = chunk.value(QStringLiteral("done")).toBool();
    }

    void read(const QByteArray &bytes)
    {
        pending.append(bytes);
        qsizetype start = 0;
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n', start)) {
            readLine(QByteArrayView(pending).sliced(start, end - start));
            start = end + 1;
        }
        pending.remove(0, start);
    }
};

class OllamaSession final : public LanguageModelSession
{
public:
    OllamaSession(std::shared_ptr<OllamaLanguageModel::State> state, QString instructions)
        : m_state(std::move(state))
        , m_instructions(std::move(instructions))
    {
    }

    ~OllamaSession() override
    {
        if (m_timer)
            m_state->options.clock->cancel(*m_timer);
        if (m_reply)
            m_reply->abort();
    }

    void prewarm() override
    {
        if (!m_state->canGenerate() || m_state->loaded)
            return;
        // No messages: the server only loads the model.
        const QJsonObject body{{QStringLiteral("model"), m_state->model},
                               {QStringLiteral("messages"), QJsonArray()},
                               {QStringLiteral("keep_alive"), ollamaKeepAlive},
                               {QStringLiteral("stream"), false}};
        if (QNetworkReply *reply = OllamaLanguageModel::State::postChat(m_state, body))
            QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    }

    Channel<QJsonObject> streamResponse(QString prompt, GenerationSchema schema, bool includeSchemaInPrompt) override
    {
        auto read = std::make_shared<OllamaStreamRead>();
        if (m_reply || !m_state->canGenerate()) {
            read->channel.finish(std::make_exception_ptr(LanguageModelError()));
            return read->channel;
        }
        if (includeSchemaInPrompt)
            prompt += OllamaLanguageModel::schemaPromptText(schema);
        QJsonArray messages;
        messages.append(QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                                    {QStringLiteral("content"), m_instructions}});
        messages.append(QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), prompt}});
        const QJsonObject body{{QStringLiteral("model"), m_state->model},
                               {QStringLiteral("messages"), messages},
                               {QStringLiteral("format"), OllamaLanguageModel::formatSchema(schema)},
                               {QStringLiteral("keep_alive"), ollamaKeepAlive},
                               {QStringLiteral("stream"), true}};
        QNetworkReply *reply = OllamaLanguageModel::State::postChat(m_state, body);
        if (!reply) {
            read->channel.finish(std::make_exception_ptr(LanguageModelError()));
            return read->channel;
        }
        m_reply = reply;
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [read, reply] { read->read(reply->readAll()); });
        QObject::connect(reply, &QNetworkReply::finished, reply, [read, reply] {
            reply->deleteLater();
            read->read(reply->readAll());
            read->readLine(read->pending);
            if (reply->error() != QNetworkReply::NoError || read->failed || !read->done)
                read->channel.finish(std::make_exception_ptr(LanguageModelError()));
            else
                read->channel.finish();
        });
        Clock &clock = *m_state->options.clock;
        m_timer = clock.schedule(clock.now() + OllamaLanguageModel::responseLimit, [guarded = QPointer(reply)] {
            if (guarded)
                guarded->abort();
        });
        return read->channel;
    }

private:
    std::shared_ptr<OllamaLanguageModel::State> m_state;
    QString m_instructions;
    QPointer<QNetworkReply> m_reply;
    std::optional<TimerId> m_timer;
};

} // namespace

OllamaLanguageModel::OllamaLanguageModel(Options options)
    : m_state(std::make_shared<State>())
{
    if (!options.clock)
        options.clock = &Clock::system();
    m_state->options = std::move(options);
}

OllamaLanguageModel::~OllamaLanguageModel() = default;

LanguageModelAvailability OllamaLanguageModel::availability() const
{
    using Reason = LanguageModelAvailability::UnavailableReason;
    m_state->readListIfStale(m_state);
    if (m_state->reach != State::Reach::reachable)
        return LanguageModelAvailability::unavailable(Reason::deviceNotEligible);
    if (m_state->model.isEmpty())
        return LanguageModelAvailability::unavailable(Reason::appleIntelligenceNotEnabled);
    if (!m_state->loaded && m_state->outstanding > 0)
        return LanguageModelAvailability::unavailable(Reason::modelNotReady);
    return LanguageModelAvailability::available();
}

void OllamaLanguageModel::refreshAvailability(std::function<void()> whenRead) const
{
    if (whenRead)
        m_state->waiters.append(std::move(whenRead));
    State::readList(m_state);
}

std::unique_ptr<LanguageModelSession> OllamaLanguageModel::makeSession(const QString &instructions)
{
    if (!m_state->canGenerate())
        throw LanguageModelError();
    return std::make_unique<OllamaSession>(m_state, instructions);
}

QCoro::Task<QJsonObject> OllamaLanguageModel::respond(GuidedGenerationRequest request)
{
    const std::unique_ptr<LanguageModelSession> session = makeSession(request.instructions);
    const Channel<QJsonObject> stream
        = session->streamResponse(request.prompt, request.schema, request.includeSchemaInPrompt);
    QJsonObject content;
    while (std::optional<QJsonObject> snapshot = co_await stream.next())
        content = std::move(*snapshot);
    co_return content;
}

QUrl OllamaLanguageModel::addressFromEnvironment()
{
    QString host = qEnvironmentVariable("OLLAMA_HOST").trimmed();
    if (host.isEmpty())
        host = QStringLiteral("127.0.0.1");
    if (!host.contains(QStringLiteral("://")))
        host.prepend(QStringLiteral("http://"));
    QUrl url(host);
    if (!url.isValid() || (url.scheme() != u"http" && url.scheme() != u"https"))
        url = QUrl(QStringLiteral("http://127.0.0.1"));
    // The server's "listen everywhere" addresses are reached on this computer.
    if (url.host().isEmpty() || url.host() == u"0.0.0.0" || url.host() == u"::")
        url.setHost(QStringLiteral("127.0.0.1"));
    if (url.port() < 0)
        url.setPort(url.scheme() == u"https" ? 443 : ollamaDefaultPort);
    return url;
}

QString OllamaLanguageModel::pickModel(const QJsonArray &models, const QString &named)
{
    QString smallest;
    qint64 smallestSize = 0;
    for (const QJsonValue &value : models) {
        const QJsonObject model = value.toObject();
        const QString name = model.value(QStringLiteral("name")).toString();
        if (name.isEmpty())
            continue;
        if (!named.isEmpty()) {
            if (name == named || name == named + QStringLiteral(":latest"))
                return name;
            continue;
        }
        if (isEmbeddingModel(model))
            continue;
        const qint64 size = model.value(QStringLiteral("size")).toInteger(-1);
        if (size < 0)
            continue;
        if (smallest.isEmpty() || size < smallestSize) {
            smallest = name;
            smallestSize = size;
        }
    }
    return smallest;
}

QJsonObject OllamaLanguageModel::formatSchema(const GenerationSchema &schema)
{
    QJsonObject properties;
    QJsonArray required;
    for (const GenerationSchema::Property &property : schema.properties) {
        QJsonObject described{{QStringLiteral("type"), QStringLiteral("string")}};
        QString description = property.description;
        if (!property.valueTypeDescription.isEmpty())
            description += (description.isEmpty() ? QString() : QStringLiteral(" ")) + property.valueTypeDescription;
        if (!description.isEmpty())
            described.insert(QStringLiteral("description"), description);
        if (!property.allowedValues.isEmpty())
            described.insert(QStringLiteral("enum"), QJsonArray::fromStringList(property.allowedValues));
        properties.insert(property.name, described);
        required.append(property.name);
    }
    QJsonObject format{{QStringLiteral("type"), QStringLiteral("object")},
                       {QStringLiteral("properties"), properties},
                       {QStringLiteral("required"), required},
                       {QStringLiteral("additionalProperties"), false}};
    if (!schema.typeName.isEmpty())
        format.insert(QStringLiteral("title"), schema.typeName);
    if (!schema.typeDescription.isEmpty())
        format.insert(QStringLiteral("description"), schema.typeDescription);
    return format;
}

QString OllamaLanguageModel::schemaPromptText(const GenerationSchema &schema)
{
    return QStringLiteral("\n\nRespond with one JSON object that follows this JSON schema:\n")
        + QString::fromUtf8(QJsonDocument(formatSchema(schema)).toJson(QJsonDocument::Compact));
}

LanguageModel &LanguageModel::systemDefault()
{
    static OllamaLanguageModel model(OllamaLanguageModel::Options{
        OllamaLanguageModel::addressFromEnvironment(),
        [] { return UserDefaults::standard().string(OllamaLanguageModel::modelDefaultsKey).value_or(QString()); },
        sharedOllamaNetwork,
        &Clock::system(),
    });
    return model;
}

} // namespace nemba
