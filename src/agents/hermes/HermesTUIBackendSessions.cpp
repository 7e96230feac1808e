// Listing, creating, renaming, hiding and deleting Hermes sessions, and their
// reasoning setting.

#include "HermesTUIBackend.h"

#include "BackendError.h"
#include "HermesTUIParams.h"
#include "HermesTUIPayload.h"

#include "foundation/async/Cancellation.h"
#include "foundation/async/SetAside.h"
#include "foundation/system/Log.h"
#include "foundation/text/Text.h"

#include <QJsonArray>

namespace nemba {

NEMBA_DECLARE_LOGGING_CATEGORY(lcHermesTUI)

using namespace HermesTUIParams;

namespace {

// The gateway refuses a value it does not take.
constexpr std::int64_t hermesInvalidValueCode = 4002;

constexpr qint64 sessionListLimit = 200;
// Larger than the general limit because the origin is filtered only after fetching: sessions of
// the other origin use up part of it.
constexpr qint64 originListLimit = 1000;
// Counted in characters and including the ellipsis that marks a cut.
constexpr qsizetype titleLimit = 80;
// The code Hermes answers a title with when another session already has it.
constexpr std::int64_t titleTakenCode = 4022;

// Shown in place of a missing title. A blank title is not sent to Hermes under this name.
const QString newChatTitle = QStringLiteral("New chat");

// Only a missing or empty ID rejects a row; the other fields fall back to a default or stay unset.
std::optional<BackendSession> sessionFromRow(const QJsonObject &row)
{
    const std::optional<QString> id = hermesString(row, "id");
    if (!id || id->isEmpty())
        return std::nullopt;
    BackendSession session;
    session.id = *id;
    session.title = hermesNonBlankString(row, "title").value_or(newChatTitle);
    const QJsonValue started = row.value(QLatin1String("started_at"));
    // Hermes sends seconds, possibly with a fraction: 1700000000.5 becomes 1700000000500 ms. The
    // start time stands in for the last update, so sorting by updatedAt sorts by start.
    if (started.isDouble())
        session.updatedAt = QDateTime::fromMSecsSinceEpoch(qint64(started.toDouble() * 1000.0), Qt::UTC);
    // A missing or different source counts as interactive.
    session.origin = row.value(QLatin1String("source")) == QJsonValue(QStringLiteral("cron")) ? BackendSessionOrigin::routine
                                                                                              : BackendSessionOrigin::interactive;
    // Derived from the ID alone, independently of the source above.
    session.routineID = HermesTUIBackend::routineID(*id);
    session.messageCount = exactJsonInteger(row.value(QLatin1String("message_count")));
    return session;
}

// Rethrows the stored exception to find out its type. Any other exception gives nullopt, which
// equals no code, so callers can compare the result directly.
std::optional<std::int64_t> failureCode(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const HermesTUIFailure &failure) {
        return failure.code;
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace

// Nullopt means there is no title to set. A title of exactly 80 characters is kept; one of 81
// becomes its first 79 plus the ellipsis, 80 again.
std::optional<QString> HermesTUIBackend::normalizedSessionTitle(const QString &title)
{
    const QString collapsed = collapsedText(title);
    if (collapsed.isEmpty())
        return std::nullopt;
    if (characterCount(collapsed) <= titleLimit)
        return collapsed;
    return leadingCharacters(collapsed, titleLimit - 1) + QStringLiteral("\u2026");
}

// Takes the routine's ID out of a session ID by dropping the "cron_" prefix and the last two
// parts. The rest is joined again because the routine's ID may itself contain underscores:
// "cron_a_b_1_2" gives "a_b".
std::optional<QString> HermesTUIBackend::routineID(const QString &sessionID)
{
    if (!sessionID.startsWith(QLatin1String("cron_")))
        return std::nullopt;
    // The 5 is the length of "cron_" and must change together with that prefix.
    QStringList parts = sessionID.mid(5).split(u'_', Qt::SkipEmptyParts);
    // With two parts or fewer nothing would be left for the ID: "cron_1_2" gives nullopt.
    if (parts.size() <= 2)
        return std::nullopt;
    parts.resize(parts.size() - 2);
    return nonBlank(parts.join(u'_'));
}

// Not filtered by origin, so sessions of routines are included.
QCoro::Task<QList<BackendSession>> HermesTUIBackend::listSessions(CancellationToken token)
{
    return fetchSessions(sessionListLimit, std::move(token));
}

QCoro::Task<QList<BackendSession>> HermesTUIBackend::listSessionsOfOrigin(BackendSessionOrigin origin, CancellationToken token)
{
    QList<BackendSession> sessions = co_await fetchSessions(originListLimit, std::move(token));
    // Runs after the limit was applied, so matching sessions beyond the fetched rows do not
    // appear.
    sessions.removeIf([origin](const BackendSession &session) { return session.origin != origin; });
    co_return sessions;
}

QCoro::Task<QList<BackendSession>> HermesTUIBackend::fetchSessions(qint64 limit, CancellationToken token)
{
    const QJsonObject params = ListParams{limit}.toJson();
    const QJsonObject reply = co_await request(QStringLiteral("session.list"), params, std::move(token));
    // A missing or malformed "sessions" turns into an empty array and so into an empty list, not
    // an error.
    const QJsonArray rows = reply.value(QLatin1String("sessions")).toArray();
    // One row that is not an object empties the whole result, whereas an object without an ID is
    // merely skipped below.
    if (std::any_of(rows.begin(), rows.end(), [](const QJsonValue &row) { return !row.isObject(); }))
        co_return QList<BackendSession>();
    QList<BackendSession> sessions;
    for (const QJsonValue &row : rows) {
        if (std::optional<BackendSession> session = sessionFromRow(row.toObject()))
            sessions.append(std::move(*session));
    }
    co_return sessions;
}

QCoro::Task<BackendSession> HermesTUIBackend::createSession(QString title, std::optional<QString>, CancellationToken token)
{
    // An empty configuration means the model comes from the session defaults and no reasoning
    // effort is set.
    return createHermesSession(std::move(title), {}, std::move(token));
}

QCoro::Task<BackendSession> HermesTUIBackend::createSessionWithOptions(QString title, std::optional<QString>,
                                                                       BackendSessionConfigurationChange configuration, QString,
                                                                       CancellationToken token)
{
    return createHermesSession(std::move(title), std::move(configuration), std::move(token));
}

// Checks the configuration first, while there is nothing to undo, then creates the session, then
// applies effort and title, which need its handle. If one of those last steps fails, the session
// is closed and deleted and the error is passed on.
QCoro::Task<BackendSession> HermesTUIBackend::createHermesSession(QString title, BackendSessionConfigurationChange configuration,
                                                                  CancellationToken token)
{
    if (configuration.model && configuration.model->kind() == BackendOverrideChange::Kind::inherit)
        throw BackendError::unsupported(QStringLiteral("This Hermes version does not reset a session model."));
    // Checked now but applied only after creation. A change of kind inherit leaves this empty, so
    // a new session proceeds as if no effort had been asked for.
    std::optional<QString> effort;
    if (configuration.reasoningEffort && configuration.reasoningEffort->kind() == BackendOverrideChange::Kind::set) {
        effort = configuration.reasoningEffort->value().value_or(QString());
        if (isBlank(*effort))
            throw BackendError::unsupported(QStringLiteral("A reasoning override cannot be blank."));
    }

    std::optional<QString> model;
    std::optional<QString> provider;
    BackendConfiguredValue modelValue;
    if (configuration.model) {
        const std::optional<ModelSelection> selection = modelSelection(configuration.model->value().value_or(QString()));
        if (!selection)
            throw BackendError::badResponse(QStringLiteral("Hermes received an invalid model selection."));
        model = selection->model;
        provider = selection->provider;
        modelValue = BackendConfiguredValue::overridden(*provider + QChar(BackendModel::providerSeparator) + *model);
    } else {
        (void)co_await fetchModelOptions(token);
        // Read only after fetchModelOptions has finished. The value is marked known instead of
        // overridden because the caller chose no model, and it stays unset unless both model and
        // provider are there.
        model = m_sessionModel;
        provider = m_sessionProvider;
        if (model && provider)
            modelValue = BackendConfiguredValue::known(*provider + QChar(BackendModel::providerSeparator) + *model);
    }

    const QJsonObject params = CreateParams{normalizedSessionTitle(title), model, provider}.toJson();
    const QJsonObject reply = co_await request(QStringLiteral("session.create"), params, token);
    // Hermes gives a session two IDs. The durable one names it in listings and for hiding and
    // deleting; the handle addresses the live session for settings, title and closing. m_handles
    // maps the first to the second.
    const std::optional<QString> durable = hermesString(reply, "stored_session_id");
    const std::optional<QString> handle = hermesString(reply, "session_id");
    if (!durable || !handle)
        throw BackendError::badResponse(QStringLiteral("Hermes returned a session without an id."));
    m_handles.insert(*durable, *handle);

    BackendSession session;
    session.id = *durable;
    session.origin = BackendSessionOrigin::interactive;
    session.configuration.model = modelValue;
    // Kept for after the block, since co_await is not allowed inside a catch handler.
    std::exception_ptr error;
    try {
        if (effort)
            session.configuration.reasoningEffort = co_await applyReasoning(BackendOverrideChange::set(*effort), *handle, token);
        else if (m_reasoningWire)
            session.configuration.reasoningEffort = co_await readReasoning(*handle, token);
        // The title was already sent with the creation; setTitle also copes with one that is taken
        // and returns the title that took effect. For a blank title it returns an empty string,
        // replaced here by the default.
        session.title = nonBlank(co_await setTitle(*handle, title, token)).value_or(newChatTitle);
        co_return session;
    } catch (...) {
        error = std::current_exception();
    }
    // The caller sees only the error, so the half-made session goes again,
    // even when the caller itself gave up.
    try {
        // Both cleanup requests run under m_lifetime instead of the caller's token, which may be
        // the very thing that was cancelled. A failed close does not keep the delete from being
        // tried.
        const QJsonObject params = SessionParams{*handle}.toJson();
        (void)co_await request(QStringLiteral("session.close"), params, m_lifetime);
    } catch (...) {
        setAside(lcHermesTUI(), "Closing the half-made session");
    }
    // Dropped even if closing failed, so that no later call finds the handle of a session that was
    // never handed out.
    m_handles.remove(*durable);
    try {
        const QJsonObject params = SessionParams{*durable}.toJson();
        (void)co_await request(QStringLiteral("session.delete"), params, m_lifetime);
    } catch (...) {
        setAside(lcHermesTUI(), "Deleting the half-made session");
    }
    std::rethrow_exception(error);
}

// Returns the title that was set, which may differ from the one asked for, or an empty string for
// a blank title, in which case nothing is sent.
QCoro::Task<QString> HermesTUIBackend::setTitle(QString handle, QString title, CancellationToken token)
{
    const std::optional<QString> normalized = normalizedSessionTitle(title);
    if (!normalized)
        co_return QString();
    std::exception_ptr error;
    try {
        // Sent with callRaw because the decision below needs the gateway's own failure code. Other
        // failures are converted with hermesBackendError before they leave.
        const QJsonObject params = TitleParams{handle, *normalized}.toJson();
        (void)co_await callRaw(QStringLiteral("session.title"), params, token);
        co_return *normalized;
    } catch (...) {
        error = std::current_exception();
    }
    if (failureCode(error) != titleTakenCode)
        std::rethrow_exception(hermesBackendError(error));
    // Adds a separator and four random hex digits, so "Plan" may become "Plan · 3F9A". The seven
    // extra characters come on top of the normalized title, giving up to 87. There is one retry;
    // if that fails too, its error goes to the caller.
    const QString retried = *normalized + QStringLiteral(" \u00B7 ")
                            + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(4);
    const QJsonObject params = TitleParams{handle, retried}.toJson();
    (void)co_await request(QStringLiteral("session.title"), params, token);
    co_return retried;
}

QCoro::Task<> HermesTUIBackend::renameSession(QString sessionID, QString title, CancellationToken token)
{
    // A title is set through the live handle, so this comes first. With a blank title setTitle
    // then sends nothing and the old title stays.
    const QString handle = co_await liveHandle(sessionID, token);
    (void)co_await setTitle(handle, title, token);
}

QCoro::Task<> HermesTUIBackend::setSessionHidden(QString sessionID, bool hidden, CancellationToken token)
{
    // Hiding goes by the durable ID and needs no live handle.
    const QJsonObject params = HiddenParams{sessionID, hidden}.toJson();
    (void)co_await request(QStringLiteral("session.set_hidden"), params, token);
}

// A session with a known handle is closed before it is deleted; for any other the delete request
// alone is enough.
QCoro::Task<> HermesTUIBackend::deleteSession(QString sessionID, CancellationToken token)
{
    if (const auto known = m_handles.constFind(sessionID); known != m_handles.constEnd()) {
        // Copied out of the map, because the entry may change or vanish while the requests below
        // are awaited.
        const QString handle = *known;
        // Another deletion of this session is already under way.
        if (m_deletingHandles.contains(handle))
            co_return;
        // Set before the first await, so that a second call arriving meanwhile sees it. That call
        // returns at once, without waiting for the deletion to finish.
        m_deletingHandles.insert(handle);
        co_await quiesceForDeletion(handle);
        try {
            const QJsonObject params = SessionParams{handle}.toJson();
            (void)co_await request(QStringLiteral("session.close"), params, token);
        } catch (...) {
            // Lets a later call try again; the entry in m_handles stays, so that call closes the
            // session first.
            m_deletingHandles.remove(handle);
            throw;
        }
        // The session is closed, so its handle is of no more use. If the delete below fails, a
        // repeated call skips the closing and goes straight to the delete.
        m_handles.remove(sessionID);
        m_deletingHandles.remove(handle);
    }
    const QJsonObject params = SessionParams{sessionID}.toJson();
    (void)co_await request(QStringLiteral("session.delete"), params, token);
}

// Besides the value, reports where it comes from. Failures become unknown, so creating a session
// does not fail because its effort could not be read.
QCoro::Task<BackendConfiguredValue> HermesTUIBackend::readReasoning(QString handle, CancellationToken token)
{
    QJsonObject reply;
    try {
        const QJsonObject params = ConfigGetParams{handle, QStringLiteral("reasoning")}.toJson();
        reply = co_await request(QStringLiteral("config.get"), params, token);
    } catch (...) {
        // An unknown setting does not fail what asked for it; a cancelled caller still stops.
        if (token.isCancelled())
            throw;
        co_return BackendConfiguredValue::unknown();
    }
    const std::optional<QString> scope = hermesNonBlankString(reply, "scope");
    const std::optional<QString> value = hermesNonBlankString(reply, "value");
    // A session scope without a value contradicts itself and counts as unknown, whereas a profile
    // scope may lack one and is still inherited.
    if (scope == QLatin1String("session"))
        co_return value ? BackendConfiguredValue::overridden(*value) : BackendConfiguredValue::unknown();
    if (scope == QLatin1String("profile"))
        co_return BackendConfiguredValue::inherited(value);
    // Today's gateway answers {value, display} and says not where the value comes from.
    if (!scope && value)
        co_return BackendConfiguredValue::known(*value);
    // Left for an unfamiliar scope, or for a reply with neither scope nor value.
    co_return BackendConfiguredValue::unknown();
}

// Sets or resets the effort of a live session and returns the resulting value, so callers need not
// read it back.
QCoro::Task<BackendConfiguredValue> HermesTUIBackend::applyReasoning(BackendOverrideChange change, QString handle,
                                                                     CancellationToken token)
{
    const QString key = QStringLiteral("reasoning");
    if (change.kind() == BackendOverrideChange::Kind::set) {
        const QString effort = change.value().value_or(QString());
        // createHermesSession makes the same check before its session exists; this one covers
        // calls that arrive with a change of their own.
        if (isBlank(effort))
            throw BackendError::unsupported(QStringLiteral("A reasoning override cannot be blank."));
        const QJsonObject params = ConfigSetParams{handle, key, effort, std::nullopt}.toJson();
        (void)co_await request(QStringLiteral("config.set"), params, token);
        co_return BackendConfiguredValue::overridden(effort);
    }
    // Without this flag the reset is turned down before anything is sent.
    if (!m_reasoningWire)
        throw BackendError::unsupported(QStringLiteral("This Hermes version does not reset session reasoning."));
    const QJsonObject params = ConfigSetParams{handle, key, QStringLiteral("inherit"), std::nullopt}.toJson();
    QJsonObject reply;
    bool refused = false;
    try {
        // callRaw keeps the failure code, which tells a gateway that does not know "inherit" from
        // one that failed for another reason.
        reply = co_await callRaw(QStringLiteral("config.set"), params, token);
    } catch (const HermesTUIFailure &failure) {
        // Today's gateway takes no "inherit" (4002): it cannot reset the effort.
        if (failure.code != hermesInvalidValueCode)
            throw BackendError::server(failure.description());
        refused = true;
    } catch (...) {
        std::rethrow_exception(hermesBackendError(std::current_exception()));
    }
    // Ends in the same error as a missing m_reasoningWire, so callers handle a single case.
    if (refused)
        throw BackendError::unsupported(QStringLiteral("This Hermes version does not reset session reasoning."));
    // The reply may name the effort now in force; without it the result is still inherited, with
    // no value.
    co_return BackendConfiguredValue::inherited(hermesNonBlankString(reply, "value"));
}

} // namespace nemba
