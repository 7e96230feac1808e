/*
 * Covers what omp offers and the sessions it holds, keeping the local index in step with them.
 * Requests such as set_session_name and get_messages carry no session id, so work on a session
 * that is not active takes the slot, switches omp to it and must give the slot back on success and
 * failure alike. For that, errors are held until releaseSessionOperation has run. Listing needs
 * the index alone. History comes as raw messages and is turned into conversation turns, with tool
 * results joined to their calls.
 */
#include "OmpBackend.h"

#include "OmpCatalogue.h"

#include "BackendError.h"
#include "ToolText.h"
#include "foundation/async/Cancellation.h"
#include "foundation/system/Log.h"
#include "foundation/data/Json.h"
#include "foundation/text/Text.h"
#include "services/WireHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace nemba {

Q_DECLARE_LOGGING_CATEGORY(lcOmp)

namespace {

const QString untitled = QStringLiteral("New chat");

// The "New chat" title is put in for display only; the index keeps the blank name.
BackendSession listedSession(const QString &id, const QString &title, const QDateTime &updatedAt)
{
    BackendSession session;
    session.id = id;
    session.title = isBlank(title) ? untitled : title;
    session.updatedAt = updatedAt;
    session.origin = BackendSessionOrigin::interactive;
    return session;
}

// Whether `path` lies inside the folder `root` (both with links resolved).
bool liesInside(const QString &path, const QString &root)
{
    // The added slash stops a match on a mere name prefix: root "/a/b" takes in "/a/b/c" but not
    // "/a/bc". The root does not lie inside itself. An empty root, which canonicalFilePath gives
    // for a folder that does not exist, must be refused, or each absolute path would match.
    return !root.isEmpty() && path.startsWith(root + QLatin1Char('/'));
}

} // namespace

// Trims the title and folds each run of white space, line breaks included, into one space: "  My
// \n chat " becomes "My chat". A blank title gives an empty string, which createOmpSession reads
// as no name and renameSession refuses.
QString OmpBackend::normalizedName(const QString &title)
{
    static const QRegularExpression whiteSpace(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    return title.split(whiteSpace, Qt::SkipEmptyParts).join(QLatin1Char(' '));
}

// MARK: - Capabilities

QCoro::Task<BackendCapabilities> OmpBackend::capabilities(CancellationToken token)
{
    const std::shared_ptr<OmpRpcConnection> connection = m_connection;
    std::exception_ptr failure;
    try {
        co_await connection->prepare(token);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure)
        std::rethrow_exception(backendError(failure));
    startEventPump();
    loadIndexIfNeeded();

    const QJsonObject noPayload;
    const QJsonObject state = co_await request(QStringLiteral("get_state"), noPayload, token);
    applyState(state);
    // Sub-agent progress shows in the turns; an omp without it works the same.
    try {
        const QJsonObject progress = OmpSubagentSubscriptionPayload{QStringLiteral("progress")}.toJson();
        (void)co_await request(QStringLiteral("set_subagent_subscription"), progress, token);
    } catch (...) {
        // Cancellation has to end the whole call, so it alone is passed on; the two requests
        // further down follow the same rule.
        if (isCancellation(std::current_exception()))
            throw;
    }

    std::optional<QString> currentModelID;
    // Provider "p" and model "m" give "p/m", the form that setModel takes apart again.
    if (m_model)
        currentModelID = m_provider ? *m_provider + QLatin1Char('/') + *m_model : *m_model;

    QList<BackendModel> models;
    // A failure here leaves the list empty, and the current model stands in for it further down.
    try {
        const QJsonObject reply = co_await request(QStringLiteral("get_available_models"), noPayload, token);
        models = OmpCatalogue::availableModels(reply);
    } catch (...) {
        if (isCancellation(std::current_exception()))
            throw;
    }
    try {
        const QJsonObject reply = co_await request(QStringLiteral("get_available_commands"), noPayload, token);
        // Assigned only after a good reply, so a failed request keeps the commands from an earlier
        // call.
        m_latestCommands = OmpCatalogue::availableCommands(reply);
    } catch (...) {
        if (isCancellation(std::current_exception()))
            throw;
    }
    // Without a list, the model in use is still offered as the one entry. `*m_model` is set here,
    // because currentModelID is only filled when it is.
    if (models.isEmpty() && currentModelID) {
        const std::optional<QString> providerName =
            m_provider ? std::optional(providerDisplayName(*m_provider)) : std::nullopt;
        models.append(BackendModel(*currentModelID, *m_model, m_provider, providerName, true, std::nullopt,
                                   OmpCatalogue::reasoningEfforts(), false));
    }

    BackendCapabilities capabilities;
    capabilities.model = QStringLiteral("omp agent");
    // The label is the model's listed name if there is one, else its id, else the general "omp
    // agent".
    if (currentModelID) {
        capabilities.model = *currentModelID;
        const auto named = std::find_if(models.cbegin(), models.cend(),
                                        [&](const BackendModel &model) { return model.id() == *currentModelID; });
        if (named != models.cend())
            capabilities.model = named->name();
    }
    capabilities.defaultModelID = currentModelID;
    capabilities.models = models;
    capabilities.commands = m_latestCommands;
    capabilities.sessionConfiguration.model =
        BackendConfigurationFieldCapabilities{BackendConfigurationApplication::sessionMutation, false};
    capabilities.sessionConfiguration.reasoningEffort =
        BackendConfigurationFieldCapabilities{BackendConfigurationApplication::sessionMutation, false};
    co_return capabilities;
}

// MARK: - Sessions

QCoro::Task<QList<BackendSession>> OmpBackend::listSessions(CancellationToken)
{
    // The folder is walked once, by the first load; from then on the index
    // follows the sessions this back end makes, learns of and deletes.
    loadIndexIfNeeded();
    QList<BackendSession> sessions;
    for (auto it = m_index.cbegin(); it != m_index.cend(); ++it)
        sessions.append(listedSession(it.key(), it->title, it->updatedAt));
    // Newest first. Sessions with the same time keep the order in which the index gave them.
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const BackendSession &a, const BackendSession &b) { return a.updatedAt > b.updatedAt; });
    co_return sessions;
}

QCoro::Task<BackendSession> OmpBackend::createSession(QString title, std::optional<QString>, CancellationToken token)
{
    return createOmpSession(std::move(title), BackendSessionConfigurationChange(), std::move(token));
}

QCoro::Task<BackendSession> OmpBackend::createSessionWithOptions(QString title, std::optional<QString>,
                                                                 BackendSessionConfigurationChange configuration,
                                                                 QString, CancellationToken token)
{
    return createOmpSession(std::move(title), std::move(configuration), std::move(token));
}

// Holds the slot from new_session until the index is saved, since the requests in between act on
// whichever session omp has active. The index entry comes after all of them, so it is written only
// once omp has accepted the model, the effort and the name.
QCoro::Task<BackendSession> OmpBackend::createOmpSession(QString title, BackendSessionConfigurationChange change,
                                                         CancellationToken token)
{
    loadIndexIfNeeded();
    co_await takeSlotForSessionOperation(token);
    std::exception_ptr failure;
    try {
        const QJsonObject noPayload;
        (void)co_await request(QStringLiteral("new_session"), noPayload, token);
        const QJsonObject state = co_await request(QStringLiteral("get_state"), noPayload, token);
        applyState(state);
        const auto sessionID = nonBlankMember(state, QLatin1StringView("sessionId"));
        const auto sessionFile = nonBlankMember(state, QLatin1StringView("sessionFile"));
        // Both are needed later: the id is the key in the index, and the file is what
        // switch_session and deletion work with.
        if (!sessionID || !sessionFile)
            throw BackendError::badResponse(QStringLiteral("omp created a session without an id."));
        if (change.model)
            co_await setModel(change.model->value(), token);
        if (change.reasoningEffort)
            co_await setThinkingLevel(change.reasoningEffort->value(), token);
        const QString name = normalizedName(title);
        if (!name.isEmpty()) {
            const QJsonObject payload = OmpSetSessionNamePayload{name}.toJson();
            (void)co_await request(QStringLiteral("set_session_name"), payload, token);
        }
        const QDateTime now = m_now();
        m_index.insert(*sessionID, OmpSessionRecord{*sessionFile, name, now});
        saveIndex();
        // The co_return below leaves the coroutine, so the slot is released here for success; the
        // release after the catch is reached by failures only.
        releaseSessionOperation();
        co_return listedSession(*sessionID, name, now);
    } catch (...) {
        failure = std::current_exception();
    }
    releaseSessionOperation();
    std::rethrow_exception(failure);
}

QCoro::Task<> OmpBackend::renameSession(QString sessionID, QString title, CancellationToken token)
{
    const QString name = normalizedName(title);
    // Checked before the slot is taken, so a blank name fails at once instead of waiting for a
    // running turn.
    if (name.isEmpty())
        throw BackendError::unsupported(QStringLiteral("A session name cannot be blank."));
    co_await takeSlotForSessionOperation(token);
    std::exception_ptr failure;
    try {
        co_await switchSession(sessionID, token);
        const QJsonObject payload = OmpSetSessionNamePayload{name}.toJson();
        (void)co_await request(QStringLiteral("set_session_name"), payload, token);
        // Looked up after the waits, because the index may have changed during them and an older
        // iterator would not be valid.
        if (const auto entry = m_index.find(sessionID); entry != m_index.end()) {
            entry->title = name;
            entry->updatedAt = m_now();
            saveIndex();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    releaseSessionOperation();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> OmpBackend::deleteSession(QString sessionID, CancellationToken token)
{
    loadIndexIfNeeded();
    co_await takeSlotForSessionOperation(token);
    std::exception_ptr failure;
    try {
        if (m_activeSessionID == sessionID) {
            // omp must not keep writing into the file about to go.
            const QJsonObject noPayload;
            (void)co_await request(QStringLiteral("new_session"), noPayload, token);
            const QJsonObject state = co_await request(QStringLiteral("get_state"), noPayload, token);
            applyState(state);
        }
        // If the file cannot be deleted, this throws before the entry and its pending requests are
        // removed, so the session stays listed and the delete can be tried again.
        if (const auto entry = m_index.constFind(sessionID); entry != m_index.constEnd())
            deleteSessionFile(entry->path);
        m_index.remove(sessionID);
        saveIndex();
        dropPending(sessionID);
    } catch (...) {
        failure = std::current_exception();
    }
    releaseSessionOperation();
    if (failure)
        std::rethrow_exception(failure);
}

// Has three outcomes: a file that is already gone is fine, a file that fails the ownership test is
// left in place with a warning, and an owned file is removed or an error is thrown. The first two
// let deleteSession go on and drop the entry.
void OmpBackend::deleteSessionFile(const QString &path) const
{
    const QFileInfo file(path);
    // exists() follows links and is false for a link whose target is gone. Asking isSymLink() too
    // sends such a link on to the test below, where its empty canonical path makes it count as not
    // owned.
    if (!file.exists() && !file.isSymLink())
        return;
    // The path comes from omp's reports or a hand-edited index: only one of
    // omp's own session files is ever deleted; anything else loses its entry only.
    const QString sessions = QFileInfo(m_state.sessionsFolder()).canonicalFilePath();
    const QString resolved = file.canonicalFilePath();
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    // The resolved file and the resolved folder that holds the entry must both be within the
    // sessions folder. A link inside that points outside fails on the first, and a link outside
    // that points inside fails on the second. The folder may be the sessions folder itself, which
    // liesInside alone would refuse.
    const bool owned = path.endsWith(QLatin1StringView(".jsonl")) && resolved.endsWith(QLatin1StringView(".jsonl"))
                       && liesInside(resolved, sessions) && (folder == sessions || liesInside(folder, sessions));
    if (!owned) {
        logWarning(QStringLiteral("omp session entry names a file outside its sessions folder; only the entry is removed"),
                   lcOmp());
        return;
    }
    QFile target(path);
    // A failed remove is no error if the file has vanished in the meantime, since the goal is
    // reached.
    if (!target.remove() && QFileInfo(path).exists())
        throw std::system_error(EACCES, std::generic_category(), "cannot delete " + path.toStdString());
}

// MARK: - History

QCoro::Task<QList<ConversationTurn<BackendFile>>> OmpBackend::history(QString sessionID, CancellationToken token)
{
    // The active session can be read without a switch, so this path takes no slot and does not
    // wait for one.
    if (m_activeSessionID == sessionID)
        co_return co_await messages(sessionID, token);
    co_await takeSlotForSessionOperation(token);
    std::exception_ptr failure;
    try {
        co_await switchSession(sessionID, token);
        // Read while the slot is still held: get_messages names no session, so another switch
        // before the reply could bring back a different chat.
        QList<ConversationTurn<BackendFile>> turns = co_await messages(sessionID, token);
        releaseSessionOperation();
        co_return turns;
    } catch (...) {
        failure = std::current_exception();
    }
    releaseSessionOperation();
    std::rethrow_exception(failure);
}

QCoro::Task<QList<ConversationTurn<BackendFile>>> OmpBackend::messages(QString sessionID, CancellationToken token)
{
    const QJsonObject noPayload;
    const QJsonObject reply = co_await request(QStringLiteral("get_messages"), noPayload, token);
    QList<QJsonObject> list;
    const QJsonValue messages = reply.value(QLatin1StringView("messages"));
    for (const QJsonValue &message : messages.toArray()) {
        // One entry that is not an object discards the whole list, so the result is an empty
        // history and not one with a gap. A reply without a "messages" array ends up empty as
        // well.
        if (!message.isObject()) {
            list.clear();
            break;
        }
        list.append(message.toObject());
    }
    co_return ConversationTurn<BackendFile>::markFilesComplete(historyTurns(list, sessionID));
}

// Gives a string as it is and joins the text parts of an array by line breaks: text "a", an image
// and text "b" give "a\nb". Parts of other types and blank texts are passed over, but a part that
// is not an object makes the whole result empty.
QString OmpBackend::contentText(const QJsonValue &content)
{
    if (content.isString())
        return content.toString();
    if (!content.isArray())
        return QString();
    QStringList texts;
    for (const QJsonValue &part : content.toArray()) {
        if (!part.isObject())
            return QString();
        const QJsonObject object = part.toObject();
        const QJsonValue text = object.value(QLatin1StringView("text"));
        if (object.value(QLatin1StringView("type")) == QJsonValue(QStringLiteral("text")) && text.isString()
            && !isBlank(text.toString()))
            texts.append(text.toString());
    }
    return texts.join(QLatin1Char('\n'));
}

QList<ConversationTurn<BackendFile>> OmpBackend::historyTurns(const QList<QJsonObject> &messages,
                                                              const QString &sessionID)
{
    // Collected in a pass of their own, so a call finds its result wherever that stands in the
    // list. If two results name the same call, the later one wins.
    QHash<QString, QString> results;
    for (const QJsonObject &message : messages) {
        if (message.value(QLatin1StringView("role")) != QJsonValue(QStringLiteral("toolResult")))
            continue;
        if (const auto callID = nonBlankMember(message, QLatin1StringView("toolCallId")))
            results.insert(*callID, contentText(message.value(QLatin1StringView("content"))));
    }

    QList<BackendMessage> produced;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const QJsonObject &message = messages.at(i);
        const QJsonValue role = message.value(QLatin1StringView("role"));
        const QJsonValue content = message.value(QLatin1StringView("content"));
        BackendMessage converted;
        // The number is the place in the raw list, skipped messages included: if message 1 is a
        // tool result, its neighbours get 0 and 2. Reading the same list again therefore gives the
        // same ids.
        converted.id = sessionID + QStringLiteral("-message-") + QString::number(i);
        converted.recordsReply = true;
        if (role == QJsonValue(QStringLiteral("user"))) {
            converted.role = BackendRole::user;
            converted.text = contentText(content);
            // A user message without text is left out, while an assistant message without text
            // stays, because it may carry tool calls.
            if (converted.text.isEmpty())
                continue;
        } else if (role == QJsonValue(QStringLiteral("assistant"))) {
            converted.role = BackendRole::assistant;
            converted.text = contentText(content);
            const QJsonArray parts = content.toArray();
            // The same rule as in contentText: one part that is not an object drops all tool calls
            // of this message. Content that is a plain string gives an empty array and so no
            // tools.
            const bool allObjects = std::all_of(parts.begin(), parts.end(), [](const QJsonValue &p) { return p.isObject(); });
            for (const QJsonValue &value : parts) {
                if (!allObjects)
                    break;
                const QJsonObject part = value.toObject();
                if (part.value(QLatin1StringView("type")) != QJsonValue(QStringLiteral("toolCall")))
                    continue;
                const auto callID = nonBlankMember(part, QLatin1StringView("id"));
                // The id is what ties a call to its result, so a call without one is skipped.
                if (!callID)
                    continue;
                const QString name = nonBlankMember(part, QLatin1StringView("name")).value_or(QStringLiteral("tool"));
                // "arguments" wins whenever the key is there, even if its value is null; "input"
                // is read only when it is missing.
                const QJsonValue arguments = part.contains(QLatin1StringView("arguments"))
                                                 ? part.value(QLatin1StringView("arguments"))
                                                 : part.value(QLatin1StringView("input"));
                const auto summary = toolArgumentSummary(arguments, arguments.isString());
                const QString preview = summary ? previewLine(*summary, 240) : QString();
                QString details;
                // Text is kept as it came, and objects and arrays become indented JSON, trimmed
                // because toJson ends it with a line break. Other values, such as a number or
                // null, leave the details empty.
                if (arguments.isString())
                    details = arguments.toString();
                else if (arguments.isObject())
                    details = QString::fromUtf8(QJsonDocument(arguments.toObject()).toJson(QJsonDocument::Indented)).trimmed();
                else if (arguments.isArray())
                    details = QString::fromUtf8(QJsonDocument(arguments.toArray()).toJson(QJsonDocument::Indented)).trimmed();
                // A call with no recorded result gets an empty output here, and is marked complete
                // all the same.
                converted.tools.append(BackendToolEvent(*callID, name, preview, details, results.value(*callID),
                                                        BackendToolStatus::complete));
            }
        } else {
            continue;
        }
        produced.append(converted);
    }
    return ConversationTurn<BackendFile>::fromMessages(produced);
}

} // namespace nemba
