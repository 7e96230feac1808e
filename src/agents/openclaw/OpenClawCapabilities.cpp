/*
 * Reads the OpenClaw gateway's JSON replies into the backend's models, default model, slash
 * commands and sessions. A capabilities request runs in a fixed order: the model list, then the
 * agent's own record, which picks the default and refines its efforts, then the command list, if
 * the gateway advertises it. It ends by replacing the stored slash command table, the set of
 * available model ids and the available default id. Listing sessions is a separate path that pages
 * through the gateway, converts each row and sorts the result. The readers skip malformed entries
 * one by one, so one bad entry doesn't cost the rest of a reply.
 */
#include "OpenClawBackend.h"
#include "OpenClawRoutines.h"
#include "OpenClawPayloads.h"

#include "BackendError.h"
#include "foundation/async/Cancellation.h"
#include "foundation/text/Text.h"

#include <QDateTime>
#include <QJsonArray>

#include <algorithm>
#include <cmath>
#include <limits>

namespace nemba {

namespace {

// Both methods must be advertised before commands are requested, though only the second is called
// for the listing itself.
const QStringList commandPrerequisites{QStringLiteral("chat.send"), QStringLiteral("commands.list")};
// Entries must be lower case, because names and aliases are lowered before they are looked up
// here.
const QSet<QString> listedCommands{QStringLiteral("help"),    QStringLiteral("commands"), QStringLiteral("status"),
                                   QStringLiteral("context"), QStringLiteral("models"),   QStringLiteral("whoami")};
// Compared with exact case. A status outside this set marks the session as not finished.
const QSet<QString> finishedStatuses{QStringLiteral("done"), QStringLiteral("failed"), QStringLiteral("killed"),
                                     QStringLiteral("timeout")};
const QStringList reasoningLevels{QStringLiteral("off"), QStringLiteral("minimal"), QStringLiteral("low"),
                                  QStringLiteral("medium"), QStringLiteral("high")};
// Sent as the page limit and also compared with the number of rows received, so a page of any
// other size ends the listing.
constexpr int sessionPageSize = 100;

// A reply that isn't an object, a missing key and a value that isn't an array all give an empty
// array, so callers loop zero times instead of failing.
QJsonArray arrayMember(const QJsonValue &reply, const QString &key)
{
    return reply.toObject().value(key).toArray();
}

// Removes one slash at most: "/help" becomes "help", while "//help" becomes "/help" and then fails
// the lookup in the listed commands.
QString withoutLeadingSlash(QString text)
{
    if (text.startsWith(QLatin1Char('/')))
        text.remove(0, 1);
    return text;
}

// Rebuilds the record with other efforts and carries every other constructor argument over; a new
// constructor argument has to be passed on here too.
BackendModel withEfforts(const BackendModel &model, const QStringList &efforts, bool exact)
{
    return BackendModel(model.id(), model.name(), model.providerID(), model.providerName(), model.isAvailable(),
                        model.availabilityHint(), efforts, exact);
}

} // namespace

// Gives a hint only when the entry says outright that the model is unavailable. A missing or
// non-boolean flag gives none, in step with modelFromEntry, which then treats the model as
// available.
std::optional<QString> OpenClawBackend::modelAvailabilityHint(const QJsonObject &entry)
{
    const QJsonValue available = entry.value(QStringLiteral("available"));
    if (!available.isBool() || available.toBool())
        return std::nullopt;
    const QString reason = entry.value(QStringLiteral("unavailableReason")).toString();
    if (reason == QStringLiteral("missing-auth"))
        return QStringLiteral("OpenClaw has no usable credentials for this model. Sign in to its provider in OpenClaw, then reconnect.");
    if (reason == QStringLiteral("auth-failed"))
        return QStringLiteral("OpenClaw rejected this model's credentials. Fix its provider sign-in in OpenClaw, then reconnect.");
    if (reason == QStringLiteral("cooldown"))
        return QStringLiteral("OpenClaw temporarily paused this model after a provider error. Try again later, then reconnect.");
    // Reached for every other reason, including a missing one, so an unavailable entry always
    // carries some hint.
    return QStringLiteral("OpenClaw could not verify usable credentials for this model. Check its provider setup in OpenClaw, then reconnect.");
}

// Builds a model whose id is qualified as "provider/model" whenever a provider is known. With
// provider "acme", the id "m1" becomes "acme/m1", while "acme/m1" stays as it is. Without a
// provider field, "acme/m1" yields the provider "acme". An entry that isn't an object or has no id
// is dropped.
std::optional<BackendModel> OpenClawBackend::modelFromEntry(const QJsonValue &value)
{
    const QJsonObject entry = value.toObject();
    const std::optional<QString> entryID = openClawString(entry, QStringLiteral("id"));
    if (!value.isObject() || !entryID)
        return std::nullopt;
    std::optional<QString> provider = nonBlank(openClawString(entry, QStringLiteral("provider")));
    // A bare id names no provider: it is kept as it is rather than doubled into "id/id".
    if (!provider && entryID->contains(QLatin1Char('/'))) {
        // Empty parts are skipped, so an id made only of slashes leaves the provider unset and the
        // id unchanged.
        const QStringList parts = entryID->split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (!parts.isEmpty())
            provider = parts.first();
    }
    QString modelID = *entryID;
    std::optional<QString> providerID;
    std::optional<QString> providerName;
    std::optional<QString> derivedName;
    if (provider) {
        // The prefix test ignores case, so provider "Acme" with id "acme/m1" isn't prefixed a
        // second time. The slash is part of the test: provider "ac" doesn't match "acme/m1".
        if (!entryID->toLower().startsWith(provider->toLower() + QLatin1Char('/')))
            modelID = *provider + QLatin1Char('/') + *entryID;
        const BackendModel::QualifiedID qualified = BackendModel::fromQualifiedID(modelID, *provider);
        providerID = qualified.providerID;
        providerName = qualified.providerName;
        derivedName = qualified.modelID;
    }
    // The entry's own name wins, then the model part of the qualified id, then the whole id.
    const QString name = openClawString(entry, QStringLiteral("name")).value_or(derivedName.value_or(modelID));
    const QJsonValue reasoning = entry.value(QStringLiteral("reasoning"));
    // The entry only says whether the model reasons, not at which levels. The general list is
    // used, and the model is built with its exact flag false, until agentDefaultModel supplies
    // reported levels.
    const QStringList efforts = reasoning.isBool() && reasoning.toBool() ? reasoningLevels : QStringList();
    const QJsonValue available = entry.value(QStringLiteral("available"));
    return BackendModel(modelID, name, providerID, providerName, available.isBool() ? available.toBool() : true,
                        modelAvailabilityHint(entry), efforts, false);
}

// Merges entries whose ids differ only in case. The first one keeps its place, but an available
// duplicate takes over an unavailable one: "A" unavailable, "B", then "a" available gives "a",
// "B".
QList<BackendModel> OpenClawBackend::modelsFromReply(const QJsonValue &reply)
{
    QList<BackendModel> models;
    QHash<QString, qsizetype> positions;
    for (const QJsonValue &entry : arrayMember(reply, QStringLiteral("models"))) {
        std::optional<BackendModel> model = modelFromEntry(entry);
        if (!model)
            continue;
        const QString key = model->id().toLower();
        const auto kept = positions.constFind(key);
        if (kept == positions.constEnd()) {
            positions.insert(key, models.size());
            models.append(*model);
        } else if (!models[*kept].isAvailable() && model->isAvailable()) {
            // Replacing in place keeps the list order and the stored positions valid.
            models[*kept] = *model;
        }
    }
    return models;
}

// Describes the agent's primary model, joining three sources: the listed model if there is one,
// the parts of the id if not, and the agent's own thinking levels. Gives nothing when the agent is
// unknown or names no primary model, which leaves the choice to the caller.
std::optional<BackendModel> OpenClawBackend::agentDefaultModel(const QList<BackendModel> &models,
                                                               const std::optional<QJsonObject> &agent)
{
    if (!agent)
        return std::nullopt;
    const std::optional<QString> primary = openClawString(agent->value(QStringLiteral("model")).toObject(), QStringLiteral("primary"));
    if (!primary)
        return std::nullopt;
    const auto listed = std::find_if(models.begin(), models.end(), [&](const BackendModel &model) { return model.id() == *primary; });
    std::optional<BackendModel::QualifiedID> parsed;
    if (primary->contains(QLatin1Char('/')))
        parsed = BackendModel::fromQualifiedID(*primary, primary->section(QLatin1Char('/'), 0, 0));
    QStringList levels;
    bool haveLevels = false;
    const QJsonValue thinkingLevels = agent->value(QStringLiteral("thinkingLevels"));
    // The options are read only when the levels aren't an array; an empty levels array doesn't
    // fall through to them. If no usable level results, haveLevels stays false and the listed
    // model's efforts apply.
    if (thinkingLevels.isArray()) {
        for (const QJsonValue &level : thinkingLevels.toArray()) {
            if (const auto id = openClawString(level.toObject(), QStringLiteral("id")); level.isObject() && id)
                levels.append(*id);
        }
        haveLevels = !levels.isEmpty();
    } else if (agent->value(QStringLiteral("thinkingOptions")).isArray()) {
        for (const QJsonValue &option : agent->value(QStringLiteral("thinkingOptions")).toArray()) {
            if (option.isString())
                levels.append(option.toString());
        }
        haveLevels = !levels.isEmpty();
    }
    // Every later use of the iterator is guarded by this flag, since it may be the end of the
    // list.
    const bool isListed = listed != models.end();
    std::optional<QString> providerID = isListed ? listed->providerID() : std::nullopt;
    std::optional<QString> providerName = isListed ? listed->providerName() : std::nullopt;
    if (!isListed && parsed) {
        providerID = parsed->providerID;
        providerName = parsed->providerName;
    }
    const QString name = isListed ? listed->name() : parsed ? parsed->modelID : *primary;
    const QStringList efforts = haveLevels ? levels : isListed ? listed->reasoningEfforts() : QStringList();
    // A primary model missing from the list is reported as unavailable, so capabilities() looks
    // for another model to put into effect. Efforts count as exact only when the agent itself
    // supplied them.
    return BackendModel(*primary, name, providerID, providerName, isListed && listed->isAvailable(),
                        isListed ? listed->availabilityHint() : std::nullopt, efforts, haveLevels);
}

std::optional<BackendCommandArgument> OpenClawBackend::commandArgument(const QJsonValue &value)
{
    const QJsonObject entry = value.toObject();
    const std::optional<QString> name = openClawString(entry, QStringLiteral("name"));
    if (!value.isObject() || !name)
        return std::nullopt;
    BackendCommandArgument argument{*name, openClawString(entry, QStringLiteral("description")), {}};
    const QJsonValue dynamic = entry.value(QStringLiteral("dynamic"));
    // Choices of a dynamic argument are left out, so it reads like one that has no fixed choices.
    if (!(dynamic.isBool() && dynamic.toBool())) {
        for (const QJsonValue &choice : entry.value(QStringLiteral("choices")).toArray()) {
            const std::optional<QString> choiceValue = openClawString(choice.toObject(), QStringLiteral("value"));
            if (choice.isObject() && choiceValue)
                argument.choices.append({*choiceValue, openClawString(choice.toObject(), QStringLiteral("label")), std::nullopt, {}});
        }
    }
    return argument;
}

// Keeps the listed native commands that can be used as text, and builds a dispatch table beside
// them. The table is keyed by lower-case spelling and has one entry for the name and one for each
// kept alias. "/Status" is stored under "status" with the spelling "Status".
std::pair<QList<BackendCommand>, QHash<QString, OpenClawBackend::SlashDispatch>>
OpenClawBackend::commandsFromReply(const QJsonValue &reply)
{
    QList<BackendCommand> commands;
    QHash<QString, SlashDispatch> dispatch;
    for (const QJsonValue &value : arrayMember(reply, QStringLiteral("commands"))) {
        const QJsonObject entry = value.toObject();
        const std::optional<QString> rawName = openClawString(entry, QStringLiteral("name"));
        if (!value.isObject() || !rawName)
            continue;
        const QString name = withoutLeadingSlash(*rawName);
        const QString scope = entry.value(QStringLiteral("scope")).toString();
        if (name.isEmpty() || !listedCommands.contains(name.toLower())
            || entry.value(QStringLiteral("source")) != QJsonValue(QStringLiteral("native"))
            || (scope != QStringLiteral("text") && scope != QStringLiteral("both")))
            continue;
        QStringList aliases;
        for (const QJsonValue &alias : entry.value(QStringLiteral("textAliases")).toArray()) {
            if (!alias.isString())
                continue;
            const QString spelling = withoutLeadingSlash(alias.toString());
            // An alias must itself be a listed command, and a repeat of the name is dropped,
            // whatever its case.
            if (listedCommands.contains(spelling.toLower()) && spelling.compare(name, Qt::CaseInsensitive) != 0)
                aliases.append(spelling);
        }
        QList<BackendCommandArgument> arguments;
        for (const QJsonValue &argument : entry.value(QStringLiteral("args")).toArray()) {
            if (auto read = commandArgument(argument))
                arguments.append(*read);
        }
        const QJsonValue acceptsArgs = entry.value(QStringLiteral("acceptsArgs"));
        const bool acceptsArguments = acceptsArgs.isBool() && acceptsArgs.toBool();
        BackendCommand command;
        command.name = name;
        command.summary = openClawString(entry, QStringLiteral("description"));
        // The generic hint stands in only when the command takes arguments but none could be read.
        if (acceptsArguments && arguments.isEmpty())
            command.hint = QStringLiteral("arguments");
        command.aliases = aliases;
        command.arguments = arguments;
        commands.append(command);
        // Inserting replaces an earlier entry with the same key, so the last command to claim a
        // spelling gets it.
        for (const QString &spelling : QStringList{name} + aliases)
            dispatch.insert(spelling.toLower(), SlashDispatch{spelling, acceptsArguments});
    }
    return {commands, dispatch};
}

// Accepts "cron:ID" and "cron:ID:run:RUN", each with or without a leading "agent:NAME:". For
// example, "agent:main:cron:job1:run:r7" loses two parts and yields "job1". Other shapes, such as
// "cron:job1:run" or an empty id, yield nothing.
std::optional<QString> OpenClawBackend::routineIDFromSessionKey(const QString &key)
{
    QStringList parts = key.split(QLatin1Char(':'));
    // More than two parts are required so that something remains after the agent prefix is cut.
    if (parts.size() > 2 && parts.first() == QStringLiteral("agent"))
        parts = parts.mid(2);
    if (parts.size() < 2 || parts.first() != QStringLiteral("cron") || parts.at(1).isEmpty())
        return std::nullopt;
    if (parts.size() == 2 || (parts.size() == 4 && parts.at(2) == QStringLiteral("run") && !parts.at(3).isEmpty()))
        return parts.at(1);
    return std::nullopt;
}

// Qualifies the id by the same rule as modelFromEntry, so that a session's model can be compared
// with the listed ids.
std::optional<QString> OpenClawBackend::sessionModelID(const QJsonObject &row)
{
    const std::optional<QString> model = nonBlank(openClawString(row, QStringLiteral("model")));
    if (!model)
        return std::nullopt;
    const std::optional<QString> provider = nonBlank(openClawString(row, QStringLiteral("modelProvider")));
    if (provider && !model->toLower().startsWith(provider->toLower() + QLatin1Char('/')))
        return *provider + QLatin1Char('/') + *model;
    return model;
}

std::optional<BackendSession> OpenClawBackend::sessionFromRow(const QJsonValue &value)
{
    const QJsonObject row = value.toObject();
    const std::optional<QString> key = openClawString(row, QStringLiteral("key"));
    if (!value.isObject() || !key)
        return std::nullopt;
    BackendSession session;
    session.id = *key;
    // The first title present wins, in this order: label, derived title, display name, fixed text.
    session.title = openClawString(row, QStringLiteral("label"))
                        .value_or(openClawString(row, QStringLiteral("derivedTitle"))
                                      .value_or(openClawString(row, QStringLiteral("displayName")).value_or(QStringLiteral("New chat"))));
    const QJsonValue updatedAt = row.value(QStringLiteral("updatedAt"));
    if (updatedAt.isDouble() && std::isfinite(updatedAt.toDouble())) {
        const double number = updatedAt.toDouble();
        // Numbers up to 1e10 are taken as seconds, larger ones as milliseconds. 1700000000 is used
        // as it is, and 1700000000000 is divided to the same 1700000000 seconds.
        const double seconds = number <= 1e10 ? number : number / 1000.0;
        session.updatedAt = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * 1000.0), Qt::UTC);
    }
    session.parentID = openClawString(row, QStringLiteral("parentSessionKey"));
    session.origin = row.value(QStringLiteral("createdVia")) == QJsonValue(QStringLiteral("cron")) ? BackendSessionOrigin::routine
                                                                                                 : BackendSessionOrigin::interactive;
    // Read from the key alone, independently of the origin above, which depends on how the session
    // was created.
    session.routineID = routineIDFromSessionKey(*key);
    // Without a status the field keeps its default value.
    if (const auto status = openClawString(row, QStringLiteral("status")))
        session.isFinished = finishedStatuses.contains(*status);
    const std::optional<QString> model = sessionModelID(row);
    session.configuration.model = model ? BackendConfiguredValue::known(*model) : BackendConfiguredValue::unknown();
    return session;
}

QCoro::Task<BackendCapabilities> OpenClawBackend::capabilities(CancellationToken token)
{
    startCronWatch();
    std::weak_ptr<OpenClawBackend> weak = weak_from_this();
    // The shared pointer keeps the connection alive while this coroutine is suspended, and the
    // copies spare later steps from reading these members again.
    const std::shared_ptr<OpenClawConnection> connection = m_connection;
    const QString agentID = m_agentID;
    const BackendDescriptor descriptor = m_descriptor;

    // Stays empty when the first request is refused. The retry has to wait until after the
    // handler, because C++ doesn't allow co_await inside a catch block.
    std::optional<QJsonValue> modelsReply;
    try {
        const QJsonObject params{{QStringLiteral("view"), QStringLiteral("configured")}, {QStringLiteral("agentId"), agentID}};
        // Any error other than a server refusal with the INVALID_REQUEST prefix is rethrown, so
        // connection problems don't trigger a second request.
        modelsReply = co_await call(QStringLiteral("models.list"), params, token);
    } catch (const BackendError &error) {
        // Older gateways refuse the agent filter: ask once more for every configured model.
        if (error.kind() != BackendError::Kind::server || !error.payload().startsWith(QStringLiteral("INVALID_REQUEST:")))
            throw;
    }
    if (!modelsReply) {
        const QJsonObject params{{QStringLiteral("view"), QStringLiteral("configured")}};
        modelsReply = co_await call(QStringLiteral("models.list"), params, token);
    }
    QList<BackendModel> models = modelsFromReply(*modelsReply);

    const QJsonValue agentsReply = co_await call(QStringLiteral("agents.list"), QJsonObject(), token);
    std::optional<QJsonObject> agent;
    for (const QJsonValue &entry : arrayMember(agentsReply, QStringLiteral("agents"))) {
        // Without an exact id match the agent stays unset, and the default falls back to the
        // models below.
        if (entry.isObject() && entry.toObject().value(QStringLiteral("id")) == QJsonValue(agentID)) {
            agent = entry.toObject();
            break;
        }
    }

    std::optional<BackendModel> defaultRecord = agentDefaultModel(models, agent);
    // The fallbacks run from the agent's primary model to the first listed one and then to a
    // stand-alone record carrying the agent's id. From here on the default record always holds a
    // value.
    if (!defaultRecord && !models.isEmpty())
        defaultRecord = models.first();
    if (!defaultRecord)
        defaultRecord = BackendModel(agentID, BackendModel::displayName(descriptor.name, std::nullopt, std::nullopt), std::nullopt,
                                     std::nullopt, true, std::nullopt, {}, false);
    // Copies the default's efforts, which may be exact, into its list entry so that both agree.
    // One match is enough, since modelsFromReply leaves no duplicate ids.
    for (BackendModel &model : models) {
        if (model.id() == defaultRecord->id()) {
            model = withEfforts(model, defaultRecord->reasoningEfforts(), defaultRecord->reasoningEffortsAreExact());
            break;
        }
    }
    // The model that can really be used: the default if available, otherwise the first available
    // one in list order. It stays empty when there is none; then the default id is left unset, but
    // the default's name is still reported.
    std::optional<BackendModel> effective;
    if (defaultRecord->isAvailable()) {
        effective = defaultRecord;
    } else {
        const auto available = std::find_if(models.begin(), models.end(), [](const BackendModel &model) { return model.isAvailable(); });
        if (available != models.end())
            effective = *available;
    }

    // Commands are a bonus: nothing on their road fails the capabilities.
    std::pair<QList<BackendCommand>, QHash<QString, SlashDispatch>> commands;
    try {
        co_await connection->ensureConnected();
        const QSet<QString> &methods = connection->advertisedMethods();
        if (std::all_of(commandPrerequisites.begin(), commandPrerequisites.end(), [&](const QString &method) { return methods.contains(method); })) {
            const QJsonObject params{{QStringLiteral("agentId"), agentID}, {QStringLiteral("scope"), QStringLiteral("text")}};
            commands = commandsFromReply(co_await call(QStringLiteral("commands.list"), params, token));
        }
    } catch (const CancellationError &) {
        throw;
    } catch (...) {
        commands = {};
    }

    // The backend may have been destroyed during the requests. Its members are written only while
    // this strong reference is held; if it can't be had, the call ends as cancelled.
    auto self = weak.lock();
    if (!self)
        throw CancellationError();
    // The three members are replaced with no suspension between them, so other code on the same
    // thread doesn't see a mix of old and new values.
    m_slashCommands = commands.second;
    QSet<QString> availableIDs;
    for (const BackendModel &model : std::as_const(models)) {
        if (model.isAvailable())
            availableIDs.insert(model.id());
    }
    m_availableModelIDs = availableIDs;
    m_availableDefaultModelID = effective ? std::optional<QString>(effective->id()) : std::nullopt;
    // Released before the next suspension, so that a waiting coroutine doesn't keep the backend
    // alive.
    self.reset();

    // This wait is outside the try block, so a failure here reaches the caller.
    co_await connection->ensureConnected();
    const QSet<QString> &methods = connection->advertisedMethods();
    const bool manageable = !openclaw::routineMethods(methods).isEmpty();

    BackendCapabilities capabilities;
    capabilities.model = effective ? effective->name() : defaultRecord->name();
    capabilities.defaultModelID = effective ? std::optional<QString>(effective->id()) : std::nullopt;
    capabilities.models = models;
    capabilities.commands = commands.first;
    capabilities.sessionConfiguration.model = BackendConfigurationFieldCapabilities{BackendConfigurationApplication::sessionMutation, false};
    capabilities.sessionConfiguration.reasoningEffort =
        BackendConfigurationFieldCapabilities{BackendConfigurationApplication::requestParameter, true};
    capabilities.routines = true;
    capabilities.routineManagement = manageable;
    co_return capabilities;
}

// Fetches pages until one isn't exactly full, the reported total is reached, or the page cap is
// hit. With 250 sessions the offsets are 0, 100 and 200, and the third page of 50 rows ends the
// loop. An error on any page discards the whole result.
QCoro::Task<QList<BackendSession>> OpenClawBackend::listSessions(CancellationToken token)
{
    QList<BackendSession> sessions;
    qint64 offset = 0;
    const QString agentID = m_agentID;
    for (int page = 0; page < maxSessionPages; ++page) {
        const QJsonObject params{{QStringLiteral("agentId"), agentID},
                                 {QStringLiteral("limit"), sessionPageSize},
                                 {QStringLiteral("offset"), offset},
                                 {QStringLiteral("includeDerivedTitles"), true},
                                 {QStringLiteral("includeLastMessage"), true}};
        const QJsonValue reply = co_await call(QStringLiteral("sessions.list"), params, token);
        const QJsonArray rows = arrayMember(reply, QStringLiteral("sessions"));
        for (const QJsonValue &row : rows) {
            if (auto session = sessionFromRow(row))
                sessions.append(*session);
        }
        // Advances by the rows received, not the sessions kept; otherwise a skipped row would make
        // the next page overlap this one.
        offset += rows.size();
        std::optional<std::int64_t> total = openclaw::wholeNumber(reply.toObject().value(QStringLiteral("total")));
        if (!total)
            total = openclaw::wholeNumber(reply.toObject().value(QStringLiteral("count")));
        // With a total of 200, the second full page ends the loop without a further request for an
        // empty page.
        if (rows.size() != sessionPageSize || (total && offset >= *total))
            break;
    }
    // Newest first. Sessions without a date compare as far in the past and go last, and the stable
    // sort keeps the gateway's order among equals.
    std::stable_sort(sessions.begin(), sessions.end(), [](const BackendSession &a, const BackendSession &b) {
        const QDateTime earliest = QDateTime::fromMSecsSinceEpoch(std::numeric_limits<qint64>::min() / 2, Qt::UTC);
        return a.updatedAt.value_or(earliest) > b.updatedAt.value_or(earliest);
    });
    co_return sessions;
}

// Filters after the full listing, so the page cap counts sessions of every origin, and the order
// by date is kept.
QCoro::Task<QList<BackendSession>> OpenClawBackend::listSessionsOfOrigin(BackendSessionOrigin origin, CancellationToken token)
{
    QList<BackendSession> sessions = co_await listSessions(std::move(token));
    sessions.removeIf([origin](const BackendSession &session) { return session.origin != origin; });
    co_return sessions;
}

} // namespace nemba
