/*
 * Turns a stream of tool events into one list of current states and derives what a row shows from
 * them. Live events enter through upsert, which appends or calls merge; history copies go through
 * mergeFromHistory, which favours other fields. The delegation queries parse the stored details
 * again on each call and keep no state.
 */
#include "BackendToolEvent.h"

#include "ToolText.h"
#include "foundation/text/Text.h"
#include "services/WireHelpers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace nemba {

namespace {

// Gives the details as an object only when the whole text is valid JSON with an object at the top.
// Plain text, an empty string or a list gives nullopt.
std::optional<QJsonObject> detailsObject(const QString &details)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(details.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

} // namespace

BackendToolEvent::BackendToolEvent(QString id, QString name, const QString &preview, const QString &details,
                                   const QString &output, BackendToolStatus status, QList<BackendSubagent> subagents)
    : id(std::move(id))
    , name(std::move(name))
    , preview(truncatedToolText(preview))
    , details(truncatedToolText(details))
    , output(truncatedToolText(output))
    , status(status)
    , subagents(std::move(subagents))
{
}

bool BackendToolEvent::isThinking() const
{
    return name == thinkingName;
}

bool BackendToolEvent::isActive() const
{
    return status == BackendToolStatus::working || status == BackendToolStatus::thinking;
}

bool BackendToolEvent::isListed() const
{
    const QString lower = name.toLower();
    return lower != u"attach_file" && lower != u"publish_artifact" && lower != u"ask_user";
}

bool BackendToolEvent::isDelegation() const
{
    const QString lower = name.toLower();
    return lower == u"task" || lower == u"delegate_task";
}

QString BackendToolEvent::displayTitle() const
{
    // This has to come before the general rule at the end, which would turn "_thinking" into "
    // thinking" before capitalising it.
    if (isThinking())
        return QStringLiteral("Thinking");
    if (isDelegation())
        return isActive() ? QStringLiteral("Delegating") : QStringLiteral("Delegated");
    if (name == u"memory_write")
        return isActive() ? QStringLiteral("Updating memory") : QStringLiteral("Memory updated:");
    // For example, "read_file" becomes "read file" and then goes to capitalizedWords. The name is
    // copied first because replace changes the string in place.
    return capitalizedWords(QString(name).replace(u'_', u' '));
}

void BackendToolEvent::upsert(const BackendToolEvent &event, QList<BackendToolEvent> &events)
{
    // Such segments can therefore repeat an id in the list.
    if (event.isThinking() && event.status == BackendToolStatus::thinking) {
        events.append(event);
        return;
    }
    // Searching from the end updates the newest of several entries with one id. If two thinking
    // segments share an id, a later event with that id and another status changes only the second.
    // The entry keeps its place in the list.
    for (qsizetype i = events.size() - 1; i >= 0; --i) {
        if (events.at(i).id == event.id) {
            merge(event, events[i]);
            return;
        }
    }
    events.append(event);
}

void BackendToolEvent::merge(const BackendToolEvent &incoming, BackendToolEvent &existing)
{
    // The blank checks let an event that brings only a new status leave the texts gathered so far
    // untouched.
    if (!isBlank(incoming.name))
        existing.name = incoming.name;
    if (isBlank(existing.preview) && !isBlank(incoming.preview))
        existing.preview = incoming.preview;
    if (!isBlank(incoming.details))
        existing.details = incoming.details;
    if (!isBlank(incoming.output))
        existing.output = incoming.output;
    existing.status = incoming.status;
    if (!incoming.subagents.isEmpty())
        existing.subagents = incoming.subagents;
}

void BackendToolEvent::mergeFromHistory(const BackendToolEvent &history, BackendToolEvent &shown)
{
    if (!isBlank(history.name))
        shown.name = history.name;
    // Here the history's preview wins, whereas merge keeps the first one.
    if (!isBlank(history.preview))
        shown.preview = history.preview;
    // Details and output already shown stay, even when the history's text differs.
    if (isBlank(shown.details) && !isBlank(history.details))
        shown.details = history.details;
    if (isBlank(shown.output) && !isBlank(history.output))
        shown.output = history.output;
    if (!history.subagents.isEmpty())
        shown.subagents = history.subagents;
    shown.status = history.status;
}

std::optional<qint64> BackendToolEvent::delegatedTaskCount() const
{
    // The list outranks the preview: details of {"tasks": [{}, {}]} give 2 even if the preview
    // starts with "5". A missing key yields an undefined value, which fails isArray and falls
    // through to the preview.
    if (const auto object = detailsObject(details)) {
        const QJsonValue tasks = object->value(QStringLiteral("tasks"));
        if (tasks.isArray() && !tasks.toArray().isEmpty())
            return tasks.toArray().size();
    }
    // Takes the first space-separated word: "  3 tasks" is cut to "3 tasks", then to "3", and
    // gives 3. A preview without spaces is tried whole.
    QStringView word(preview);
    while (word.startsWith(u' '))
        word = word.mid(1);
    if (const qsizetype space = word.indexOf(u' '); space >= 0)
        word = word.left(space);
    const auto count = parseDecimalInteger(word);
    if (count && *count > 0)
        return count;
    return std::nullopt;
}

QStringList BackendToolEvent::delegatedGoals() const
{
    const auto object = detailsObject(details);
    if (!object)
        return {};

    const QJsonValue goals = object->value(QStringLiteral("goals"));
    if (goals.isArray()) {
        const QJsonArray array = goals.toArray();
        // One entry that isn't text rejects the whole list and moves on to "tasks". An empty list
        // passes all_of, so it returns no goals without looking at "tasks".
        const bool allTexts = std::all_of(array.begin(), array.end(), [](const QJsonValue &v) { return v.isString(); });
        if (allTexts) {
            QStringList result;
            for (const QJsonValue &goal : array)
                result.append(collapsedText(goal.toString()));
            return result;
        }
    }

    const QJsonValue tasks = object->value(QStringLiteral("tasks"));
    if (!tasks.isArray())
        return {};
    const QJsonArray array = tasks.toArray();
    // A single entry that isn't an object gives no goals at all.
    if (!std::all_of(array.begin(), array.end(), [](const QJsonValue &v) { return v.isObject(); }))
        return {};
    QStringList result;
    for (const QJsonValue &task : array) {
        const QJsonValue goal = task.toObject().value(QStringLiteral("goal"));
        // A task without a text goal is skipped, so the result can be shorter than the task list
        // and its positions need not match the tasks'.
        if (goal.isString())
            result.append(collapsedText(goal.toString()));
    }
    return result;
}

bool operator==(const BackendToolEvent &a, const BackendToolEvent &b)
{
    return canonicallyEqual(a.id, b.id) && canonicallyEqual(a.name, b.name) && canonicallyEqual(a.preview, b.preview)
        && canonicallyEqual(a.details, b.details) && canonicallyEqual(a.output, b.output) && a.status == b.status
        && a.subagents == b.subagents;
}

} // namespace nemba
