/*
 * Stateless readers that turn the JSON of omp's turn events into the shared back-end records, plus
 * one function that merges a sub-agent into a list held by the caller. The record builders pull
 * members out one by one, fall back to a second source or a default when one is missing, and
 * return none when nothing usable is left. Tool output and the final answer share one rule for
 * text parts. Nothing is remembered between calls, so whatever must survive from one event to the
 * next has to be passed in.
 */
#include "OmpTurnReading.h"

#include "OmpJsonMembers.h"

#include "ToolText.h"
#include "foundation/data/Json.h"
#include "foundation/text/Text.h"
#include "services/WireHelpers.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace nemba {

namespace {

// Applies to an argument summary only; an intent is passed on uncut and left to the record's
// constructor.
constexpr qsizetype kPreviewLimit = 240;

// Expects an object or an array, which the callers check first. Any other value would go through
// toArray() and print as an empty list.
QString prettyJson(const QJsonValue &value)
{
    // A JSON object keeps its keys sorted, so the text comes out sorted too.
    const QJsonDocument document = value.isObject() ? QJsonDocument(value.toObject()) : QJsonDocument(value.toArray());
    // Indented output ends with a line feed, which trimmed() removes.
    return QString::fromUtf8(document.toJson(QJsonDocument::Indented)).trimmed();
}

// The "text" of the parts of type "text", joined with line feeds.
QString textParts(const QJsonArray &parts)
{
    QStringList texts;
    for (const QJsonValue &part : parts) {
        // A part that is not an object reads as an empty one, has no "type" and is skipped.
        const QJsonObject object = part.toObject();
        if (object.value(QLatin1StringView("type")).toString() != QLatin1StringView("text"))
            continue;
        const QJsonValue text = object.value(QLatin1StringView("text"));
        // An empty text is still appended, so the texts "a", "" and "b" join with a blank line
        // between a and b.
        if (text.isString())
            texts.append(text.toString());
    }
    return texts.join(QLatin1Char('\n'));
}

// The comparison is exact and case-sensitive. A missing, non-string or unknown status counts as
// running, so only the three words below can end a sub-agent.
BackendSubagent::Status subagentStatus(const QJsonValue &status)
{
    const QString text = status.toString();
    if (text == QLatin1StringView("completed"))
        return BackendSubagent::Status::completed;
    if (text == QLatin1StringView("failed"))
        return BackendSubagent::Status::failed;
    if (text == QLatin1StringView("aborted"))
        return BackendSubagent::Status::cancelled;
    return BackendSubagent::Status::running;
}

} // namespace

// The id is required because the turn sink files the event under it; every other member has a
// fallback. The event carries no sub-agents of its own, so the caller's list goes into the record
// as it is.
std::optional<BackendToolEvent> ompToolEvent(const QJsonObject &event, BackendToolStatus status,
                                             QList<BackendSubagent> subagents)
{
    auto id = nonBlankMember(event, QLatin1StringView("toolCallId"));
    if (!id)
        return std::nullopt;
    QString name = nonBlankMember(event, QLatin1StringView("toolName")).value_or(QStringLiteral("tool"));
    const QJsonValue args = event.value(QLatin1StringView("args"));

    // A stated intent wins over a summary made from the arguments; with neither, the preview stays
    // empty.
    QString preview;
    if (auto intent = nonBlankMember(event, QLatin1StringView("intent")))
        preview = *std::move(intent);
    else if (auto summary = toolArgumentSummary(args, true))
        preview = previewLine(*summary, kPreviewLimit);

    // String arguments are shown without JSON quoting. Numbers, booleans, null and missing
    // arguments leave the details empty.
    QString details;
    if (args.isString())
        details = args.toString();
    else if (args.isObject() || args.isArray())
        details = prettyJson(args);

    // The test is for presence, not type: a "result" of null still wins over "partialResult" and
    // gives empty output.
    QString output;
    if (event.contains(QLatin1StringView("result")))
        output = ompToolText(event.value(QLatin1StringView("result")));
    else if (event.contains(QLatin1StringView("partialResult")))
        output = ompToolText(event.value(QLatin1StringView("partialResult")));

    // The record's constructor bounds preview, details and output.
    return BackendToolEvent(*std::move(id), std::move(name), preview, details, output, status, std::move(subagents));
}

QString ompToolText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isObject()) {
        const QJsonValue content = value.toObject().value(QLatin1StringView("content"));
        if (content.isArray()) {
            const QJsonArray parts = content.toArray();
            // One part that is not an object sends the whole value to the JSON fallback, so
            // nothing is dropped unseen: a text part "ok" followed by the number 5 prints as JSON.
            // A text part "ok" followed by an object of another type gives just "ok". An empty
            // list passes this test but yields no text, so it prints as JSON too.
            const bool allObjects = std::all_of(parts.begin(), parts.end(), [](const QJsonValue &part) {
                return part.isObject();
            });
            if (allObjects) {
                QString text = textParts(parts);
                if (!text.isEmpty())
                    return text;
            }
        }
    }
    if (value.isObject() || value.isArray())
        return prettyJson(value);
    return {};
}

// In a progress event the sub-agent's members sit one level down in "progress", while the outer
// payload still supplies a fallback task and agent and the preferred index. In a lifecycle event
// both are the same object, so the fallbacks change nothing.
std::optional<BackendSubagent> ompSubagent(const QJsonObject &payload, bool progress)
{
    QJsonObject source = payload;
    if (progress) {
        const QJsonValue inner = payload.value(QLatin1StringView("progress"));
        if (!inner.isObject())
            return std::nullopt;
        source = inner.toObject();
    }
    auto id = nonBlankMember(source, QLatin1StringView("id"));
    if (!id)
        return std::nullopt;

    QString title;
    // In order of preference; the first non-blank member wins. If all are blank the title stays
    // empty, and mergeOmpSubagent then keeps the one already known.
    const std::pair<const QJsonObject *, const char *> titles[]
        = {{&source, "description"}, {&source, "task"}, {&payload, "task"}, {&source, "agent"}};
    for (const auto &[object, key] : titles) {
        if (auto text = nonBlankMember(*object, QLatin1StringView(key))) {
            title = *std::move(text);
            break;
        }
    }

    // A tool "read" with arguments "a.txt" gives "read · a.txt". Arguments without a tool are
    // ignored, and a non-blank "lastIntent" replaces the whole text.
    QString detail;
    if (auto tool = nonBlankMember(source, QLatin1StringView("currentTool"))) {
        detail = *tool;
        if (auto args = nonBlankMember(source, QLatin1StringView("currentToolArgs")))
            detail += QStringLiteral(" · ") + *args;
    }
    if (auto intent = nonBlankMember(source, QLatin1StringView("lastIntent")))
        detail = *std::move(intent);

    // Unlike the title, any string counts here: a blank inner "agent" still hides the outer one.
    QString agent;
    if (const QJsonValue own = source.value(QLatin1StringView("agent")); own.isString())
        agent = own.toString();
    else if (const QJsonValue outer = payload.value(QLatin1StringView("agent")); outer.isString())
        agent = outer.toString();

    // The outer index comes first, then the inner one, then 0.
    const qint64 index = ompIntegerMember(payload, QLatin1StringView("index"))
                             .value_or(ompIntegerMember(source, QLatin1StringView("index")).value_or(0));
    // The record's constructor cuts title and detail to one preview line.
    return BackendSubagent(*std::move(id), title, std::move(agent), detail,
                           subagentStatus(source.value(QLatin1StringView("status"))), index);
}

void mergeOmpSubagent(const BackendSubagent &incoming, QList<BackendSubagent> &subagents)
{
    // Ids are the identity here; index and title may change between events.
    const auto known = std::find_if(subagents.begin(), subagents.end(),
                                    [&](const BackendSubagent &subagent) { return subagent.id == incoming.id; });
    if (known == subagents.end()) {
        subagents.append(incoming);
    } else {
        // Only title and detail survive from the old entry. Agent, status and index come from the
        // incoming one even when they are defaults, so an event without an index moves its entry
        // to index 0.
        BackendSubagent merged = incoming;
        if (isBlank(merged.title))
            merged.title = known->title;
        if (isBlank(merged.detail))
            merged.detail = known->detail;
        *known = std::move(merged);
    }
    // Sorted after a replacement as well as an append, since a replacement may carry another
    // index. The id breaks ties, so the order does not depend on which event arrived first.
    std::stable_sort(subagents.begin(), subagents.end(), [](const BackendSubagent &a, const BackendSubagent &b) {
        if (a.index != b.index)
            return a.index < b.index;
        return a.id < b.id;
    });
}

// omp's "input" leaves out cached tokens while the record's input includes them, so the two are
// added: input 100, cacheRead 900 and output 50 give 1000 input tokens, 900 of them cached, and a
// total of 1050. A reported "totalTokens" replaces that sum.
std::optional<BackendTokenUsage> ompTokenUsage(const QJsonValue &usage)
{
    if (!usage.isObject())
        return std::nullopt;
    const QJsonObject object = usage.toObject();
    const qint64 input = ompIntegerMember(object, QLatin1StringView("input")).value_or(0);
    const qint64 output = ompIntegerMember(object, QLatin1StringView("output")).value_or(0);
    const qint64 cacheRead = ompIntegerMember(object, QLatin1StringView("cacheRead")).value_or(0);
    BackendTokenUsage tokens;
    tokens.inputTokens = input + cacheRead;
    tokens.cachedInputTokens = cacheRead;
    tokens.outputTokens = output;
    tokens.totalTokens = ompIntegerMember(object, QLatin1StringView("totalTokens")).value_or(tokens.inputTokens + output);
    if (tokens.isZero())
        return std::nullopt;
    return tokens;
}

std::optional<BackendSessionConfiguration> ompSessionConfiguration(const QJsonObject &event)
{
    const QJsonObject model = event.value(QLatin1StringView("model")).toObject();
    std::optional<QString> modelID = nonBlankMember(model, QLatin1StringView("id"));
    // Provider "p" and id "m" give "p/m"; without a provider the id stands alone, and a provider
    // without an id is ignored.
    if (modelID) {
        if (auto provider = nonBlankMember(model, QLatin1StringView("provider")))
            modelID = *provider + QLatin1Char('/') + *modelID;
    }
    const auto level = nonBlankMember(event, QLatin1StringView("thinkingLevel"));
    // Either one is enough; the other setting is then left at the record's default.
    if (!modelID && !level)
        return std::nullopt;
    BackendSessionConfiguration configuration;
    if (modelID)
        configuration.model = BackendConfiguredValue::overridden(*modelID);
    if (level)
        configuration.reasoningEffort = BackendConfiguredValue::overridden(*level);
    return configuration;
}

std::optional<QString> ompFinalAnswer(const QJsonValue &messages)
{
    // Anything but an array reads as an empty list, which passes the check below, skips the loop
    // and gives none. A single entry that is not an object voids the whole list.
    const QJsonArray list = messages.toArray();
    if (!std::all_of(list.begin(), list.end(), [](const QJsonValue &message) { return message.isObject(); }))
        return std::nullopt;
    // Searched from the end, passing over assistant messages whose part list holds no text, such
    // as one with only tool calls. String content is returned even when empty and ends the search,
    // so callers must expect a blank answer.
    for (qsizetype i = list.size() - 1; i >= 0; --i) {
        const QJsonObject message = list.at(i).toObject();
        if (message.value(QLatin1StringView("role")).toString() != QLatin1StringView("assistant"))
            continue;
        const QJsonValue content = message.value(QLatin1StringView("content"));
        if (content.isString())
            return content.toString();
        if (content.isArray()) {
            QString text = textParts(content.toArray());
            if (!text.isEmpty())
                return text;
        }
    }
    return std::nullopt;
}

} // namespace nemba
