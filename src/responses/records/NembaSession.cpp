/*
 * Reads and writes a session record as JSON and turns it into a back-end session, with no
 * conversion the other way. The back-end form interprets the origin and status texts and works out
 * a configuration when none was sent. Not everything crosses over: the agent id, creation date and
 * preview stay in the record.
 */
#include "NembaSession.h"

namespace nemba {

BackendSession NembaSession::backendSession() const
{
    BackendSession session;
    session.id = id;
    session.title = title;
    session.updatedAt = updatedAt;
    session.parentID = parentSessionID;
    // Without an origin text the session keeps its default origin.
    if (origin)
        session.origin = fromRaw<BackendSessionOrigin>(*origin);
    session.routineID = routineID;
    // Any other text that is present, "running" for example, sets the flag to false; a missing
    // status leaves the session's default untouched.
    if (status) {
        session.isFinished = *status == QLatin1String("completed") || *status == QLatin1String("failed")
            || *status == QLatin1String("cancelled");
    }
    session.messageCount = messageCount;
    // A full configuration wins and lastModel is then ignored. Otherwise lastModel "m1" gives a
    // known model "m1", while the reasoning effort is marked unknown because that key says nothing
    // about it.
    if (configuration) {
        session.configuration = *configuration;
    } else {
        session.configuration.model = lastModel ? BackendConfiguredValue::known(*lastModel)
                                                : BackendConfiguredValue::unknown();
        session.configuration.reasoningEffort = BackendConfiguredValue::unknown();
    }
    return session;
}

QJsonObject NembaSession::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("agent_id"), agentID)
        .set(QStringLiteral("title"), title)
        .setOptional(QStringLiteral("origin"), origin)
        .setOptional(QStringLiteral("created_at"), createdAt)
        .setOptional(QStringLiteral("updated_at"), updatedAt)
        .setOptional(QStringLiteral("status"), status)
        .setOptional(QStringLiteral("preview"), preview)
        .setOptional(QStringLiteral("last_model"), lastModel)
        .setOptional(QStringLiteral("session_configuration"), configuration)
        .setOptional(QStringLiteral("parent_session_id"), parentSessionID)
        .setOptional(QStringLiteral("routine_id"), routineID)
        .setOptional(QStringLiteral("message_count"), messageCount)
        .object();
}

NembaSession NembaSession::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    // In member order; several neighbours are optional texts, so a swap would go unnoticed by the
    // compiler.
    return {object.required<QString>(QStringLiteral("id")),
            object.required<QString>(QStringLiteral("agent_id")),
            object.required<QString>(QStringLiteral("title")),
            object.optional<QString>(QStringLiteral("origin")),
            object.optional<QDateTime>(QStringLiteral("created_at")),
            object.optional<QDateTime>(QStringLiteral("updated_at")),
            object.optional<QString>(QStringLiteral("status")),
            object.optional<QString>(QStringLiteral("preview")),
            object.optional<QString>(QStringLiteral("last_model")),
            object.optional<BackendSessionConfiguration>(QStringLiteral("session_configuration")),
            object.optional<QString>(QStringLiteral("parent_session_id")),
            object.optional<QString>(QStringLiteral("routine_id")),
            object.optional<qint64>(QStringLiteral("message_count"))};
}

} // namespace nemba
