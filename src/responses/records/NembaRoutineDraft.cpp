/*
 * Passes a routine draft between JSON, the record and the back-end draft. The timing goes through
 * its own record's conversions in both directions, so what those drop or clamp is lost here too;
 * the other fields are handed over as they are.
 */
#include "NembaRoutineDraft.h"

namespace nemba {

BackendRoutineDraft NembaRoutineDraft::backendDraft() const
{
    return {name, description, prompt, timing.backendTiming(), enabled, originSessionID};
}

NembaRoutineDraft NembaRoutineDraft::fromBackend(const BackendRoutineDraft &draft)
{
    // Matched to the members by position; the back-end's isEnabled lands in enabled.
    return {draft.name,   draft.description, draft.prompt, NembaRoutineTiming::fromBackend(draft.timing),
            draft.isEnabled, draft.originSessionID};
}

QJsonObject NembaRoutineDraft::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("name"), name)
        .setOptional(QStringLiteral("description"), description)
        .set(QStringLiteral("prompt"), prompt)
        .set(QStringLiteral("timing"), timing)
        .set(QStringLiteral("enabled"), enabled)
        .setOptional(QStringLiteral("origin_session_id"), originSessionID)
        .object();
}

NembaRoutineDraft NembaRoutineDraft::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    // Unlike in NembaRoutine, name, prompt, timing and the enabled flag have to be present: no
    // fallback stands in for them.
    return {object.required<QString>(QStringLiteral("name")),
            object.optional<QString>(QStringLiteral("description")),
            object.required<QString>(QStringLiteral("prompt")),
            object.required<NembaRoutineTiming>(QStringLiteral("timing")),
            object.required<bool>(QStringLiteral("enabled")),
            object.optional<QString>(QStringLiteral("origin_session_id"))};
}

} // namespace nemba
