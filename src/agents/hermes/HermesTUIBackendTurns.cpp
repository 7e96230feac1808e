// Sending a chat message as one Hermes turn, and the pending approvals and
// clarifications its events bring.

#include "HermesTUIBackend.h"

#include "BackendError.h"
#include "HermesTUIParams.h"
#include "HermesTUIPayload.h"

#include "foundation/async/Cancellation.h"
#include "foundation/async/SetAside.h"
#include "foundation/system/Log.h"
#include "foundation/text/Text.h"

#include <algorithm>

namespace nemba {

NEMBA_DECLARE_LOGGING_CATEGORY(lcHermesTUI)

using namespace HermesTUIParams;

namespace {

// QChar::isSpace() also matches tabs, line breaks and Unicode spaces. An empty text holds none,
// which is fine here because modelSelection() has already turned empty parts away.
bool holdsWhiteSpace(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar character) { return character.isSpace(); });
}

} // namespace

// Splits at the first separator only, so a model name may hold more of them: with S as the
// separator, "aSbSc" gives provider "a" and model "bSc". No separator, or nothing on one side of
// it, gives nullopt.
std::optional<HermesTUIBackend::ModelSelection> HermesTUIBackend::modelSelection(const QString &value)
{
    const qsizetype separator = value.indexOf(QChar(BackendModel::providerSeparator));
    if (separator < 0)
        return std::nullopt;
    ModelSelection selection{value.left(separator), value.mid(separator + 1)};
    if (selection.provider.isEmpty() || selection.model.isEmpty())
        return std::nullopt;
    return selection;
}

// The callbacks hold the back end through a QPointer because the sink is shared and may outlive
// it; once the back end is gone they do nothing. The durable session ID is captured by value, so
// pending entries are keyed by it and not by the live handle.
std::shared_ptr<HermesTUITurnSink> HermesTUIBackend::makeSink(const QString &durable, const std::optional<QString> &turnID,
                                                              BackendUpdateSink onUpdate)
{
    QPointer<HermesTUIBackend> weak(this);
    HermesTUITurnSink::Callbacks callbacks{
        std::move(onUpdate),
        [weak, durable](HermesTUIClarify::Request request) -> QCoro::Task<> {
            if (weak)
                (void)weak->registerClarification(request, durable, true);
            co_return;
        },
        [weak, durable](BackendInteraction interaction, bool viaRequest) -> QCoro::Task<> {
            if (weak)
                weak->recordApproval(interaction, durable, viaRequest);
            co_return;
        },
        [weak, durable](QString interactionID) -> QCoro::Task<std::optional<BackendInteraction>> {
            if (!weak)
                co_return std::nullopt;
            co_return weak->expireInteraction(interactionID, durable);
        },
        [weak, durable](QString requestID) -> QCoro::Task<> {
            if (weak)
                weak->acknowledgeApproval(durable, requestID);
            co_return;
        },
    };
    // A caller that brings no turn ID gets a fresh upper-case UUID without braces.
    const QString id = turnID.value_or(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    return std::make_shared<HermesTUITurnSink>(durable, id, m_mediaFolders, std::move(callbacks), m_now);
}

// Takes a turn through its whole life: find the live handle, reserve the turn, run it, release it.
// Once the reservation is made, finishTurn() must run on every way out, whether success, cancel or
// failure.
QCoro::Task<BackendResult> HermesTUIBackend::send(QString sessionID, BackendInput input, BackendUpdateSink onUpdate,
                                                  CancellationToken token)
{
    const QString handle = co_await liveHandle(sessionID, token);
    // onUpdate is copied into the sink, not moved, because runTurn() still reports configuration
    // changes through it.
    const std::shared_ptr<HermesTUITurnSink> sink = makeSink(sessionID, input.turnID, onUpdate);
    // Stays outside the try block: if reserving throws, there is no turn of ours to abandon or
    // finish, and the error goes straight to the caller.
    co_await reserveTurn(handle, sessionID, sink, token);
    // take() removes the stored error, so it is shown as a notice once, in the first turn that
    // gets its reservation after the error was stored.
    if (const QString error = m_sessionErrors.take(sessionID); !error.isEmpty())
        sink->events().send(HermesTUITurnSink::notice(QStringLiteral("error"), error));

    std::exception_ptr error;
    try {
        BackendResult result = co_await runTurn(handle, sink, std::move(input), std::move(onUpdate), token);
        finishTurn(handle, sink, sessionID);
        co_return result;
    } catch (...) {
        error = std::current_exception();
    }
    // The token is checked besides the error, since a step cut short by a cancel may fail with
    // some other error; the caller still gets CancellationError. The turn is abandoned before it
    // is finished.
    if (isCancellation(error) || token.isCancelled()) {
        abandonTurn(handle, sink);
        finishTurn(handle, sink, sessionID);
        throw CancellationError();
    }
    // The failure may have come before translate() began to read the events, so the stream is
    // ended here before the turn is released.
    sink->events().finish();
    finishTurn(handle, sink, sessionID);
    std::rethrow_exception(error);
}

// The order matters: model and effort are set first so that they are in place for the prompt, then
// a slash command may replace the text, then attachments are staged because the prompt must name
// their references, and only then is the prompt sent and its events followed.
QCoro::Task<BackendResult> HermesTUIBackend::runTurn(QString handle, std::shared_ptr<HermesTUITurnSink> sink,
                                                     BackendInput input, BackendUpdateSink onUpdate, CancellationToken token)
{
    if (input.configuration.model)
        co_await applyModel(*input.configuration.model, handle, onUpdate, token);
    if (input.configuration.reasoningEffort) {
        const BackendConfiguredValue effort = co_await applyReasoning(*input.configuration.reasoningEffort, handle, token);
        // This update speaks of the effort alone, so the model is given as unknown; applyModel()
        // does the reverse.
        const BackendUpdate update = BackendUpdate::sessionConfiguration({BackendConfiguredValue::unknown(), effort});
        co_await onUpdate(update);
    }
    token.throwIfCancelled();

    // A plain prompt keeps the white space at its ends; only the command test and the dispatch use
    // the trimmed text.
    QString text = input.text;
    const QString trimmed = input.text.trimmed();
    if (dispatchableCommand(trimmed, m_dispatchableCommands)) {
        // A command that turns into a prompt also passes the second markPrompting() below, so that
        // call must bear being repeated for the same handle and sink.
        markPrompting(handle, sink);
        const SlashOutcome outcome = co_await dispatchSlashHoldingReservation(trimmed, handle, sink, token);
        token.throwIfCancelled();
        // Output is the whole answer: the turn ends here with no prompt sent, no attachment staged
        // and no events translated. Any other kind carries the text that takes the command's place
        // as the prompt.
        if (outcome.kind == SlashOutcome::Kind::output)
            co_return BackendResult{outcome.text, std::nullopt, m_now()};
        text = outcome.text;
    }

    QStringList parts{text};
    // Attachments are staged one after another, in the order given. Images return no reference and
    // add nothing to the text: "Look" with an image and a file whose reference is R becomes
    // "Look", a blank line, then R.
    for (const BackendAttachment &attachment : std::as_const(input.attachments)) {
        if (const std::optional<QString> reference = co_await attach(attachment, handle, token))
            parts.append(*reference);
    }
    token.throwIfCancelled();
    // Without this, a message of attachments alone would start with blank lines ahead of its first
    // reference.
    parts.removeIf([](const QString &part) { return part.isEmpty(); });
    const QString prompt = parts.join(QStringLiteral("\n\n"));

    // Once sent, the prompt is Hermes's: cancelling the send must not cut the
    // request short, or Hermes might run a turn nobody follows.
    markPrompting(handle, sink);
    QPointer<HermesTUIBackend> weak(this);
    // The task's own token is ignored and submitPrompt() waits on m_lifetime, so cancelling this
    // send does not reach the request. Handle and prompt are captured by value because the task
    // does not depend on this coroutine's locals.
    const TaskHandle<> submission = startTask([weak, handle, prompt](CancellationToken) -> QCoro::Task<> {
        if (!weak)
            throw BackendError::unreachable(QStringLiteral("The connection to Hermes ended."));
        co_await weak->submitPrompt(handle, prompt);
    });
    co_await submission.result();
    markSubmitted(handle, sink);

    // Registered only after the submission, when there is a turn to stop. The callback hands the
    // work to later() instead of abandoning the turn from within the cancel call, and the local
    // keeps the registration alive while translate() runs.
    const CancellationRegistration registration = token.onCancel([weak, handle, sink] {
        if (weak)
            weak->later([handle, sink](HermesTUIBackend &backend) { backend.abandonTurn(handle, sink); });
    });
    // Catches a cancel that came while the submission was left to run to its end. The throw leads
    // send() to abandon a turn that is by now marked as submitted.
    token.throwIfCancelled();
    co_return co_await sink->translate();
}

QCoro::Task<> HermesTUIBackend::applyModel(BackendOverrideChange change, QString handle, BackendUpdateSink onUpdate,
                                           CancellationToken token)
{
    if (change.kind() == BackendOverrideChange::Kind::inherit)
        throw BackendError::unsupported(QStringLiteral("This Hermes version does not reset a session model."));
    // Hermes splits the value into words at spaces: a part holding white space
    // would add options of its own.
    const std::optional<ModelSelection> selection = modelSelection(change.value().value_or(QString()));
    // A change without a value was read as an empty string, which modelSelection() rejects, so it
    // ends in this error as well.
    if (!selection || holdsWhiteSpace(selection->provider) || holdsWhiteSpace(selection->model))
        throw BackendError::badResponse(QStringLiteral("Hermes received an invalid model selection."));
    // Provider "p" and model "m" give "m --provider p --session".
    const QString value = selection->model + QStringLiteral(" --provider ") + selection->provider + QStringLiteral(" --session");
    const QJsonObject params = ConfigSetParams{handle, QStringLiteral("model"), value, true}.toJson();
    const QJsonObject reply = co_await request(QStringLiteral("config.set"), params, token);
    // Only a JSON true counts; a missing member or the string "true" does not. A model that needs
    // confirming is treated as a failure, so no update is sent for it.
    if (reply.value(QLatin1String("confirm_required")) == QJsonValue(true)) {
        throw BackendError::server(hermesNonBlankString(reply, "confirm_message")
                                       .value_or(QStringLiteral("Hermes did not confirm the selected model.")));
    }
    const QString model = selection->provider + QChar(BackendModel::providerSeparator) + selection->model;
    const BackendUpdate update =
        BackendUpdate::sessionConfiguration({BackendConfiguredValue::overridden(model), BackendConfiguredValue::unknown()});
    // Reported only after Hermes has answered without asking for confirmation, so a refused model
    // is never announced as the session's.
    co_await onUpdate(update);
}

// Returns the reference that the prompt must carry, or nullopt when the attachment needs none, as
// with images.
QCoro::Task<std::optional<QString>> HermesTUIBackend::attach(BackendAttachment attachment, QString handle, CancellationToken token)
{
    const QString mimeType = attachment.mimeType.toLower();
    const std::optional<QString> path = attachment.stagedPath();
    // The bytes are encoded only when there is no staged path; a staged file is passed by its path
    // alone.
    const QString base64 = path ? QString() : QString::fromLatin1(attachment.inlineData().value_or(QByteArray()).toBase64());
    // SVG images take the file route below, so they do end up with a reference in the prompt.
    if (mimeType.startsWith(QLatin1String("image/")) && mimeType != QLatin1String("image/svg+xml")) {
        const QString method = path ? QStringLiteral("image.attach") : QStringLiteral("image.attach_bytes");
        const QJsonObject params = path ? PathAttachParams{handle, *path}.toJson()
                                        : ImageBytesParams{handle, base64, attachment.name}.toJson();
        (void)co_await request(method, params, token);
        co_return std::nullopt;
    }
    FileAttachParams params{handle, path, std::nullopt, attachment.name};
    // Either the path or the data URL is filled, never both. The URL keeps the MIME type as it was
    // given; the lower-case copy serves only the test above.
    if (!path)
        params.dataURL = QStringLiteral("data:") + attachment.mimeType + QStringLiteral(";base64,") + base64;
    const QJsonObject reply = co_await request(QStringLiteral("file.attach"), params.toJson(), token);
    const std::optional<QString> reference = hermesNonBlankString(reply, "ref_text");
    if (!reference)
        throw BackendError::badResponse(QStringLiteral("Hermes staged a file without returning its prompt reference."));
    co_return reference;
}

QCoro::Task<> HermesTUIBackend::submitPrompt(QString handle, QString text)
{
    const QJsonObject params = PromptParams{handle, text}.toJson();
    (void)co_await request(QStringLiteral("prompt.submit"), params, m_lifetime);
}

// MARK: - Approvals and clarifications

void HermesTUIBackend::acknowledgeApproval(const QString &durable, const QString &requestID)
{
    const QString handle = m_handles.value(durable);
    // m_acknowledgesApprovals has three states. An empty optional does not equal false, so while
    // the answer is unknown the call is still tried; only a learned false stops it.
    if (m_acknowledgesApprovals == false || handle.isEmpty() || requestID.isEmpty())
        return;
    QPointer<HermesTUIBackend> weak(this);
    const QJsonObject params = ApprovalReceivedParams{handle, requestID}.toJson();
    const CancellationToken lifetime = m_lifetime;
    (void)startTask([weak, params, lifetime](CancellationToken) -> QCoro::Task<> {
        if (!weak)
            co_return;
        // Stays empty after a failure that says nothing about support, and the stored state is
        // then left as it was.
        std::optional<bool> offered;
        try {
            (void)co_await weak->callRaw(QStringLiteral("approval.received"), params, lifetime);
            offered = true;
        } catch (const HermesTUIFailure &failure) {
            // An older gateway starts the approval's clock on its own.
            if (failure.code == -32601)
                offered = false;
        } catch (...) {
            // Asked again with the next approval.
            setAside(lcHermesTUI(), "Telling Hermes an approval was shown");
        }
        // Checked again because the back end may have been destroyed while the call was awaited.
        if (weak && offered)
            weak->m_acknowledgesApprovals = offered;
    });
}

// An interaction that is announced again keeps its first turn and creation time and takes the rest
// from the newer copy: asked at 10:00 in turn A and repeated at 10:05 in turn B, it stays with A
// and 10:00.
BackendInteraction HermesTUIBackend::mergedInteraction(BackendInteraction interaction, const PendingInteraction *held)
{
    if (held) {
        interaction.sourceTurnID = held->interaction.sourceTurnID;
        interaction.createdAt = held->interaction.createdAt;
    }
    return interaction;
}

// May meet the same request more than once, so it merges with the entry already held and does not
// start afresh. Returns the interaction as stored, with the locked answers of both.
BackendInteraction HermesTUIBackend::registerClarification(const HermesTUIClarify::Request &request, const QString &durable,
                                                           bool live)
{
    const InteractionKey key{durable, request.interaction.id};
    const auto found = m_pending.constFind(key);
    // Points into m_pending, so it must not be used after the insert below, which overwrites that
    // entry.
    const PendingInteraction *held = found == m_pending.constEnd() ? nullptr : &*found;
    BackendInteraction interaction = mergedInteraction(request.interaction, held);

    BackendQuestionAnswers locked;
    if (const BackendQuestionInteraction *question = request.interaction.kind.asQuestion())
        locked = question->lockedAnswers();
    // The new request's answers win and the held ones fill the gaps: new q1 "b" with held q1 "a"
    // and q2 "c" gives q1 "b" and q2 "c".
    if (held) {
        for (auto it = held->lockedAnswers.begin(); it != held->lockedAnswers.end(); ++it) {
            if (!locked.contains(it.key()))
                locked.insert(it.key(), it.value());
        }
    }
    if (const BackendQuestionInteraction *question = interaction.kind.asQuestion())
        interaction.kind = BackendInteractionKind::question(BackendQuestionInteraction(question->questions(), locked));

    // isLive and viaRequest stick once true, so a later copy without them cannot clear them;
    // isBatch follows the newest request.
    PendingInteraction entry{interaction, request.isBatch, live || (held && held->isLive), locked,
                             request.viaRequest || (held && held->viaRequest)};
    m_pending.insert(key, std::move(entry));
    return interaction;
}

// Unlike a clarification, an approval has no answers to lock, always counts as live, and takes
// viaRequest from the newest call even if the held entry had it set.
void HermesTUIBackend::recordApproval(const BackendInteraction &interaction, const QString &durable, bool viaRequest)
{
    const InteractionKey key{durable, interaction.id};
    const auto found = m_pending.constFind(key);
    const PendingInteraction *held = found == m_pending.constEnd() ? nullptr : &*found;
    PendingInteraction entry{mergedInteraction(interaction, held), false, true, {}, viaRequest};
    m_pending.insert(key, std::move(entry));
}

// Takes the entry out of m_pending and returns it marked as expired. A second call for the same ID
// finds nothing and gives nullopt.
std::optional<BackendInteraction> HermesTUIBackend::expireInteraction(const QString &interactionID, const QString &durable)
{
    const auto found = m_pending.find(InteractionKey{durable, interactionID});
    if (found == m_pending.end())
        return std::nullopt;
    // Copied before the erase, which makes the iterator invalid.
    BackendInteraction interaction = found->interaction;
    m_pending.erase(found);
    interaction.status = BackendInteractionStatus::expired;
    interaction.updatedAt = m_now();
    return interaction;
}

} // namespace nemba
