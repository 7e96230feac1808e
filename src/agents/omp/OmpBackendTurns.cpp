/*
 * Runs one turn, from the user's input to omp's result. send makes a sink, reserves the turn and
 * starts runTurn, which switches session, sets model and effort, submits the prompt and waits on
 * the sink. The flags in m_turn record how far the turn has come, and abortTurn reads them to
 * decide whether omp must be told to stop or the turn can be given up at once. While the turn
 * runs, the sink's UI requests go through callbacks into the pending interactions.
 */
#include "OmpBackend.h"

#include "BackendError.h"
#include "foundation/async/Cancellation.h"
#include "foundation/async/DetachedTask.h"
#include "foundation/system/Log.h"
#include "foundation/text/Text.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <system_error>

namespace nemba {

Q_DECLARE_LOGGING_CATEGORY(lcOmp)

namespace {

// The sink awaits what the back end answers at once.
QCoro::Task<std::optional<BackendInteraction>> ready(std::optional<BackendInteraction> interaction)
{
    co_return interaction;
}

// Writes an attachment that came only as bytes where omp can read it; its path.
QString writeAttachment(const QString &folder, const QString &name, const QByteArray &data)
{
    if (!QDir().mkpath(folder))
        throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(),
                                "cannot create the folder " + folder.toStdString());
    QString safeName = name;
    // A slash would make the name point into a subfolder: "a/b.txt" is written as the UUID
    // followed by "-a-b.txt". The UUID keeps two attachments of the same name apart.
    safeName.replace(QLatin1Char('/'), QLatin1Char('-'));
    const QString path = QDir(folder).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()
                                               + QLatin1Char('-') + safeName);
    QFile file(path);
    // A short write counts as a failure, and the flush comes before the path is returned, so omp
    // is not pointed to a file whose bytes are still in the buffer.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(data) != data.size() || !file.flush())
        throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(), "cannot write " + path.toStdString());
    return path;
}

} // namespace

std::shared_ptr<OmpTurnSink> OmpBackend::makeSink(const QString &sessionID, BackendUpdateSink onUpdate)
{
    // The sink is shared and may outlive the back end, so the callbacks hold it weakly and answer
    // with nothing once it is gone.
    QPointer<OmpBackend> weak(this);
    auto uiRequest = [weak, sessionID](OmpUIRequest request) {
        return ready(weak ? weak->registerUIRequest(request, sessionID) : std::nullopt);
    };
    auto uiCancelled = [weak, sessionID](QString requestID) {
        return ready(weak ? weak->cancelUIRequest(requestID, sessionID) : std::nullopt);
    };
    return std::make_shared<OmpTurnSink>(std::move(onUpdate), std::move(uiRequest), std::move(uiCancelled), m_provider,
                                         m_model);
}

QCoro::Task<BackendResult> OmpBackend::send(QString sessionID, BackendInput input, BackendUpdateSink onUpdate,
                                            CancellationToken token)
{
    const std::shared_ptr<OmpTurnSink> sink = makeSink(sessionID, onUpdate);
    // omp runs one turn at a time: a turn that must wait for another chat's says so.
    const bool waits = !slotIsFree();
    if (waits) {
        QCoro::Task<> telling = onUpdate(BackendUpdate::queued(true));
        co_await std::move(telling);
    }
    co_await reserveTurn(sessionID, sink, token);
    if (waits) {
        QCoro::Task<> telling = onUpdate(BackendUpdate::queued(false));
        co_await std::move(telling);
    }

    std::exception_ptr failure;
    try {
        QCoro::Task<BackendResult> turn = runTurn(sessionID, std::move(input), sink, std::move(onUpdate), token);
        BackendResult result = co_await std::move(turn);
        releaseTurn(sink, sessionID);
        co_return result;
    } catch (...) {
        failure = std::current_exception();
    }
    // The token is asked as well, because a cancelled turn may surface as some other error, such
    // as a failed request. The caller sees CancellationError in both cases.
    if (isCancellation(failure) || token.isCancelled()) {
        abortTurn(sink);
        releaseTurn(sink, sessionID);
        throw CancellationError();
    }
    const std::exception_ptr translated = backendError(failure);
    bool refused = false;
    try {
        // An exception_ptr cannot be inspected directly, so it is thrown again just to read its
        // kind. Only a server error counts as a refusal.
        std::rethrow_exception(translated);
    } catch (const BackendError &error) {
        refused = error.kind() == BackendError::Kind::server;
    } catch (...) {
    }
    // A refusal ends nothing on omp's side; anything else may leave omp working.
    if (refused)
        sink->sink().finish();
    else
        abortTurn(sink);
    releaseTurn(sink, sessionID);
    std::rethrow_exception(translated);
}

QCoro::Task<BackendResult> OmpBackend::runTurn(QString sessionID, BackendInput input, std::shared_ptr<OmpTurnSink> sink,
                                               BackendUpdateSink onUpdate, CancellationToken token)
{
    // Must come first: set_model, set_thinking_level and prompt carry no session id and act on the
    // session omp has active.
    co_await switchSession(sessionID, token);
    const BackendSessionConfigurationChange change = input.configuration;
    if (change.model)
        co_await setModel(change.model->value(), token);
    if (change.reasoningEffort)
        co_await setThinkingLevel(change.reasoningEffort->value(), token);
    if (change.model || change.reasoningEffort) {
        const BackendUpdate accepted = BackendUpdate::configurationAccepted(change);
        co_await onUpdate(accepted);
        BackendSessionConfiguration configuration;
        if (change.model)
            configuration.model = BackendConfiguredValue::overridden(change.model->value().value_or(QString()));
        if (change.reasoningEffort)
            configuration.reasoningEffort =
                BackendConfiguredValue::overridden(change.reasoningEffort->value().value_or(QString()));
        const BackendUpdate configured = BackendUpdate::sessionConfiguration(configuration);
        co_await onUpdate(configured);
    }

    const Prompt prompt = co_await promptPayload(std::move(input));
    token.throwIfCancelled();
    sink->setModel(m_provider, m_model);
    // Set before the request goes out, so that an abort while the prompt is on its way already
    // counts omp as working and sends it an abort.
    if (holdsTurn(sink))
        m_turn->submitted = true;
    const QJsonObject payload = OmpPromptPayload{prompt.message, prompt.images}.toJson();
    (void)co_await request(QStringLiteral("prompt"), payload, token);

    // Catches a cancellation that came during the prompt request, before waiting on the sink.
    token.throwIfCancelled();
    std::optional<BackendResult> result;
    {
        QPointer<OmpBackend> weak(this);
        // The braces limit the registration to the wait on the sink. The callback holds the back
        // end weakly and leaves the abort itself to `later`.
        const CancellationRegistration registration = token.onCancel([weak, sink] {
            if (weak)
                weak->later([sink](OmpBackend &backend) { backend.abortTurn(sink); });
        });
        result = co_await sink->run();
    }
    if (const auto entry = m_index.find(sessionID); entry != m_index.end()) {
        entry->updatedAt = m_now();
        saveIndex();
    }
    co_return *std::move(result);
}

QCoro::Task<> OmpBackend::switchSession(QString sessionID, CancellationToken token)
{
    loadIndexIfNeeded();
    if (m_activeSessionID == sessionID)
        co_return;
    const auto entry = m_index.constFind(sessionID);
    if (entry == m_index.constEnd())
        throw BackendError::unreachable(QStringLiteral("This chat's omp session is gone."));
    const QJsonObject payload = OmpSwitchSessionPayload{entry->path}.toJson();
    (void)co_await request(QStringLiteral("switch_session"), payload, token);
    const QJsonObject noPayload;
    const QJsonObject state = co_await request(QStringLiteral("get_state"), noPayload, token);
    applyState(state);
    // Set after applyState, so the id that was asked for has the last word.
    m_activeSessionID = sessionID;
}

QCoro::Task<> OmpBackend::setModel(std::optional<QString> value, CancellationToken token)
{
    if (!value)
        throw BackendError::unsupported(QStringLiteral("omp does not reset a session model."));
    // Splits at the first slash, so "a/b/c" means provider "a" and model "b/c". No slash gives -1
    // and a leading one gives 0, and both are refused.
    const qsizetype slash = value->indexOf(QLatin1Char('/'));
    if (slash <= 0)
        throw BackendError::badResponse(QStringLiteral("omp received an invalid model selection."));
    const QString provider = value->left(slash);
    const QString modelID = value->mid(slash + 1);
    const QJsonObject payload = OmpSetModelPayload{provider, modelID}.toJson();
    (void)co_await request(QStringLiteral("set_model"), payload, token);
    // Stored only once omp has accepted the change, so a failed request leaves the earlier pair in
    // place.
    m_provider = provider;
    m_model = modelID;
}

QCoro::Task<> OmpBackend::setThinkingLevel(std::optional<QString> value, CancellationToken token)
{
    if (!value || isBlank(*value))
        throw BackendError::unsupported(QStringLiteral("omp does not reset session reasoning."));
    const QJsonObject payload = OmpSetThinkingLevelPayload{*value}.toJson();
    (void)co_await request(QStringLiteral("set_thinking_level"), payload, token);
}

// Images that come with bytes travel in the payload itself. Other files are named in the text by
// path, and one without a staged path is first written to the attachments folder.
QCoro::Task<OmpBackend::Prompt> OmpBackend::promptPayload(BackendInput input)
{
    const QString folder = QDir(m_state.workspaceFolder()).filePath(QStringLiteral("attachments"));
    Prompt prompt;
    QStringList lines;
    for (const BackendAttachment &attachment : std::as_const(input.attachments)) {
        const std::optional<QByteArray> bytes = attachment.inlineData();
        const std::optional<QString> staged = attachment.stagedPath();
        if (attachment.mimeType.startsWith(QLatin1StringView("image/"))) {
            if (bytes)
                prompt.images.append(OmpImageContent{*bytes, attachment.mimeType});
            else if (staged)
                lines.append(QStringLiteral("Attached file: ") + *staged);
        } else if (!staged) {
            const QString name = attachment.name;
            const QByteArray data = bytes.value_or(QByteArray());
            auto write = [folder, name, data] { return writeAttachment(folder, name, data); };
            const QString path = co_await runDetached<QString>(std::move(write));
            lines.append(QStringLiteral("Attached file: ") + path);
        } else {
            lines.append(QStringLiteral("Attached file: ") + *staged);
        }
    }
    QStringList parts{input.instructions.value_or(QString()), input.text};
    parts += lines;
    // Blank parts would leave empty paragraphs in the joined text. With no instructions, the text
    // "Hi" and one file, the message is "Hi", an empty line and the "Attached file: " line.
    parts.removeIf([](const QString &part) { return isBlank(part); });
    prompt.message = parts.join(QStringLiteral("\n\n"));
    co_return prompt;
}

void OmpBackend::abortTurn(const std::shared_ptr<OmpTurnSink> &sink)
{
    // Only the sink that holds the current turn may end it; a late call for an earlier turn does
    // nothing.
    if (!holdsTurn(sink))
        return;
    // omp is still at work here, so m_turn is not reset and the next chat keeps waiting until the
    // turn settles. `interrupted` makes a second call return early, so one turn sends one abort
    // request.
    if (m_turn->submitted && !m_turn->settled) {
        if (m_turn->interrupted)
            return;
        m_turn->interrupted = true;
        sink->sink().finish();
        QPointer<OmpBackend> weak(this);
        // The abort request runs on the back end's lifetime token, because the turn's own may be
        // the one just cancelled, which would stop the request too.
        const CancellationToken lifetime = m_lifetime;
        (void)startTask([weak, lifetime](CancellationToken) -> QCoro::Task<> {
            if (!weak)
                co_return;
            try {
                const QJsonObject noPayload;
                (void)co_await weak->request(QStringLiteral("abort"), noPayload, lifetime);
            } catch (...) {
                if (lifetime.isCancelled())
                    co_return;
                logError(QStringLiteral("omp abort failed; the chat remains reserved until settlement"), lcOmp());
            }
        });
        return;
    }
    sink->sink().finish();
    // omp has nothing of this turn left to stop, so the turn is cleared at once and those waiting
    // are woken.
    if (holdsTurn(sink)) {
        m_turn.reset();
        wakeTurnWaiters();
    }
}

} // namespace nemba
