/*
 * Feeds prepared events to a HermesTUITurnSink and records its reactions as lines that a test can
 * compare. The events go into the sink's stream, the translation task reads them, and the sink's
 * callbacks append to one shared transcript, so the order of the lines is the order of the calls.
 * Updates are also kept whole for checks the text cannot express. Ids that the expiry callback
 * should answer have to be listed before the translation reaches them.
 */
#pragma once

#include "HermesTUITurnSink.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <optional>

namespace nemba::test {

// The payload is stored as compact JSON bytes, so an event without a payload carries "{}" and not
// an empty array.
inline HermesTUIEvent hermesEvent(const char *type, const QJsonObject &payload = {})
{
    return {QString::fromUtf8(type), QStringLiteral("s1"), QJsonDocument(payload).toJson(QJsonDocument::Compact)};
}

// The instant is 2023-11-14T22:13:20Z. Being a function-local static, it is built on first use and
// the returned reference stays valid between calls.
inline const QDateTime &fixedNow()
{
    static const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    return now;
}

// One update as a transcript line; none for the kinds transcripts leave out.
inline std::optional<QString> describeUpdate(const BackendUpdate &update)
{
    // Each accessor gives a null pointer when the update is of another kind, so the chain stops at
    // the first match.
    if (const QString *delta = update.asDelta()) {
        return QStringLiteral("delta: ") + *delta;
    } else if (const BackendToolEvent *tool = update.asTool()) {
        // The arg overload with several strings fills all places in one pass, so a tool name or
        // preview that contains "%1" is printed as it is.
        QString line = QStringLiteral("tool: %1 %2 %3 [%4]").arg(tool->id, tool->name, rawValue(tool->status), tool->preview);
        if (!tool->details.isEmpty())
            line += QStringLiteral(" details=") + tool->details;
        // Subagents follow on the same line, one brace group each, with title and detail in quotes
        // so that empty ones remain visible.
        for (const BackendSubagent &agent : tool->subagents)
            line += QStringLiteral(" {%1 %2 %3 \"%4\" \"%5\" %6}")
                        .arg(agent.id, rawValue(agent.status), QString::number(agent.index), agent.title, agent.detail, agent.agent);
        return line;
    } else if (const BackendFile *file = update.asMedia()) {
        // A file without a name leaves two spaces after the colon: "media:  deferred".
        return QStringLiteral("media: %1 %2").arg(file->name.value_or(QString()),
                                                  file->isUnavailable() ? QStringLiteral("unavailable") : QStringLiteral("deferred"));
    } else if (const BackendInteraction *interaction = update.asInteraction()) {
        return QStringLiteral("interaction: %1 %2").arg(interaction->id, rawValue(interaction->status));
    } else if (const BackendSessionConfiguration *configuration = update.asSessionConfiguration()) {
        const auto describe = [](const BackendConfiguredValue &value) {
            // Indexed by the numeric value of the kind, so the words must keep the order of the
            // enum, and a new kind needs a word here.
            static const char *const kinds[] = {"unknown", "inherited", "overridden", "known"};
            return QString::fromLatin1(kinds[int(value.kind())]) + QStringLiteral("(") + value.value().value_or(QStringLiteral("-")) + QStringLiteral(")");
        };
        return QStringLiteral("configuration: ") + describe(configuration->model) + u' ' + describe(configuration->reasoningEffort);
    }
    return std::nullopt;
}

// A sink whose callbacks write what they see into one transcript, in order.
struct RecordingSink
{
    // The callbacks capture this, so the object must stay at the address where it was constructed.
    explicit RecordingSink(QStringList folders = {}, QString sessionID = QStringLiteral("session-1"))
        : sink(std::move(sessionID), QStringLiteral("turn-1"), std::move(folders),
               HermesTUITurnSink::Callbacks{
                   [this](BackendUpdate update) -> QCoro::Task<> {
                       record(update);
                       co_return;
                   },
                   [this](HermesTUIClarify::Request request) -> QCoro::Task<> {
                       transcript.append(QStringLiteral("clarify callback: ") + request.interaction.id
                                         + (request.viaRequest ? QStringLiteral(" (request)") : QString()));
                       co_return;
                   },
                   [this](BackendInteraction interaction, bool viaRequest) -> QCoro::Task<> {
                       transcript.append(QStringLiteral("approval callback: ") + interaction.id
                                         + (viaRequest ? QStringLiteral(" (request)") : QString()));
                       co_return;
                   },
                   [this](QString id) -> QCoro::Task<std::optional<BackendInteraction>> {
                       transcript.append(QStringLiteral("expired callback: ") + id);
                       // The transcript line is already written here, so an expiry request shows
                       // up even when the answer is nullopt.
                       if (!expirable.contains(id))
                           co_return std::nullopt;
                       BackendInteraction interaction;
                       interaction.id = id;
                       interaction.status = BackendInteractionStatus::expired;
                       co_return interaction;
                   }},
               [] { return fixedNow(); })
    {
    }

    // Stores the update even if it has no line, so updates can be longer than the update lines in
    // the transcript.
    void record(const BackendUpdate &update)
    {
        updates.append(update);
        if (std::optional<QString> line = describeUpdate(update))
            transcript.append(*line);
    }

    // Sends the events, optionally ends the stream, and runs the translation.
    QCoro::Task<BackendResult> run(const QList<HermesTUIEvent> &events, bool endStream = false)
    {
        // This is a plain function, not a coroutine: the events are queued during the call, before
        // the returned task is awaited.
        for (const HermesTUIEvent &event : events)
            sink.events().send(event);
        if (endStream)
            sink.events().finish();
        return sink.translate();
    }

    QStringList transcript;
    QList<BackendUpdate> updates;
    QStringList expirable;
    // Declared last so that the containers its callbacks write to are constructed before it and
    // destroyed after it.
    HermesTUITurnSink sink;
};

} // namespace nemba::test
