// What a Hermes bot offers (models, reasoning efforts, slash commands) and
// running one of its slash commands in place of a prompt.

#include "HermesTUIBackend.h"

#include "BackendError.h"
#include "HermesTUICapabilities.h"
#include "HermesTUIParams.h"
#include "HermesTUIPayload.h"

#include "foundation/async/AsyncToolkit.h"
#include "foundation/async/Cancellation.h"
#include "foundation/text/Text.h"

#include <QSet>

#include <algorithm>

namespace nemba {

using namespace HermesTUIParams;

namespace {

// The code Hermes answers "slash.exec" with for a command it runs only
// through "command.dispatch".
constexpr std::int64_t dispatchOnlyCode = 4018;

// Rethrowing is the only way to look inside an exception_ptr. Any other exception type is
// swallowed here and counts as no match. `error` must not be null, because rethrowing a null
// pointer is undefined; both callers test that first.
bool failedWithCode(const std::exception_ptr &error, std::int64_t code)
{
    try {
        std::rethrow_exception(error);
    } catch (const HermesTUIFailure &failure) {
        return failure.code == code;
    } catch (...) {
    }
    return false;
}

// Without white space this is the text's length, so left() then takes the whole text and mid()
// gives an empty rest. For "model fast" it is 5.
qsizetype firstWhiteSpace(const QString &text)
{
    const auto found = std::find_if(text.begin(), text.end(), [](QChar character) { return character.isSpace(); });
    return found - text.begin();
}

} // namespace

// MARK: - Capabilities

QCoro::Task<QJsonObject> HermesTUIBackend::setupStatus(CancellationToken token)
{
    // While it starts, the gateway may answer that it is still checking its
    // provider (5097): asked again, with growing pauses, until the start-up
    // time is up. Busy workers and a retiring gateway are asked again by every request.
    static const QSet<std::int64_t> startingCodes{5097};
    Clock &clock = m_connection->clock();
    // Fixed once before the loop, so the time the calls take counts against the limit as well as
    // the pauses.
    const Instant deadline = clock.now() + m_connection->timeout();
    Duration pause = std::chrono::milliseconds(250);
    for (;;) {
        const QJsonObject params = HermesTUINoParams{}.toJson();
        // The error is carried out of the handlers because C++ allows no co_await inside a catch
        // block, and the pause below is one.
        std::exception_ptr error;
        std::optional<QString> starting;
        try {
            co_return co_await callRaw(QStringLiteral("setup.status"), params, token);
        } catch (const HermesTUIFailure &failure) {
            if (startingCodes.contains(failure.code))
                starting = failure.description();
            error = std::current_exception();
        } catch (...) {
            error = std::current_exception();
        }
        // Gives up when the next pause would end past the deadline, rather than sleeping first and
        // failing afterwards. Any failure without a starting code ends the loop on its first
        // occurrence.
        if (!starting || clock.now() + pause > deadline)
            std::rethrow_exception(hermesBackendError(error));
        co_await sleepFor(clock, pause, token);
        // The pauses run 250 ms, 500 ms, 1 s, 2 s and then stay at 4 s.
        pause = std::min<Duration>(pause * 2, std::chrono::seconds(4));
    }
}

// An unready gateway, a failed set-up check or an unconfigured provider fails the whole call.
// Model options and the command catalogue are optional: without them the answer just offers less,
// unless the caller cancelled. The call also refreshes the command map, the reasoning flag and the
// session's model, which the back end keeps as members.
QCoro::Task<BackendCapabilities> HermesTUIBackend::capabilities(CancellationToken token)
{
    co_await awaitReady(token);

    const QJsonObject setup = co_await setupStatus(token);
    // Only a JSON true passes; a missing key, null or the string "true" counts as not configured.
    if (setup.value(QLatin1String("provider_configured")) != QJsonValue(true))
        throw BackendError::notConfigured(m_descriptor.name);

    // Must come before the session model is read below, since this call is what stores
    // m_sessionModel and m_sessionProvider.
    const std::optional<QJsonObject> options = co_await fetchModelOptions(token);
    QJsonObject catalog;
    try {
        const QJsonObject params = HermesTUINoParams{}.toJson();
        catalog = co_await request(QStringLiteral("commands.catalog"), params, token);
    } catch (...) {
        // Without a catalogue every message goes as text; a cancelled caller still stops.
        if (token.isCancelled())
            throw;
    }
    HermesTUICapabilities::CommandCatalog commands = HermesTUICapabilities::parseCommandCatalog(catalog);
    // Replaces the whole map, so commands known from an earlier read do not linger. dispatchSlash
    // looks up its spellings here.
    m_dispatchableCommands = std::move(commands.dispatchable);

    BackendCapabilities capabilities;
    capabilities.commands = std::move(commands.commands);
    if (options) {
        capabilities.models = HermesTUICapabilities::modelsFromOptions(*options);
        m_reasoningWire = HermesTUICapabilities::reportsReasoningEfforts(*options);
    } else {
        // Reset along with the missing options, so a value from an earlier read is not reported as
        // current.
        m_reasoningWire = false;
    }

    // The model may stem from an earlier read, as a failed fetch leaves it in place. The raw model
    // name stands unless the listed model with the same id supplies a display name below.
    capabilities.model = m_sessionModel.value_or(QStringLiteral("Hermes agent"));
    if (m_sessionModel && m_sessionProvider) {
        const QString id = *m_sessionProvider + QChar(BackendModel::providerSeparator) + *m_sessionModel;
        capabilities.defaultModelID = id;
        const auto listed = std::find_if(capabilities.models.cbegin(), capabilities.models.cend(),
                                         [&id](const BackendModel &model) { return model.id() == id; });
        if (listed != capabilities.models.cend())
            capabilities.model = listed->name();
    }

    capabilities.sessionConfiguration.model =
        BackendConfigurationFieldCapabilities{BackendConfigurationApplication::sessionMutation, false};
    // With no model options the list is empty, so no effort field is offered at all.
    const bool choosesEffort = std::any_of(capabilities.models.cbegin(), capabilities.models.cend(),
                                           [](const BackendModel &model) { return !model.reasoningEfforts().isEmpty(); });
    capabilities.sessionConfiguration.reasoningEffort =
        choosesEffort ? std::optional(BackendConfigurationFieldCapabilities{BackendConfigurationApplication::sessionMutation,
                                                                            m_reasoningWire})
                      : std::nullopt;
    capabilities.routines = true;
    capabilities.routineManagement = true;
    co_return capabilities;
}

// Turns any failure into "no options" so that capabilities() can go on, except when the caller has
// cancelled.
QCoro::Task<std::optional<QJsonObject>> HermesTUIBackend::fetchModelOptions(CancellationToken token)
{
    QJsonObject options;
    try {
        const QJsonObject params = HermesTUINoParams{}.toJson();
        options = co_await request(QStringLiteral("model.options"), params, token);
    } catch (...) {
        // Asks the token rather than the exception's type, so whatever error surfaces after a
        // cancellation is passed on.
        if (token.isCancelled())
            throw;
        co_return std::nullopt;
    }
    // Model and provider change together: a new model without a provider clears the old provider,
    // so the two never come from different replies. A reply without a model leaves both as they
    // were.
    if (const std::optional<QString> model = hermesNonBlankString(options, "model")) {
        m_sessionModel = model;
        m_sessionProvider = hermesNonBlankString(options, "provider");
    }
    co_return options;
}

// MARK: - Slash commands

std::optional<QString> HermesTUIBackend::dispatchableCommand(const QString &text, const QHash<QString, QString> &commands)
{
    // The slash must be the very first character; leading white space makes the text an ordinary
    // message.
    if (!text.startsWith(u'/'))
        return std::nullopt;
    const QString rest = text.mid(1);
    // The lookup ignores the case the user typed, which needs lower-case keys in the map: "/Model
    // fast" looks up "model". "/ fast" gives an empty word and is no command.
    const QString word = rest.left(firstWhiteSpace(rest)).toLower();
    const auto found = commands.constFind(word);
    if (word.isEmpty() || found == commands.constEnd())
        return std::nullopt;
    return *found;
}

// Caller and command meet in one entry of m_slashDispatches. Whichever side comes first leaves its
// mark there: the command a result, the caller a waiter, or a cancellation the abandoned flag. The
// other side reads the mark and acts on it.
QCoro::Task<HermesTUIBackend::SlashOutcome> HermesTUIBackend::dispatchSlashHoldingReservation(
    QString text, QString handle, std::shared_ptr<HermesTUITurnSink> sink, CancellationToken token)
{
    const QUuid id = QUuid::createUuid();
    // Inserted before the task starts, because the command may finish before startTask returns and
    // finishSlashDispatch drops a result that has no entry.
    m_slashDispatches.insert(id, SlashDispatch{});
    // The command runs to its end whatever the caller does: Hermes cannot
    // take it back, and the turn stays reserved until it answers.
    QPointer<HermesTUIBackend> weak(this);
    (void)startTask([weak, id, text, handle, sink, lifetime = m_lifetime](CancellationToken) -> QCoro::Task<> {
        if (!weak)
            co_return;
        SlashResult result = std::exception_ptr();
        try {
            // Runs under the back end's lifetime token, not the caller's, so a cancelled caller
            // does not stop the command.
            result = co_await weak->dispatchSlash(text, handle, false, lifetime);
        } catch (...) {
            result = std::current_exception();
        }
        // Checked again because the back end may have gone during the await.
        if (weak)
            weak->finishSlashDispatch(id, std::move(result), handle, sink);
    });

    // Looked up only now, since the task may already have run and changed the hash.
    const auto entry = m_slashDispatches.find(id);
    if (entry == m_slashDispatches.end())
        throw CancellationError();
    if (entry->result) {
        // Copied out first, as erasing the entry destroys the result it holds.
        const SlashResult result = *entry->result;
        m_slashDispatches.erase(entry);
        if (const auto *error = std::get_if<std::exception_ptr>(&result))
            std::rethrow_exception(*error);
        co_return std::get<SlashOutcome>(result);
    }
    if (entry->abandoned)
        throw CancellationError();
    const AsyncResult<SlashOutcome> waiter;
    // The entry's copy and the local one share one result: finishSlashDispatch settles the former
    // and the await below sees it. It is stored before the cancellation callback is registered, so
    // an abandoned dispatch finds a waiter to fail.
    entry->waiter = waiter;
    const CancellationRegistration registration = token.onCancel([weak, id, handle, sink] {
        if (weak)
            weak->later([id, handle, sink](HermesTUIBackend &backend) { backend.abandonSlashDispatch(id, handle, sink); });
    });
    co_return co_await waiter;
}

// Ends a dispatch in one of three ways: hands the result to a waiting caller, frees the turn of a
// caller that left, or keeps the result for a caller that has not begun to wait. A missing entry
// means there is nobody to tell.
void HermesTUIBackend::finishSlashDispatch(const QUuid &id, SlashResult result, const QString &handle,
                                           const std::shared_ptr<HermesTUITurnSink> &sink)
{
    const auto entry = m_slashDispatches.find(id);
    if (entry == m_slashDispatches.end())
        return;
    if (entry->waiter) {
        // The waiter is copied and the entry erased before it is settled, so code that resumes
        // from it finds the dispatch already gone.
        const AsyncResult<SlashOutcome> waiter = *entry->waiter;
        m_slashDispatches.erase(entry);
        if (const auto *error = std::get_if<std::exception_ptr>(&result))
            waiter.fail(*error);
        else
            waiter.resolve(std::get<SlashOutcome>(result));
        return;
    }
    if (entry->abandoned) {
        // Nobody waits for the answer any more; the turn it held is free now.
        m_slashDispatches.erase(entry);
        releaseTurn(handle, sink);
        return;
    }
    // The command ended before its caller began to wait; dispatchSlashHoldingReservation picks
    // this up right after starting the task.
    entry->result = std::move(result);
}

void HermesTUIBackend::abandonSlashDispatch(const QUuid &id, const QString &handle, const std::shared_ptr<HermesTUITurnSink> &sink)
{
    const auto entry = m_slashDispatches.find(id);
    // A command that has already answered keeps its answer; cancelling comes too late to abandon
    // it.
    if (entry == m_slashDispatches.end() || entry->result)
        return;
    entry->abandoned = true;
    // Marked before the waiter fails, because the failure may resume the caller, whose clean-up
    // must already see that the dispatch now owns the turn. If another sink holds the handle by
    // now, nothing is marked.
    if (Turn *turn = turnHeldBy(handle, sink))
        turn->dispatchOwned = true;
    if (entry->waiter) {
        entry->waiter->fail(std::make_exception_ptr(CancellationError()));
        // finishSlashDispatch tests the waiter before the abandoned flag. A waiter left here would
        // hide the flag, and the turn would never be released.
        entry->waiter.reset();
    }
}

// Tries "slash.exec" first and turns to "command.dispatch" only when Hermes refuses with
// dispatchOnlyCode. For "/foo  a b" the first gets "foo  a b" with its spacing kept, the second
// the name "foo" and the arguments "a b".
QCoro::Task<HermesTUIBackend::SlashOutcome> HermesTUIBackend::dispatchSlash(QString text, QString handle, bool followsAlias,
                                                                            CancellationToken token)
{
    const QString command = text.mid(1);
    const qsizetype wordEnd = firstWhiteSpace(command);
    const QString word = command.left(wordEnd);
    const QString rest = command.mid(wordEnd);
    const QString args = rest.trimmed();
    // A word missing from the map is sent as typed.
    const QString name = m_dispatchableCommands.value(word.toLower(), word);

    QJsonObject reply;
    std::exception_ptr execError;
    try {
        const QJsonObject params = SlashExecParams{handle, name + rest}.toJson();
        reply = co_await callRaw(QStringLiteral("slash.exec"), params, token);
    } catch (...) {
        execError = std::current_exception();
    }
    if (execError) {
        if (!failedWithCode(execError, dispatchOnlyCode))
            std::rethrow_exception(hermesBackendError(execError));
        std::exception_ptr dispatchError;
        try {
            const QJsonObject params = CommandDispatchParams{handle, name, args}.toJson();
            reply = co_await callRaw(QStringLiteral("command.dispatch"), params, token);
        } catch (...) {
            dispatchError = std::current_exception();
        }
        // When both routes refuse with that same code, the second refusal says nothing new, so the
        // first error is reported.
        if (dispatchError)
            std::rethrow_exception(hermesBackendError(failedWithCode(dispatchError, dispatchOnlyCode) ? execError : dispatchError));
    }
    co_return co_await interpretSlashReply(reply, command, args, handle, followsAlias, token);
}

// Sorts a reply by its type into text to show, a prompt to submit, or another command to run. An
// alias goes back through dispatchSlash, so the two call each other at most one level deep.
QCoro::Task<HermesTUIBackend::SlashOutcome> HermesTUIBackend::interpretSlashReply(QJsonObject reply, QString command,
                                                                                  QString args, QString handle,
                                                                                  bool followsAlias, CancellationToken token)
{
    const std::optional<QString> type = hermesString(reply, "type");
    const QString slashed = u'/' + command;
    // A reply without a type is read as plain command output.
    if (!type || type == QLatin1String("exec") || type == QLatin1String("plugin")) {
        const std::optional<QString> output = hermesString(reply, "output");
        // A missing output is an error, while a blank one is a valid answer shown as "(no
        // output)".
        if (!output)
            throw BackendError::badResponse(QStringLiteral("Hermes answered %1 with nothing.").arg(slashed));
        QString text = nonBlank(*output).value_or(QStringLiteral("(no output)"));
        if (const std::optional<QString> warning = hermesNonBlankString(reply, "warning"))
            text += u'\n' + *warning;
        co_return SlashOutcome{SlashOutcome::Kind::output, text};
    }
    if (type == QLatin1String("alias")) {
        std::optional<QString> target = hermesNonBlankString(reply, "target");
        // followsAlias is set once an alias has been followed, so an alias to an alias fails here
        // instead of looping.
        if (followsAlias || !target)
            throw BackendError::badResponse(QStringLiteral("Hermes aliased %1 to nothing.").arg(slashed));
        if (!target->startsWith(u'/'))
            target->prepend(u'/');
        // The user's arguments go after those the alias brings: target "foo x" with arguments "y"
        // becomes "/foo x y".
        const QString aliased = args.isEmpty() ? *target : *target + u' ' + args;
        // The target must itself be an offered command, so an alias cannot reach one outside the
        // map.
        if (!dispatchableCommand(aliased, m_dispatchableCommands)) {
            throw BackendError::unsupported(
                QStringLiteral("%1 aliases to %2, which Nemba does not run.").arg(slashed, *target));
        }
        co_return co_await dispatchSlash(aliased, handle, true, token);
    }
    if (type == QLatin1String("send") || type == QLatin1String("skill") || type == QLatin1String("prefill")) {
        const std::optional<QString> message = hermesNonBlankString(reply, "message");
        if (!message)
            throw BackendError::badResponse(QStringLiteral("Hermes returned %1 without a message.").arg(slashed));
        // "send" and "skill" become the prompt of the turn. "prefill" is only shown, after its
        // notice if it has one, and is not submitted.
        if (type != QLatin1String("prefill"))
            co_return SlashOutcome{SlashOutcome::Kind::prompt, *message};
        if (const std::optional<QString> notice = hermesNonBlankString(reply, "notice"))
            co_return SlashOutcome{SlashOutcome::Kind::output, *notice + QStringLiteral("\n\n") + *message};
        co_return SlashOutcome{SlashOutcome::Kind::output, *message};
    }
    throw BackendError::badResponse(QStringLiteral("Hermes answered %1 in an unknown shape.").arg(slashed));
}

} // namespace nemba
