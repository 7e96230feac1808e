/*
 * Reads a session's past messages from the gateway as conversation turns, and fetches the bytes of
 * files those turns refer to. A history read turns each usable message into text plus files, using
 * one file scope for the whole read. loadFile() later takes a file's handle and reads either a
 * local file inside that session's folders or an artifact from the gateway.
 */
#include "OpenClawBackend.h"

#include "BackendError.h"
#include "foundation/async/Cancellation.h"
#include "foundation/async/DetachedTask.h"
#include "foundation/text/Base64.h"
#include "foundation/text/Text.h"
#include "services/LocalAgentFile.h"

#include <QDir>

namespace nemba {

QString OpenClawBackend::stateFolder()
{
    const QString configured = qEnvironmentVariable("OPENCLAW_STATE_DIR");
    // A variable that is set but blank counts as unset; any other value is returned unchanged.
    if (!isBlank(configured))
        return configured;
    return QDir::homePath() + QStringLiteral("/.openclaw");
}

QCoro::Task<QJsonValue> OpenClawBackend::chatHistory(QString sessionKey, CancellationToken token)
{
    return call(QStringLiteral("chat.history"),
                {{QStringLiteral("sessionKey"), sessionKey}, {QStringLiteral("agentId"), m_agentID}, {QStringLiteral("limit"), historyLimit}},
                std::move(token));
}

QCoro::Task<QList<ConversationTurn<BackendFile>>> OpenClawBackend::history(QString sessionID, CancellationToken token)
{
    // Keeps the back end alive across the waits below, since members are used between them.
    const std::shared_ptr<OpenClawBackend> self = shared_from_this();
    const QJsonValue payload = co_await chatHistory(sessionID, token);
    const QJsonArray elements = payload.toObject().value(QStringLiteral("messages")).toArray();
    const OpenClawFileScope scope = co_await fileScope(sessionID);
    QList<BackendMessage> messages;
    for (qsizetype position = 0; position < elements.size(); ++position) {
        const QJsonValue element = elements.at(position);
        // The position is the index in the gateway's array, so skipped elements still count: if
        // element 1 of three yields no message, the last one is still read with position 2.
        std::optional<BackendMessage> message = openClawHistoryMessage(element, position);
        if (!message)
            continue;
        if (message->role == BackendRole::assistant) {
            NembaFileMarkdown::RewrittenReply media = co_await openClawMessageMedia(message->text, element, message->id, scope);
            message->text = std::move(media.text);
            message->media = std::move(media.files);
        }
        messages.append(std::move(*message));
    }
    co_return ConversationTurn<BackendFile>::markFilesComplete(ConversationTurn<BackendFile>::fromMessages(messages));
}

QCoro::Task<QList<ConversationTurn<BackendFile>>> OpenClawBackend::refreshHistory(QString sessionID,
                                                                                 QList<ConversationTurn<BackendFile>> shown,
                                                                                 CancellationToken token)
{
    QList<ConversationTurn<BackendFile>> fresh = co_await history(std::move(sessionID), std::move(token));
    // The turns already shown are merged into the fresh ones, so a refresh is not a plain
    // replacement.
    co_return ConversationTurn<BackendFile>::reconcileMergingTools(std::move(fresh), shown);
}

QCoro::Task<QByteArray> OpenClawBackend::loadFile(BackendFileHandle handle, QString sessionID, CancellationToken token)
{
    const std::shared_ptr<OpenClawBackend> self = shared_from_this();
    // A handle that decodes as a local file is never sent to the gateway; any other is taken as an
    // artifact id.
    if (const auto named = LocalAgentFile::decodeHandle(handle.rawValue)) {
        const auto gone = [] { return BackendError::unreachable(QStringLiteral("That agent file is no longer available.")); };
        // Handles are only made inside the folders; one naming another place was not made here.
        const OpenClawFileScope scope = co_await fileScope(sessionID);
        // The folders are worked out again for each load, so a handle is refused once its path
        // lies outside the current ones. The error is the same as for a failed read.
        if (!isInsideOpenClawFolders(scope.folders, named->path))
            throw gone();
        // The read below takes no token, so this is the last point at which a cancellation stops
        // it.
        token.throwIfCancelled();
        const std::optional<QByteArray> data = co_await LocalAgentFile::readVerified(*named);
        if (!data)
            throw gone();
        co_return *data;
    }
    const QJsonObject params{
        {QStringLiteral("sessionKey"), sessionID}, {QStringLiteral("agentId"), m_agentID}, {QStringLiteral("artifactId"), handle.rawValue}};
    const QJsonValue payload = co_await call(QStringLiteral("artifacts.download"), params, token);
    const QJsonObject reply = payload.toObject();
    if (reply.value(QStringLiteral("encoding")) == QJsonValue(QStringLiteral("base64"))
        && reply.value(QStringLiteral("data")).isString()) {
        const QString data = reply.value(QStringLiteral("data")).toString();
        auto decode = [data] { return strictBase64Decoded(data); };
        // Decoding runs detached on its own copy of the text. Data that is not strict base64 gives
        // no bytes and falls through to the "url" member, so a reply holding both can still
        // succeed.
        if (auto bytes = co_await runDetached<std::optional<QByteArray>>(std::move(decode)))
            co_return *bytes;
    }
    if (reply.value(QStringLiteral("url")).isString())
        co_return co_await m_connection->downloadArtifact(reply.value(QStringLiteral("url")).toString());
    throw BackendError::badResponse(QStringLiteral("OpenClaw did not return artifact bytes."));
}

} // namespace nemba
