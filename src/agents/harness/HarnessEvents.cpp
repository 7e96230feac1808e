/*
 * Turns the events of a helper's turn stream into backend updates. applyHarnessEvent takes one
 * event at a time: it claims the configuration acceptance, publishes gathered reasoning where the
 * event ends a block, has a record reader decode the payload and awaits the sink with the result.
 * What must outlast an event sits in the caller's HarnessStreamState, so the events of a turn have
 * to be applied in arrival order, each finished before the next. The record readers keep no state:
 * they give none when a required field is missing and fall back to a default for the others.
 */
#include "HarnessEvents.h"

#include "BackendFileContent.h"
#include "BackendFileHandle.h"
#include "BackendInteractionKind.h"
#include "BackendInteractionStatus.h"
#include "BackendQuestionInteraction.h"
#include "BackendSessionConfiguration.h"
#include "ToolText.h"
#include "foundation/data/Json.h"
#include "foundation/text/Text.h"
#include "services/WireHelpers.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <array>
#include <cmath>

namespace nemba {

namespace harness {

std::optional<QList<QJsonObject>> objectArray(const QJsonValue &value)
{
    // All or nothing: one element that is no object rejects the whole array, so [{}, 1] gives
    // none, while [] gives an empty list.
    if (!value.isArray())
        return std::nullopt;
    QList<QJsonObject> objects;
    const QJsonArray array = value.toArray();
    objects.reserve(array.size());
    for (const QJsonValue &element : array) {
        if (!element.isObject())
            return std::nullopt;
        objects.append(element.toObject());
    }
    return objects;
}

} // namespace harness

namespace {

using harness::objectArray;

// JSON numbers arrive as doubles, which hold every whole number exactly up to 2^53, about
// 9.007e15. The bound lies just below that, so the cast neither rounds nor overflows: 12.0 gives
// 12, while 12.5 and 1e16 give none.
std::optional<qint64> exactInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (std::trunc(number) != number || std::abs(number) > 9.0e15)
        return std::nullopt;
    return qint64(number);
}

std::optional<QString> summaryLine(const QJsonValue &args)
{
    // A bare string stands for itself; other scalars do not.
    const std::optional<QString> summary = toolArgumentSummary(args, args.isString());
    // None is passed on instead of an empty text, so that harnessToolEvent can choose a different
    // fallback for each tool.
    if (!summary)
        return std::nullopt;
    return previewLine(*summary, 240);
}

} // namespace

bool isHarnessTurnEvent(const QString &name)
{
    // The interaction and error events are absent, so they leave the acceptance unclaimed.
    // applyHarnessEvent also uses this list to keep unlisted "tool." names out.
    static const std::array<QLatin1StringView, 10> names{
        QLatin1StringView("assistant.delta"), QLatin1StringView("assistant.reasoning.delta"),
        QLatin1StringView("assistant.completed"), QLatin1StringView("tool.started"),
        QLatin1StringView("tool.progress"), QLatin1StringView("tool.completed"),
        QLatin1StringView("tool.failed"), QLatin1StringView("model.started"),
        QLatin1StringView("model.completed"), QLatin1StringView("file.published"),
    };
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::optional<BackendToolEvent> flushHarnessReasoning(HarnessReasoningBuffer &buffer)
{
    // The buffer is emptied before the blank test, so text of nothing but whitespace is discarded
    // here and does not lead the next block. The count stays put then, which keeps the ids free of
    // gaps.
    const QString text = std::exchange(buffer.text, QString());
    if (isBlank(text))
        return std::nullopt;
    // Counted up before the id is built, so the numbering starts at 1: turn "t7" gives
    // "t7.thinking:1", then "t7.thinking:2".
    ++buffer.count;
    return BackendToolEvent(buffer.turnID + QStringLiteral(".thinking:") + QString::number(buffer.count),
                            QString(BackendToolEvent::thinkingName), text, text, QString(),
                            BackendToolStatus::thinking);
}

QCoro::Task<> claimHarnessAcceptance(NembaConfigurationAcceptance &acceptance, const BackendInput &input,
                                     const BackendUpdateSink &sink)
{
    // The claim is taken before the first suspension, so another event handled while the sink is
    // awaited cannot announce the configuration a second time. It is used up even when the input
    // asks for no change.
    if (!acceptance.claim())
        co_return;
    if (input.configuration.model || input.configuration.reasoningEffort)
        co_await sink(BackendUpdate::configurationAccepted(input.configuration));
}

namespace {

QCoro::Task<> flushInto(HarnessStreamState &state, const BackendUpdateSink &sink)
{
    // The text has already left the state when the sink is awaited, so reasoning that arrives
    // during the wait starts a new block.
    if (std::optional<BackendToolEvent> thinking = flushHarnessReasoning(state.reasoning))
        co_await sink(BackendUpdate::tool(std::move(*thinking)));
}

} // namespace

QCoro::Task<> applyHarnessEvent(const QString &name, const QJsonObject &payload, HarnessStreamState &state,
                                NembaConfigurationAcceptance &acceptance, const BackendInput &input,
                                const BackendUpdateSink &sink)
{
    // Comes before the event's own updates, so the sink hears of the accepted configuration ahead
    // of any text, tool or model call that resulted from it.
    if (isHarnessTurnEvent(name))
        co_await claimHarnessAcceptance(acceptance, input, sink);

    if (name == QLatin1String("assistant.delta")) {
        // Answer text ends a reasoning block, so the thinking goes out first and keeps its place
        // before the answer. This happens even when the delta itself turns out blank or missing.
        co_await flushInto(state, sink);
        const QJsonValue delta = payload.value(QLatin1String("delta"));
        if (delta.isString() && !isBlank(delta.toString())) {
            state.streamedText += delta.toString();
            co_await sink(BackendUpdate::delta(delta.toString()));
        }
    } else if (name == QLatin1String("assistant.reasoning.delta")) {
        // Reasoning is gathered without an update. It goes out as one block when an answer, tool
        // or file event flushes it; model, interaction and error events leave the buffer alone.
        const QJsonValue delta = payload.value(QLatin1String("delta"));
        // Whitespace counts here: it may separate words of two deltas.
        if (delta.isString())
            state.reasoning.text += delta.toString();
    } else if (name == QLatin1String("assistant.completed")) {
        // Reasoning that no answer delta followed would otherwise stay in the buffer. The
        // completed content itself is not sent to the sink, just kept in the state beside the
        // streamed text.
        co_await flushInto(state, sink);
        if (std::optional<QString> content = nonBlankMember(payload, QStringLiteral("content")))
            state.completedText = std::move(*content);
    } else if (name.startsWith(QLatin1String("tool.")) && isHarnessTurnEvent(name)) {
        // Reached by the four listed tool events alone. Without the second test above,
        // harnessToolEvent would report an unknown "tool." name as a working tool.
        co_await flushInto(state, sink);
        co_await sink(BackendUpdate::tool(harnessToolEvent(name, payload)));
    } else if (name == QLatin1String("model.started") || name == QLatin1String("model.completed")) {
        std::optional<BackendModelCall> call = harnessModelCall(name, payload);
        if (name == QLatin1String("model.started")) {
            std::optional<QString> model;
            // A model set by the turn's input wins over the one the event names. Otherwise both
            // provider and model are needed: "p" and "m" give "p/m", and with either missing no
            // session configuration is sent.
            const auto &change = input.configuration.model;
            if (change && change->kind() == BackendOverrideChange::Kind::set)
                model = change->value();
            else if (call && call->provider && call->model)
                model = *call->provider + QLatin1Char('/') + *call->model;
            if (model) {
                BackendSessionConfiguration configuration;
                configuration.model = BackendConfiguredValue::known(*model);
                co_await sink(BackendUpdate::sessionConfiguration(std::move(configuration)));
            }
        }
        // For these two names harnessModelCall gives a call even from an empty payload, so each of
        // the events leads to a modelCall update, after the session configuration if there is one.
        if (call)
            co_await sink(BackendUpdate::modelCall(std::move(*call)));
    } else if (name == QLatin1String("file.published")) {
        co_await flushInto(state, sink);
        if (std::optional<BackendFile> file = harnessFile(payload))
            co_await sink(BackendUpdate::media(std::move(*file)));
    } else if (name == QLatin1String("interaction.raised") || name == QLatin1String("interaction.resolved")) {
        // Both names are handled alike: whether the interaction is open or settled is read from
        // the record's status, not from the event's name.
        if (std::optional<BackendInteraction> interaction = harnessInteraction(payload))
            co_await sink(BackendUpdate::interaction(std::move(*interaction)));
    } else if (name == QLatin1String("error")) {
        state.errorMessage = nonBlankMember(payload, QStringLiteral("message"));
    }
}

std::optional<BackendFile> harnessFile(const QJsonObject &object)
{
    const std::optional<QString> id = nonBlankMember(object, QStringLiteral("file_id"));
    const std::optional<QString> mimeType = nonBlankMember(object, QStringLiteral("mime_type"));
    // The id serves twice, as the file's identity and as the handle of its deferred content, and
    // the MIME type decides the kind: "image/png" gives an image, "application/pdf" a file. The
    // name may be missing.
    if (!id || !mimeType)
        return std::nullopt;
    BackendFile file;
    file.id = *id;
    file.kind = mimeType->startsWith(QLatin1String("image/")) ? BackendFile::Kind::image : BackendFile::Kind::file;
    file.mimeType = *mimeType;
    file.content = BackendFileContent::deferred(BackendFileHandle{*id});
    file.name = nonBlankMember(object, QStringLiteral("name"));
    return file;
}

std::optional<BackendInteraction> harnessInteraction(const QJsonObject &object)
{
    const std::optional<QString> id = nonBlankMember(object, QStringLiteral("id"));
    const QJsonValue statusValue = object.value(QLatin1String("status"));
    const std::optional<BackendInteractionStatus> status =
        statusValue.isString() ? fromRaw<BackendInteractionStatus>(statusValue.toString()) : std::nullopt;
    // A status that is no string, or that matches no known value, drops the record just as a
    // missing id does.
    if (!id || !status)
        return std::nullopt;
    BackendInteraction interaction;
    interaction.id = *id;
    interaction.status = *status;
    interaction.sourceTurnID = nonBlankMember(object, QStringLiteral("turn_id"));
    interaction.createdAt = parseBackendDate(object.value(QLatin1String("created_at")));
    interaction.updatedAt = parseBackendDate(object.value(QLatin1String("updated_at")));
    interaction.expiresAt = parseBackendDate(object.value(QLatin1String("expires_at")));
    const QString kind = nonBlankMember(object, QStringLiteral("kind")).value_or(QString());
    std::optional<QList<BackendQuestion>> questions;
    if (kind == QLatin1String("question"))
        questions = harnessQuestions(object.value(QLatin1String("questions")));
    // A "question" record whose questions cannot be read is kept as unsupported("question")
    // instead of being dropped. Other kinds are kept under their own name, a missing one under an
    // empty text.
    interaction.kind = questions ? BackendInteractionKind::question(BackendQuestionInteraction(*questions))
                                 : BackendInteractionKind::unsupported(kind);
    // Read whatever the kind and status are; a record without an answers object has no resolution.
    interaction.resolution = harnessAnswers(object.value(QLatin1String("answers")));
    interaction.answeredElsewhere = false;
    return interaction;
}

std::optional<QList<BackendQuestion>> harnessQuestions(const QJsonValue &value)
{
    // An unreadable array and an empty one are treated alike, so a question interaction is not
    // built from zero entries.
    const QList<QJsonObject> entries = objectArray(value).value_or(QList<QJsonObject>());
    if (entries.isEmpty())
        return std::nullopt;
    QList<BackendQuestion> questions;
    for (const QJsonObject &entry : entries) {
        // Stricter than the reading of choices: one unreadable question rejects the whole list,
        // which makes harnessInteraction fall back to the unsupported kind.
        std::optional<BackendQuestion> question = harnessQuestion(entry);
        if (!question)
            return std::nullopt;
        questions.append(std::move(*question));
    }
    return BackendQuestion::uniquedByID(questions);
}

std::optional<BackendQuestion> harnessQuestion(const QJsonObject &object)
{
    const std::optional<QString> id = nonBlankMember(object, QStringLiteral("id"));
    const std::optional<QString> text = nonBlankMember(object, QStringLiteral("question"));
    if (!id || !text)
        return std::nullopt;
    BackendQuestion question;
    question.id = *id;
    question.text = *text;
    question.header = nonBlankMember(object, QStringLiteral("header"));
    const QJsonValue choices = object.value(QLatin1String("choices"));
    // Choices fail at two levels. An array with an element that is no object gives no choices at
    // all, while an object without a label is skipped alone: [{"label":"A"}, {}] gives one choice,
    // [{"label":"A"}, 3] gives none.
    for (const QJsonObject &entry : objectArray(choices).value_or(QList<QJsonObject>())) {
        if (std::optional<BackendQuestionChoice> choice = harnessQuestionChoice(entry))
            question.choices.append(std::move(*choice));
    }
    const QJsonValue multiple = object.value(QLatin1String("multi_select"));
    // The two flags default in opposite directions when missing or not boolean: several answers
    // must be allowed explicitly, an answer of one's own must be forbidden explicitly.
    question.allowsMultiple = multiple.isBool() && multiple.toBool();
    const QJsonValue other = object.value(QLatin1String("allow_other"));
    question.allowsOther = other.isBool() ? other.toBool() : true;
    return question;
}

std::optional<BackendQuestionChoice> harnessQuestionChoice(const QJsonObject &object)
{
    const std::optional<QString> label = nonBlankMember(object, QStringLiteral("label"));
    if (!label)
        return std::nullopt;
    BackendQuestionChoice choice;
    choice.label = *label;
    // The label stands in for a missing id, so a choice can be identified whenever it can be
    // shown.
    choice.id = nonBlankMember(object, QStringLiteral("id")).value_or(*label);
    choice.description = nonBlankMember(object, QStringLiteral("description"));
    return choice;
}

std::optional<BackendInteractionResolution> harnessAnswers(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    BackendQuestionAnswers answers;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QJsonValue entry = it.value();
        // A single text is stored as a list of one, so "yes" and ["yes"] give the same answer.
        if (entry.isString()) {
            answers.insert(it.key(), QStringList{entry.toString()});
        } else if (entry.isArray()) {
            QStringList texts;
            // Starts true, so an empty array is kept as an empty answer. One element that is no
            // string drops this key's answer and leaves the others in place.
            bool allStrings = true;
            for (const QJsonValue &element : entry.toArray()) {
                allStrings = allStrings && element.isString();
                texts.append(element.toString());
            }
            if (allStrings)
                answers.insert(it.key(), texts);
        }
    }
    // An empty object still gives a resolution, one without answers; none is kept for a value that
    // is no object.
    return BackendInteractionResolution::question(std::move(answers));
}

BackendToolEvent harnessToolEvent(const QString &name, const QJsonObject &payload)
{
    const QString toolName = nonBlankMember(payload, QStringLiteral("tool_name")).value_or(QStringLiteral("Tool"));
    // With no call id the tool's name is used, so the started and completed events of such a call
    // still carry the same id.
    const QString id = nonBlankMember(payload, QStringLiteral("tool_call_id")).value_or(toolName);
    const BackendToolStatus status = name == QLatin1String("tool.completed") ? BackendToolStatus::complete
        : name == QLatin1String("tool.failed")                              ? BackendToolStatus::failed
                                                                             : BackendToolStatus::working;
    // A finished event carries the result alone: its argument texts stay empty, since "args" is
    // read for working events only.
    if (status != BackendToolStatus::working) {
        return BackendToolEvent(id, toolName, QString(), QString(),
                                harnessResultText(payload.value(QLatin1String("preview"))), status);
    }
    const QJsonValue args = payload.value(QLatin1String("args"));
    if (toolName == QLatin1String("memory_write")) {
        // The text to be remembered is itself the preview. The general summary comes second and
        // the fixed wording last; an empty "text" counts as present and stops the search.
        std::optional<QString> preview = harnessArgumentText(args);
        if (!preview)
            preview = summaryLine(args);
        return BackendToolEvent(id, toolName, preview.value_or(QStringLiteral("Updating…")), harnessDisplayText(args),
                                QString(), status);
    }
    // The arguments are ignored for this tool, and a fixed sentence tells the person what is going
    // on.
    if (toolName == QLatin1String("current_location"))
        return BackendToolEvent(id, toolName, QStringLiteral("Finding this computer’s location…"), QString(), QString(),
                                status);
    return BackendToolEvent(id, toolName, summaryLine(args).value_or(QString()), harnessDisplayText(args), QString(),
                            status);
}

std::optional<BackendModelCall> harnessModelCall(const QString &name, const QJsonObject &payload)
{
    BackendModelCall call;
    call.provider = nonBlankMember(payload, QStringLiteral("provider"));
    call.model = nonBlankMember(payload, QStringLiteral("model"));
    if (name == QLatin1String("model.started")) {
        call.phase = BackendModelCall::Phase::started();
        return call;
    }
    // Guards callers that pass another event name; a started call has returned by now with its
    // provider and model alone.
    if (name != QLatin1String("model.completed"))
        return std::nullopt;
    call.phase = BackendModelCall::Phase::completed(nonBlankMember(payload, QStringLiteral("stop_reason")),
                                                    harnessTokenUsage(payload.value(QLatin1String("usage"))));
    call.responseModel = nonBlankMember(payload, QStringLiteral("response_model"));
    return call;
}

std::optional<BackendTokenUsage> harnessTokenUsage(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    // A missing, fractional or oversized count becomes 0 and does not spoil the others. The total
    // is taken as reported, not added up from the parts.
    const auto count = [&object](const char *key) {
        return exactInteger(object.value(QLatin1String(key))).value_or(0);
    };
    BackendTokenUsage usage;
    usage.inputTokens = count("input_tokens");
    usage.cachedInputTokens = count("cached_input_tokens");
    usage.outputTokens = count("output_tokens");
    usage.reasoningOutputTokens = count("reasoning_output_tokens");
    usage.totalTokens = count("total_tokens");
    // A record such as {"input_tokens": 1.5} ends up with nothing but zeros and is reported as no
    // usage at all.
    if (usage.isZero())
        return std::nullopt;
    return usage;
}

std::optional<QString> harnessArgumentText(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonValue text = value.toObject().value(QLatin1String("text"));
    return text.isString() ? std::optional(text.toString()) : std::nullopt;
}

QString harnessDisplayText(const QJsonValue &value)
{
    switch (value.type()) {
    // A missing member shows as nothing, unlike an explicit JSON null, which leaves the switch and
    // shows as "null".
    case QJsonValue::Undefined:
        return QString();
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Object:
        // Qt ends indented JSON with a line feed; trimming removes it so that joined texts get no
        // blank line.
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Indented)).trimmed();
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Indented)).trimmed();
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        // Seventeen significant digits are enough to bring back any double exactly. Whole numbers
        // get no decimal point, so 3.0 shows as "3", but 0.1 shows as "0.10000000000000001".
        return QString::number(value.toDouble(), 'g', 17);
    case QJsonValue::Null:
        break;
    }
    return QStringLiteral("null");
}

QString harnessResultContentText(const QJsonValue &value)
{
    // A result that is no object is shown whole. From an object just the texts of its content
    // array are taken: "a", an entry without text and "b" give "a" and "b" on two lines.
    if (!value.isObject())
        return harnessDisplayText(value);
    const QJsonValue content = value.toObject().value(QLatin1String("content"));
    if (!content.isArray())
        return QString();
    QStringList texts;
    for (const QJsonValue &element : content.toArray()) {
        // toObject() gives an empty object for an element of another type, so such an element has
        // no text and is passed over.
        const QJsonValue text = element.toObject().value(QLatin1String("text"));
        if (text.isString())
            texts.append(text.toString());
    }
    const QString joined = texts.join(QLatin1Char('\n'));
    return isBlank(joined) ? QString() : joined;
}

QString harnessResultDetailsText(const QJsonValue &value)
{
    // harnessResultContentText already shows a value that is no object; returning it here too
    // would make harnessResultText print it twice.
    if (!value.isObject())
        return QString();
    const QJsonValue details = value.toObject().value(QLatin1String("details"));
    // An empty object or array is treated as missing, otherwise bare brackets would appear below
    // the result.
    const bool empty = details.isUndefined() || (details.isObject() && details.toObject().isEmpty())
        || (details.isArray() && details.toArray().isEmpty());
    return empty ? QString() : harnessDisplayText(details);
}

QString harnessResultText(const QJsonValue &value)
{
    QStringList parts;
    // Content comes before details, and a blank part is left out so that the join adds no stray
    // line feed.
    for (const QString &part : {harnessResultContentText(value), harnessResultDetailsText(value)}) {
        if (!isBlank(part))
            parts.append(part);
    }
    return parts.join(QLatin1Char('\n'));
}

} // namespace nemba
