/*
 * Answers the bot helper's HTTP requests. handle checks the bearer key, then splits the path;
 * route picks the endpoint, and sessionRoute takes over for paths below one stored chat. Chats
 * live in m_sessions and running turns in m_turns, keyed by chat id: startTurn adds an entry, and
 * cancelTurn or the turn's finished signal takes it out. Settings are loaded again for each
 * request that needs them. Some answers come after handle has returned, through a turn's event
 * stream or the probe of a local model server.
 */
#include "AgentApi.h"

#include "AgentTurn.h"
#include "ChatGPTAccess.h"
#include "HttpServer.h"
#include "ModelCatalog.h"
#include "OllamaStream.h"
#include "ProviderRequest.h"
#include "foundation/system/Crypto.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

namespace nemba::agent {

namespace {

// Gives 32 bytes for input of whatever length, so isAuthorized compares two values of equal size.
QByteArray digest(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// An empty body counts as an empty object, so a POST without one is accepted. nullopt means the
// body is not JSON or not an object, and the callers refuse the request.
std::optional<QJsonObject> bodyObject(const HttpExchange &exchange)
{
    if (exchange.request().body.isEmpty())
        return QJsonObject();
    const QJsonDocument document = QJsonDocument::fromJson(exchange.request().body);
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

QString titleOf(const QJsonObject &body)
{
    const QString title = body.value(QLatin1String("title")).toString();
    // A title is a line, not a document.
    return title.left(500);
}

const QString unknownSession = QStringLiteral("Nemba’s bot keeps no chat with this id.");

} // namespace

// m_keyDigest reads m_options because the parameter has been moved from by then. Members are
// initialized in the order the class declares them, so m_options has to be declared first.
AgentApi::AgentApi(Options options, ChatGPTAccess &chatGPT, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_keyDigest(digest(m_options.apiKey))
    , m_chatGPT(chatGPT)
    , m_sessions(m_options.stateDirectory)
{
}

bool AgentApi::isAuthorized(const HttpExchange &exchange) const
{
    // Without this, a helper with no key would accept "Bearer " with nothing after it, since both
    // digests would be of empty input.
    if (m_options.apiKey.isEmpty())
        return false;
    const QByteArray given = exchange.request().header("authorization").value_or(QByteArray());
    if (!given.startsWith("Bearer "))
        return false;
    // Compared as digests: the time taken tells nothing of the key or its length.
    return crypto::constantTimeEqual(digest(given.mid(7)), m_keyDigest);
}

void AgentApi::handle(HttpExchange *exchange)
{
    if (!isAuthorized(*exchange)) {
        exchange->respondError(401, m_options.apiKey.isEmpty()
                                        ? QStringLiteral("Nemba’s bot helper was started without a key.")
                                        : QStringLiteral("Nemba’s bot helper refused the key."));
        return;
    }
    QList<QString> segments;
    // "/api/sessions/ab" splits into "", "api", "sessions" and "ab"; the loop starts at 1 to skip
    // the empty piece before the first slash. Decoding comes after splitting, so an encoded slash
    // stays inside its segment.
    const QList<QByteArray> parts = exchange->request().path().split('/');
    for (qsizetype i = 1; i < parts.size(); ++i)
        segments.append(QUrl::fromPercentEncoding(parts.at(i)));
    route(exchange, segments);
}

void AgentApi::route(HttpExchange *exchange, const QList<QString> &segments)
{
    const QByteArray &method = exchange->request().method;
    // For this path and for models, a method other than GET falls through to the 404 at the end;
    // the sessions list answers 405 instead.
    if (segments == QList<QString>{QStringLiteral("v1"), QStringLiteral("capabilities")} && method == "GET") {
        capabilities(exchange);
    } else if (segments == QList<QString>{QStringLiteral("api"), QStringLiteral("models")} && method == "GET") {
        models(exchange);
    } else if (segments == QList<QString>{QStringLiteral("api"), QStringLiteral("sessions")}) {
        if (method == "GET") {
            QJsonArray list;
            for (const StoredSession &session : m_sessions.sessions())
                list.append(sessionJSON(session));
            exchange->respondJson(200, QJsonObject{{QStringLiteral("sessions"), list}});
        } else if (method == "POST") {
            createSession(exchange);
        } else {
            exchange->respondError(405, QStringLiteral("Not allowed."));
        }
    } else if (segments.size() >= 3 && segments.at(0) == QLatin1String("api") && segments.at(1) == QLatin1String("sessions")) {
        const QString &id = segments.at(2);
        // A decoded segment may hold characters such as a slash, so the form of the id is checked
        // before the store is asked for it.
        const std::optional<StoredSession> session =
            SessionStore::isStoreID(id) ? m_sessions.session(id) : std::optional<StoredSession>();
        if (!session) {
            // A turn is answered as a stream, so the app shows the sentence.
            if (segments.size() == 5 && segments.at(3) == QLatin1String("chat") && method == "POST") {
                exchange->openEvents();
                exchange->sendEvent("error", QJsonObject{{QStringLiteral("message"), unknownSession}});
                exchange->endEvents();
                return;
            }
            exchange->respondError(404, unknownSession);
            return;
        }
        // Passes on what follows the id: "chat" and "stream" for a turn, an empty list for the
        // chat itself.
        sessionRoute(exchange, *session, segments.mid(3));
    } else {
        exchange->respondError(404, QStringLiteral("Nemba’s bot helper has no such path."));
    }
}

QJsonObject AgentApi::sessionJSON(const StoredSession &session) const
{
    // The QPointer is null both when no turn was entered and when its object is gone, so the flag
    // means a turn still exists for this chat.
    const QPointer<AgentTurn> turn = m_turns.value(session.id);
    return session.toJson(!turn.isNull());
}

// Checks in order that a model is chosen, that its provider is set up and, for ollama, that the
// server runs and has the model. The first failure is the answer, as a 503 with its sentence.
void AgentApi::capabilities(HttpExchange *exchange)
{
    const AgentSettings agent = AgentSettings::load(m_options.stateDirectory);
    const ProviderSettings providers = ProviderSettings::load(m_options.providers);
    const std::optional<std::pair<QString, QString>> model = splitModelReference(agent.model);
    if (!model) {
        exchange->respondError(503, ModelCatalog::noModel());
        return;
    }
    if (const std::optional<QString> problem =
            ModelCatalog::configurationProblem(providers, m_chatGPT.isSignedIn(), model->first)) {
        exchange->respondError(503, *problem);
        return;
    }
    const QJsonObject answer{{QStringLiteral("model"), agent.model}};
    if (model->first != QLatin1String("ollama")) {
        exchange->respondJson(200, answer);
        return;
    }
    // A local server is asked whether it runs and has the model: the bot's
    // row can then say which of the two is missing.
    const QUrl server = providers.ollamaServer();
    QUrl tags = server;
    tags.setPath(tags.path() + QStringLiteral("/api/tags"));
    // The answer comes later, and the exchange may be destroyed by then; the QPointer turns null
    // in that case.
    const QPointer<HttpExchange> waiting(exchange);
    auto status = std::make_shared<int>(0);
    auto body = std::make_shared<QByteArray>();
    ProviderRequest::Callbacks callbacks;
    callbacks.head = [status](int code) { *status = code; };
    callbacks.body = [body](QByteArrayView bytes) {
        // Stops collecting at 4 MiB (4194304 bytes). The size is tested before appending, so the
        // last piece may go past that.
        if (body->size() < 4 * 1024 * 1024)
            body->append(bytes);
    };
    auto *probe = new ProviderRequest("GET", tags, {{"Accept", "application/json"}}, {}, std::chrono::seconds(5), {}, this);
    const auto answerWith = [waiting, server, answer, tag = model->second, probe](int code, const QByteArray &tagsBody) {
        // Reached from inside the probe's own callback, so the probe is deleted through the event
        // loop and not at once.
        probe->deleteLater();
        if (!waiting)
            return;
        // A failed request comes in as code 0 and gets the same answer as a status other than 200.
        if (code != 200) {
            waiting->respondError(503, OllamaStream::notRunning(server));
            return;
        }
        const QJsonArray installed = QJsonDocument::fromJson(tagsBody).object().value(QLatin1String("models")).toArray();
        for (const QJsonValue &entry : installed) {
            const QString name = entry.toObject().value(QLatin1String("name")).toString();
            // A name without a tag stands for ":latest": "gemma4" matches an installed
            // "gemma4:latest", while "gemma4:12b" has to match exactly.
            if (name == tag || (!tag.contains(QLatin1Char(':')) && name == tag + QStringLiteral(":latest"))) {
                waiting->respondJson(200, answer);
                return;
            }
        }
        waiting->respondError(503, OllamaStream::missingModel(tag));
    };
    callbacks.ended = [answerWith, status, body] { answerWith(*status, *body); };
    callbacks.failed = [answerWith](ProviderRequest::Failure) { answerWith(0, {}); };
    probe->setCallbacks(std::move(callbacks));
    probe->start();
}

void AgentApi::models(HttpExchange *exchange)
{
    const AgentSettings agent = AgentSettings::load(m_options.stateDirectory);
    const ProviderSettings providers = ProviderSettings::load(m_options.providers);
    exchange->respondJson(200, QJsonObject{{QStringLiteral("models"),
                                            ModelCatalog::models(providers, m_chatGPT.isSignedIn(), agent.model)}});
}

void AgentApi::createSession(HttpExchange *exchange)
{
    const std::optional<QJsonObject> body = bodyObject(*exchange);
    if (!body) {
        exchange->respondError(400, QStringLiteral("The request is not a JSON object."));
        return;
    }
    // A POST repeated with the same key gets the chat made the first time instead of a second one.
    // Keys are cut to 200 characters, so two that differ only after that count as the same.
    const QString key = QString::fromUtf8(exchange->request().header("idempotency-key").value_or(QByteArray())).left(200);
    std::optional<StoredSession> session = m_sessions.sessionCreatedWith(key);
    if (!session)
        session = m_sessions.create(titleOf(*body), key);
    if (!session) {
        exchange->respondError(500, QStringLiteral("Nemba’s bot could not save the new chat. Check that the disk has room."));
        return;
    }
    exchange->respondJson(200, QJsonObject{{QStringLiteral("session"), sessionJSON(*session)}});
}

void AgentApi::sessionRoute(HttpExchange *exchange, const StoredSession &session, const QList<QString> &rest)
{
    const QByteArray &method = exchange->request().method;
    if (rest.isEmpty()) {
        if (method == "PATCH") {
            const std::optional<QJsonObject> body = bodyObject(*exchange);
            if (!body) {
                exchange->respondError(400, QStringLiteral("The request is not a JSON object."));
            } else if (!m_sessions.rename(session.id, titleOf(*body))) {
                exchange->respondError(500, QStringLiteral("Nemba’s bot could not rename the chat."));
            } else {
                // Read again from the store, because the session passed in was loaded before the
                // rename.
                exchange->respondJson(200, QJsonObject{{QStringLiteral("session"), sessionJSON(*m_sessions.session(session.id))}});
            }
        } else if (method == "DELETE") {
            // The turn is stopped first, so the chat is not deleted while its turn is still
            // entered as running.
            cancelTurn(session.id);
            if (m_sessions.remove(session.id))
                exchange->respond(204, {});
            else
                exchange->respondError(500, QStringLiteral("Nemba’s bot could not delete the chat."));
        } else if (method == "GET") {
            exchange->respondJson(200, QJsonObject{{QStringLiteral("session"), sessionJSON(session)}});
        } else {
            exchange->respondError(405, QStringLiteral("Not allowed."));
        }
        return;
    }
    const QString &what = rest.at(0);
    if (rest.size() == 1 && what == QLatin1String("messages") && method == "GET") {
        QJsonArray list;
        for (const StoredMessage &message : m_sessions.messages(session.id))
            list.append(message.toJson());
        exchange->respondJson(200, QJsonObject{{QStringLiteral("messages"), list}});
    } else if (rest == QList<QString>{QStringLiteral("chat"), QStringLiteral("stream")} && method == "POST") {
        startTurn(exchange, session);
    } else if (rest.size() == 1 && what == QLatin1String("cancel") && method == "POST") {
        // Answers 200 either way; "cancelled" is false when no turn was running.
        exchange->respondJson(200, QJsonObject{{QStringLiteral("cancelled"), cancelTurn(session.id)}});
    } else if (rest.size() == 1 && what == QLatin1String("interactions") && method == "GET") {
        // The bot asks no questions of its own.
        exchange->respondJson(200, QJsonObject{{QStringLiteral("interactions"), QJsonArray()}});
    } else if (rest.size() == 3 && what == QLatin1String("interactions") && rest.at(2) == QLatin1String("resolve")
               && method == "POST") {
        exchange->respondError(404, QStringLiteral("Nemba’s bot has no question waiting with this id."));
    } else if (rest.size() == 2 && what == QLatin1String("files") && method == "GET") {
        if (const std::optional<QByteArray> bytes = m_sessions.file(session.id, rest.at(1)))
            exchange->respond(200, *bytes, "application/octet-stream");
        else
            exchange->respondError(404, QStringLiteral("Nemba’s bot keeps no such file."));
    } else {
        exchange->respondError(404, QStringLiteral("Nemba’s bot helper has no such path."));
    }
}

void AgentApi::startTurn(HttpExchange *exchange, const StoredSession &session)
{
    const std::optional<QJsonObject> body = bodyObject(*exchange);
    // Opened before the checks, because the app reads the reply as a stream: a refusal goes out as
    // an "error" event, and refuse then ends the stream.
    exchange->openEvents();
    const auto refuse = [exchange](const QString &sentence) {
        exchange->sendEvent("error", QJsonObject{{QStringLiteral("message"), sentence}});
        exchange->endEvents();
    };
    if (!body) {
        refuse(QStringLiteral("The request is not a JSON object."));
        return;
    }
    if (m_turns.value(session.id)) {
        refuse(QStringLiteral("Nemba’s bot is still answering in this chat. Wait for it, or stop it, then send again."));
        return;
    }
    TurnContext context{m_sessions, m_chatGPT, ProviderSettings::load(m_options.providers),
                        AgentSettings::load(m_options.stateDirectory), m_options.chatGPTServer};
    auto *turn = new AgentTurn(std::move(context), session.id, *body, exchange, this);
    // Entered and connected before start(), so a turn that finishes inside start() is still taken
    // out and deleted.
    m_turns.insert(session.id, turn);
    connect(turn, &AgentTurn::finished, this, [this, turn, id = session.id] {
        // After cancelTurn a new turn may already hold this id. A late finished signal of the old
        // one must not take the new entry out, so the pointers are compared.
        if (m_turns.value(id) == turn)
            m_turns.remove(id);
        turn->deleteLater();
    });
    turn->start();
}

// take() frees the chat before cancel() is called, so a new turn can be entered at once. The
// object is not deleted here; that is left to the handler startTurn connects to finished.
bool AgentApi::cancelTurn(const QString &sessionID)
{
    const QPointer<AgentTurn> turn = m_turns.take(sessionID);
    if (!turn)
        return false;
    turn->cancel();
    return true;
}

} // namespace nemba::agent
