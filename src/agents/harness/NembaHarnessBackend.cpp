/*
 * Translates agent operations into HTTP requests to the helper, and its JSON answers into backend
 * types. Plain requests go through m_transport and have their status checked before a body is
 * used; JSON reads share getObject() and the session-creating calls share create(). send() is the
 * long path: turnBody() builds the request, streamed events are gathered in a HarnessStreamState,
 * and what is left at the end goes out as updates before the result is returned. List readers skip
 * entries they cannot use, while a single answer that cannot be read throws.
 */
#include "NembaHarnessBackend.h"

#include "BackendError.h"
#include "HarnessEvents.h"
#include "HarnessLog.h"
#include "NembaFileMarkdown.h"
#include "foundation/async/Cancellation.h"
#include "foundation/async/SetAside.h"
#include "foundation/data/Json.h"
#include "foundation/text/Text.h"
#include "services/WireHelpers.h"

#include <QJsonArray>
#include <QUuid>

namespace nemba {

namespace {

using harness::objectArray;

const QString sessionsPath = QStringLiteral("/api/sessions");

QString freshSessionKey()
{
    // Random, so each call gives a different key; only the create variants that take a key let a
    // caller send the same one twice.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// A date from `key`, or from `fallback` only when `key` is missing altogether.
std::optional<QDateTime> dateOf(const QJsonObject &object, const QString &key, const QString &fallback)
{
    return parseBackendDate(object.contains(key) ? object.value(key) : object.value(fallback));
}

// Accepts two shapes of content: a string is used as it is, and the text parts of an array are
// joined by line breaks. The parts "a", an image and "b" give "a" and "b" on two lines; any other
// value gives an empty string.
QString harnessMessageText(const QJsonValue &content)
{
    if (content.isString())
        return content.toString();
    if (!content.isArray())
        return QString();
    QStringList texts;
    for (const QJsonValue &part : content.toArray()) {
        const QJsonObject object = part.toObject();
        const QJsonValue text = object.value(QLatin1String("text"));
        if (object.value(QLatin1String("type")).toString() == QLatin1String("text") && text.isString())
            texts.append(text.toString());
    }
    return texts.join(QLatin1Char('\n'));
}

// The text comes first, if it is not blank, then the attachments in their order. An image with
// both inline data and a staged path gives two items with the same id, input_image and input_file;
// a PDF with a staged path gives just input_file.
QJsonArray harnessInputItems(const BackendInput &input)
{
    QJsonArray items;
    if (!isBlank(input.text))
        items.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("input_text")},
                                 {QStringLiteral("text"), input.text}});
    for (const BackendAttachment &attachment : input.attachments) {
        const bool image = attachment.mimeType.startsWith(QLatin1String("image/"));
        const QJsonObject common{{QStringLiteral("id"), attachment.id},
                                 {QStringLiteral("name"), attachment.name},
                                 {QStringLiteral("mime_type"), attachment.mimeType}};
        if (const std::optional<QByteArray> data = attachment.inlineData(); data && image) {
            QJsonObject item = common;
            item.insert(QStringLiteral("type"), QStringLiteral("input_image"));
            item.insert(QStringLiteral("data"), QString::fromLatin1(data->toBase64()));
            items.append(item);
        }
        if (const std::optional<QString> path = attachment.stagedPath()) {
            QJsonObject item = common;
            item.insert(QStringLiteral("type"), QStringLiteral("input_file"));
            item.insert(QStringLiteral("path"), *path);
            items.append(item);
        }
    }
    return items;
}

} // namespace

NembaHarnessBackend::NembaHarnessBackend(BackendID id, BackendDescriptor descriptor, BackendHTTPTransport transport,
                                         QObject *parent)
    : QObject(parent)
    , m_id(std::move(id))
    , m_descriptor(std::move(descriptor))
    , m_transport(std::move(transport))
{
}

// Callers append fixed suffixes such as "/messages" to the result, and must encode any further id
// themselves, as respond() and loadFile() do.
QString NembaHarnessBackend::sessionPath(const QString &sessionID)
{
    // Encoded once, as one segment: a "/" or "?" in an id cannot redirect the request.
    return sessionsPath + QLatin1Char('/') + BackendHTTPTransport::pathSegment(sessionID);
}

// The path is taken by value because a coroutine keeps its parameters in its own frame; a
// reference to a caller's temporary could dangle after the first wait.
QCoro::Task<QJsonObject> NembaHarnessBackend::getObject(QString path, CancellationToken token)
{
    const BackendHTTPTransport::Response response =
        co_await m_transport.request(path, QByteArray("GET"), BackendHTTPTransport::Query(), std::nullopt, std::nullopt, token);
    BackendHTTPTransport::validateStatus(response.status, response.body);
    co_return m_transport.decodeObject(response.body);
}

QList<BackendModel> NembaHarnessBackend::harnessModels(const QJsonObject &document)
{
    QList<BackendModel> models;
    for (const QJsonObject &object : objectArray(document.value(QLatin1String("models"))).value_or(QList<QJsonObject>())) {
        // The name falls back to the id, so {"id": "m1"} becomes a model with id and name "m1",
        // available and with no efforts listed.
        const std::optional<QString> id = nonBlankMember(object, QStringLiteral("id"));
        if (!id)
            continue;
        const QString name = nonBlankMember(object, QStringLiteral("name")).value_or(*id);
        // Only a JSON false marks a model unavailable; a missing value or a string such as "no"
        // counts as available.
        const QJsonValue available = object.value(QLatin1String("available"));
        QStringList efforts;
        for (const QJsonObject &effort :
             objectArray(object.value(QLatin1String("reasoningEfforts"))).value_or(QList<QJsonObject>())) {
            if (const std::optional<QString> effortID = nonBlankMember(effort, QStringLiteral("id")))
                efforts.append(*effortID);
        }
        // Worked out before efforts is moved into the model below, after which its contents can't
        // be relied on.
        const bool exact = !efforts.isEmpty();
        models.append(BackendModel(*id, name, nonBlankMember(object, QStringLiteral("provider")),
                                   nonBlankMember(object, QStringLiteral("providerName")),
                                   available.isBool() ? available.toBool() : true, std::nullopt, std::move(efforts),
                                   exact));
    }
    return models;
}

// Shared by listSessions() and create(). Without a string id there is no session, because requests
// about a session are addressed by its id; other fields have fallbacks, such as "New chat" for a
// blank title.
std::optional<BackendSession> NembaHarnessBackend::harnessSession(const QJsonObject &object)
{
    const QJsonValue id = object.value(QLatin1String("id"));
    if (!id.isString())
        return std::nullopt;
    BackendSession session;
    session.id = id.toString();
    session.title = nonBlankMember(object, QStringLiteral("title")).value_or(QStringLiteral("New chat"));
    session.updatedAt = dateOf(object, QStringLiteral("updated_at"), QStringLiteral("last_active"));
    session.isFinished = object.value(QLatin1String("status")).toString() == QLatin1String("completed")
        && object.value(QLatin1String("status")).isString();
    const QJsonValue model = object.value(QLatin1String("model"));
    session.configuration.model =
        model.isString() ? BackendConfiguredValue::known(model.toString()) : BackendConfiguredValue::unknown();
    session.configuration.reasoningEffort = BackendConfiguredValue::unknown();
    session.origin = BackendSessionOrigin::interactive;
    return session;
}

QCoro::Task<BackendCapabilities> NembaHarnessBackend::capabilities(CancellationToken token)
{
    const QJsonObject capabilities = co_await getObject(QStringLiteral("/v1/capabilities"), token);
    const QString model = nonBlankMember(capabilities, QStringLiteral("model")).value_or(QStringLiteral("Nemba agent"));
    const QJsonObject models = co_await getObject(QStringLiteral("/api/models"), token);

    BackendCapabilities result;
    result.model = model;
    result.models = harnessModels(models);
    // The reported model becomes the default only if the list has it. With model "m1" and a list
    // of "m2" and "m3", result.model is "m1" but defaultModelID is not set here.
    for (const BackendModel &listed : std::as_const(result.models)) {
        if (listed.id() == model) {
            result.defaultModelID = model;
            break;
        }
    }
    // Both are offered as request parameters because turnBody() writes them into each turn that
    // sets them.
    const BackendConfigurationFieldCapabilities perRequest{BackendConfigurationApplication::requestParameter, true};
    result.sessionConfiguration.model = perRequest;
    result.sessionConfiguration.reasoningEffort = perRequest;
    co_return result;
}

QCoro::Task<QList<BackendSession>> NembaHarnessBackend::listSessions(CancellationToken token)
{
    const QJsonObject document = co_await getObject(sessionsPath, token);
    QList<BackendSession> sessions;
    for (const QJsonObject &object : objectArray(document.value(QLatin1String("sessions"))).value_or(QList<QJsonObject>())) {
        if (std::optional<BackendSession> session = harnessSession(object))
            sessions.append(std::move(*session));
    }
    co_return sessions;
}

// Sends the POST behind the three public create operations, which differ in the key they pass.
// Instructions and configuration never reach it; turnBody() sends those with a turn.
QCoro::Task<BackendSession> NembaHarnessBackend::create(QString title, std::optional<QString> idempotencyKey,
                                                        CancellationToken token)
{
    // Built before the await: GCC 12 mishandles braced temporaries inside one.
    const QJsonObject body{{QStringLiteral("title"), title}};
    const BackendHTTPTransport::Response response =
        co_await m_transport.request(sessionsPath, QByteArray("POST"), BackendHTTPTransport::Query(), body, idempotencyKey, token);
    BackendHTTPTransport::validateStatus(response.status, response.body);
    const QJsonObject answer = m_transport.decodeObject(response.body);
    const QJsonValue inner = answer.value(QLatin1String("session"));
    // Takes the session either wrapped, as in {"session": {"id": "s1"}}, or bare, as in {"id":
    // "s1"}.
    std::optional<BackendSession> session = harnessSession(inner.isObject() ? inner.toObject() : answer);
    // Thrown after the POST has passed its status check, so this error does not mean that no
    // session was created.
    if (!session)
        throw BackendError::badResponse(QStringLiteral("Nemba returned a session without an id."));
    co_return std::move(*session);
}

QCoro::Task<BackendSession> NembaHarnessBackend::createSession(QString title, std::optional<QString>,
                                                               CancellationToken token)
{
    co_return co_await create(std::move(title), freshSessionKey(), std::move(token));
}

// Passes the caller's key on, so a retry after a lost answer can carry the same key as the first
// try.
QCoro::Task<BackendSession> NembaHarnessBackend::createSessionWithKey(QString title, std::optional<QString>,
                                                                      QString idempotencyKey, CancellationToken token)
{
    co_return co_await create(std::move(title), std::move(idempotencyKey), std::move(token));
}

QCoro::Task<BackendSession> NembaHarnessBackend::createSessionWithOptions(QString title, std::optional<QString>,
                                                                          BackendSessionConfigurationChange,
                                                                          QString idempotencyKey,
                                                                          CancellationToken token)
{
    // An empty key means none: unrelated creates must not share an empty string as their key.
    std::optional<QString> key;
    if (!idempotencyKey.isEmpty())
        key = std::move(idempotencyKey);
    co_return co_await create(std::move(title), std::move(key), std::move(token));
}

QCoro::Task<QList<ConversationTurn<BackendFile>>> NembaHarnessBackend::history(QString sessionID,
                                                                               CancellationToken token)
{
    const QJsonObject document = co_await getObject(sessionPath(sessionID) + QStringLiteral("/messages"), token);
    const QJsonValue messagesValue = document.value(QLatin1String("messages"));
    const QList<QJsonObject> entries = objectArray(messagesValue).value_or(QList<QJsonObject>());
    QList<BackendMessage> messages;
    for (qsizetype n = 0; n < entries.size(); ++n) {
        const QJsonObject &object = entries.at(n);
        const QString role = object.value(QLatin1String("role")).toString();
        if (role != QLatin1String("user") && role != QLatin1String("assistant"))
            continue;
        QList<BackendFile> files;
        for (const QJsonObject &entry : objectArray(object.value(QLatin1String("files"))).value_or(QList<QJsonObject>())) {
            if (std::optional<BackendFile> file = harnessFile(entry))
                files.append(std::move(*file));
        }
        NembaFileMarkdown::RewrittenReply rewritten =
            NembaFileMarkdown::rewriteImageLinks(harnessMessageText(object.value(QLatin1String("content"))), files, {});
        BackendMessage message;
        message.role = role == QLatin1String("user") ? BackendRole::user : BackendRole::assistant;
        message.text = std::move(rewritten.text);
        message.media = std::move(rewritten.files);
        // n is the place in the helper's list, skipped entries included, so a made-up id does not
        // depend on which roles are kept. In session "s1", a system message followed by a user
        // message without an id gives the latter "s1.1".
        message.id = nonBlankMember(object, QStringLiteral("id"))
                         .value_or(sessionID + QLatin1Char('.') + QString::number(n));
        message.createdAt = dateOf(object, QStringLiteral("timestamp"), QStringLiteral("created_at"));
        message.recordsReply = true;
        messages.append(std::move(message));
    }
    co_return ConversationTurn<BackendFile>::markFilesComplete(ConversationTurn<BackendFile>::fromMessages(messages));
}

// The known turns are ignored and the history is read again in full, so this costs as much as
// history().
QCoro::Task<QList<ConversationTurn<BackendFile>>> NembaHarnessBackend::refreshHistory(
    QString sessionID, QList<ConversationTurn<BackendFile>>, CancellationToken token)
{
    co_return co_await history(std::move(sessionID), std::move(token));
}

QCoro::Task<> NembaHarnessBackend::renameSession(QString sessionID, QString title, CancellationToken token)
{
    const QJsonObject body{{QStringLiteral("title"), title}};
    const BackendHTTPTransport::Response response =
        co_await m_transport.request(sessionPath(sessionID), QByteArray("PATCH"), BackendHTTPTransport::Query(), body, freshSessionKey(), token);
    BackendHTTPTransport::validateStatus(response.status, response.body);
}

QCoro::Task<> NembaHarnessBackend::deleteSession(QString sessionID, CancellationToken token)
{
    const BackendHTTPTransport::Response response =
        co_await m_transport.request(sessionPath(sessionID), QByteArray("DELETE"), BackendHTTPTransport::Query(), std::nullopt, std::nullopt, token);
    BackendHTTPTransport::validateStatus(response.status, response.body);
}

// Optional members are left out rather than sent empty, while "input" is present even when its
// list is empty. With turn id "T1" and the model set to "m1", the body is {"input": [...],
// "turn_id": "T1", "model": "m1"}.
QJsonObject NembaHarnessBackend::turnBody(const BackendInput &input)
{
    QJsonObject body{{QStringLiteral("input"), harnessInputItems(input)}};
    if (input.turnID)
        body.insert(QStringLiteral("turn_id"), *input.turnID);
    if (input.instructions && !isBlank(*input.instructions))
        body.insert(QStringLiteral("instructions"), *input.instructions);
    const auto &model = input.configuration.model;
    if (model && model->kind() == BackendOverrideChange::Kind::set) {
        // Only a set override is sent; any other kind leaves the member out. The blank test also
        // catches a missing value, through value_or, and so makes the dereference below valid.
        if (isBlank(model->value().value_or(QString())))
            throw BackendError::unsupported(QStringLiteral("A model override cannot be blank."));
        body.insert(QStringLiteral("model"), *model->value());
    }
    const auto &effort = input.configuration.reasoningEffort;
    if (effort && effort->kind() == BackendOverrideChange::Kind::set) {
        // Throwing here stops the turn before any request is made, since send() builds the body
        // first.
        if (isBlank(effort->value().value_or(QString())))
            throw BackendError::unsupported(QStringLiteral("A reasoning override cannot be blank."));
        body.insert(QStringLiteral("reasoning_effort"), *effort->value());
    }
    return body;
}

// Runs one turn from request to reply. Updates go to onUpdate while the stream runs, and the final
// text, any error message and the finishing time are returned at the end. An error recorded from
// the stream's events comes back in the result, whereas a failure of the stream itself throws.
QCoro::Task<BackendResult> NembaHarnessBackend::send(QString sessionID, BackendInput input, BackendUpdateSink onUpdate,
                                                     CancellationToken token)
{
    const QJsonObject body = turnBody(input);
    HarnessStreamState state;
    // Reasoning is tied to a turn id: the caller's if there is one, otherwise a fresh one that
    // stays local and is not in the request body.
    state.reasoning.turnID = input.turnID.value_or(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    NembaConfigurationAcceptance acceptance;

    std::exception_ptr failure;
    try {
        // The callback captures locals by reference, which holds because the stream is awaited
        // here and they stay alive in this coroutine's frame.
        co_await m_transport.streamEvents(
            sessionPath(sessionID) + QStringLiteral("/chat/stream"), body, input.turnID,
            [&](QString name, QJsonObject payload) -> QCoro::Task<> {
                co_await applyHarnessEvent(name, payload, state, acceptance, input, onUpdate);
            },
            token);
    } catch (...) {
        // C++ does not allow co_await inside a catch block, so the exception is kept and dealt
        // with after it.
        failure = std::current_exception();
    }

    if (failure) {
        // Reasoning gathered so far is delivered before the failure is passed on; otherwise the
        // part not yet flushed would be lost.
        if (std::optional<BackendToolEvent> thinking = flushHarnessReasoning(state.reasoning))
            co_await onUpdate(BackendUpdate::tool(std::move(*thinking)));
        if (!isCancellationError(failure))
            std::rethrow_exception(failure);
        // The helper keeps running the turn unless told; whether it heard does not matter.
        try {
            // A new token, because the caller's may already be cancelled and would then stop this
            // request too.
            co_await cancel(sessionID, CancellationToken());
        } catch (...) {
            setAside(lcHarness(), "Telling the helper to stop the cancelled turn");
        }
        throw CancellationError();
    }

    // Acceptance is claimed once the stream has ended, and not for a turn that reported an error.
    if (!state.errorMessage)
        co_await claimHarnessAcceptance(acceptance, input, onUpdate);
    if (std::optional<BackendToolEvent> thinking = flushHarnessReasoning(state.reasoning))
        co_await onUpdate(BackendUpdate::tool(std::move(*thinking)));
    // The completed text replaces the streamed text and is not added to it. If it is blank the
    // streamed text stands, so "Hi" streamed with an empty completion still returns "Hi".
    const QString reply = isBlank(state.completedText) ? state.streamedText : state.completedText;
    NembaFileMarkdown::RewrittenReply rewritten = NembaFileMarkdown::rewriteImageLinks(reply, {}, {});
    // Files found in the reply go out as media updates first, since the result below is built from
    // the text, the error and the time alone.
    for (BackendFile &file : rewritten.files)
        co_await onUpdate(BackendUpdate::media(std::move(file)));
    co_return BackendResult{std::move(rewritten.text), state.errorMessage, QDateTime::currentDateTimeUtc()};
}

// Also used by send() for a cancelled turn. Failures reach the caller; send() catches them because
// its turn is over either way.
QCoro::Task<> NembaHarnessBackend::cancel(QString sessionID, CancellationToken token)
{
    const QString path = sessionPath(sessionID) + QStringLiteral("/cancel");
    const BackendHTTPTransport::Response response =
        co_await m_transport.request(path, QByteArray("POST"), BackendHTTPTransport::Query(), QJsonObject(), std::nullopt, token);
    BackendHTTPTransport::validateStatus(response.status, response.body);
}

QCoro::Task<QList<BackendInteraction>> NembaHarnessBackend::pendingInteractions(QString sessionID,
                                                                                CancellationToken token)
{
    const QJsonObject document = co_await getObject(sessionPath(sessionID) + QStringLiteral("/interactions"), token);
    QList<BackendInteraction> interactions;
    for (const QJsonObject &object :
         objectArray(document.value(QLatin1String("interactions"))).value_or(QList<QJsonObject>())) {
        if (std::optional<BackendInteraction> interaction = harnessInteraction(object))
            interactions.append(std::move(*interaction));
    }
    co_return interactions;
}

// Sends the answers as lists, even for a single choice, as in {"answers": {"q1": ["yes"]}}, and
// returns the interaction read from the helper's reply.
QCoro::Task<BackendInteraction> NembaHarnessBackend::respond(QString sessionID, QString interactionID,
                                                             BackendInteractionResolution resolution,
                                                             CancellationToken token)
{
    const BackendInteractionResolution::Question *question = resolution.asQuestion();
    if (!question)
        throw BackendError::unsupported(QStringLiteral("Nemba accepts only answers to its questions."));
    QJsonObject answers;
    for (auto it = question->answers.constBegin(); it != question->answers.constEnd(); ++it)
        answers.insert(it.key(), QJsonArray::fromStringList(it.value()));
    const QString path = sessionPath(sessionID) + QStringLiteral("/interactions/")
        + BackendHTTPTransport::pathSegment(interactionID) + QStringLiteral("/resolve");
    const QJsonObject body{{QStringLiteral("answers"), answers}};
    const BackendHTTPTransport::Response response =
        co_await m_transport.request(path, QByteArray("POST"), BackendHTTPTransport::Query(), body, std::nullopt, token);
    BackendHTTPTransport::validateStatus(response.status, response.body);
    const QJsonObject answer = m_transport.decodeObject(response.body);
    const QJsonValue inner = answer.value(QLatin1String("interaction"));
    std::optional<BackendInteraction> interaction = harnessInteraction(inner.isObject() ? inner.toObject() : answer);
    // The POST has passed its status check by now, so this error does not mean that the answers
    // were refused.
    if (!interaction)
        throw BackendError::badResponse(QStringLiteral("Nemba returned an answer this client could not read."));
    co_return std::move(*interaction);
}

// Returns the body as raw bytes, which is why it does not go through getObject() and its JSON
// decoding.
QCoro::Task<QByteArray> NembaHarnessBackend::loadFile(BackendFileHandle handle, QString sessionID,
                                                      CancellationToken token)
{
    const QString path =
        sessionPath(sessionID) + QStringLiteral("/files/") + BackendHTTPTransport::pathSegment(handle.rawValue);
    BackendHTTPTransport::Response response =
        co_await m_transport.request(path, QByteArray("GET"), BackendHTTPTransport::Query(), std::nullopt, std::nullopt, token);
    BackendHTTPTransport::validateStatus(response.status, response.body);
    co_return std::move(response.body);
}

// The requested representation is ignored: every variant gives the same file.
QCoro::Task<QByteArray> NembaHarnessBackend::loadFileVariant(BackendFileHandle handle, QString sessionID,
                                                             FileRepresentation, CancellationToken token)
{
    co_return co_await loadFile(std::move(handle), std::move(sessionID), std::move(token));
}

} // namespace nemba
