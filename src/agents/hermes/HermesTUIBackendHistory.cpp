// A Hermes session's history: its rows regrouped so background delegation
// results land in the turn that started them, then built into turns.

#include "HermesTUIBackend.h"

#include "HermesTUIParams.h"

#include "ToolText.h"
#include "foundation/async/Cancellation.h"
#include "services/WireHelpers.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace nemba {

using namespace HermesTUIParams;

namespace {

QString role(const QJsonObject &row)
{
    return row.value(QLatin1String("role")).toString();
}

QString trimmedText(const QJsonObject &row)
{
    return row.value(QLatin1String("text")).toString().trimmed();
}

// "row_id" as text (a number 17 reads "17"); none when blank.
std::optional<QString> rowID(const QJsonObject &row)
{
    const QJsonValue value = row.value(QLatin1String("row_id"));
    QString text;
    if (value.isString())
        text = value.toString();
    else if (value.isDouble())
        text = QString::number(value.toDouble(), 'g', 17);
    else if (value.isBool())
        text = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    else if (value.isObject() || value.isArray())
        text = QString::fromUtf8(value.isObject() ? QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)
                                                  : QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    if (text.trimmed().isEmpty())
        return std::nullopt;
    return text;
}

// Only a JSON string that isn't blank counts as an id, so a numeric delegation_id reads as none.
// The text comes back untrimmed and is later compared exactly.
std::optional<QString> delegationID(const QJsonValue &object)
{
    const QJsonValue id = object.toObject().value(QLatin1String("delegation_id"));
    if (!object.isObject() || !id.isString() || id.toString().trimmed().isEmpty())
        return std::nullopt;
    return id.toString();
}

// Reads the id out of the tool's details text. Details that are empty, not JSON, or JSON with an
// array at the top parse to no object and give none instead of an error.
std::optional<QString> toolDelegationID(const BackendToolEvent &tool)
{
    const QJsonDocument document = QJsonDocument::fromJson(tool.details.toUtf8());
    return document.isObject() ? delegationID(document.object()) : std::nullopt;
}

// One turn in the making: the user row that opened it and what belongs to it. The id is that row's
// row_id, or "message-" and the group's index, and is what gets compared with the ids of shown
// turns. Replies holds only assistant text that arrived after a delegation result led back to this
// group.
struct TurnGroup
{
    QString id;
    QList<QJsonObject> rows;
    QList<QJsonObject> replies;
    bool delegated = false;
};

// A group's rows with its late replies folded into one reply after them: the
// delegated answer replaces the text written before the result came.
QList<QJsonObject> mergeDelegatedReplies(const TurnGroup &group)
{
    if (group.replies.isEmpty())
        return group.rows;
    QList<QJsonObject> rows;
    for (const QJsonObject &row : group.rows) {
        // Plain assistant text goes, but an assistant row with a string name describes a tool call
        // and stays.
        if (role(row) != QLatin1String("assistant") || row.value(QLatin1String("name")).isString())
            rows.append(row);
    }
    QStringList texts;
    for (const QJsonObject &reply : group.replies) {
        const QString text = reply.value(QLatin1String("text")).toString();
        // A repeated text is kept once, at its first place: "A", "B", "A" becomes "A", a blank
        // line, "B".
        if (!text.trimmed().isEmpty() && !texts.contains(text))
            texts.append(text);
    }
    // The last reply lends the merged row its other fields, so its row_id and timestamp are the
    // ones the message shows.
    QJsonObject last = group.replies.last();
    last.insert(QStringLiteral("text"), texts.join(QStringLiteral("\n\n")));
    rows.append(last);
    return rows;
}

// Opens a group at each user row, except a delegation result that finds its group: that row is
// dropped and points the rows after it back to the earlier turn. Rows A, delegate_task, "started",
// B, "b", result, "done" come out as A, delegate_task, "done", B, "b".
QList<QJsonObject> groupedHistoryRows(const QJsonArray &rows, const QList<ConversationTurn<BackendFile>> &shown)
{
    // Decides how results are matched. If a shown tool carries a delegation id, a result that
    // names one is matched by id alone; otherwise it goes to the latest group that ran
    // delegate_task.
    bool knownDelegation = false;
    for (const auto &turn : shown)
        knownDelegation = knownDelegation
            || std::any_of(turn.tools.begin(), turn.tools.end(), [](const BackendToolEvent &tool) { return toolDelegationID(tool).has_value(); });

    QList<TurnGroup> groups;
    qsizetype current = -1;
    bool justOpened = false;
    const auto lastGroupWhere = [&](const auto &predicate) -> qsizetype {
        for (qsizetype i = groups.size() - 1; i >= 0; --i) {
            if (predicate(groups.at(i)))
                return i;
        }
        return -1;
    };
    // Gives the index of the group a delegation result belongs to, or -1. An id that no shown turn
    // carries, or whose turn has no group here, also gives -1 and does not fall back to the latest
    // delegating group, so the result isn't put under the wrong turn.
    const auto deliveredTo = [&](const QJsonObject &row) -> qsizetype {
        const std::optional<QString> delegation = delegationID(row.value(QLatin1String("display_metadata")));
        if (delegation && knownDelegation) {
            for (const auto &turn : shown) {
                const bool carries = std::any_of(turn.tools.begin(), turn.tools.end(),
                                                 [&](const BackendToolEvent &tool) { return toolDelegationID(tool) == delegation; });
                if (carries)
                    return lastGroupWhere([&](const TurnGroup &group) { return group.id == turn.id; });
            }
            return -1;
        }
        return lastGroupWhere([](const TurnGroup &group) { return group.delegated; });
    };
    const auto append = [](TurnGroup &group, const QJsonObject &row) {
        group.rows.append(row);
        if (role(row) == QLatin1String("tool")
            && row.value(QLatin1String("name")).toString().toLower() == QLatin1String("delegate_task"))
            group.delegated = true;
    };

    for (const QJsonValue &value : rows) {
        const QJsonObject row = value.toObject();
        if (role(row) == QLatin1String("user")) {
            if (row.value(QLatin1String("display_kind")).toString() == QLatin1String("async_delegation_complete")) {
                if (const qsizetype target = deliveredTo(row); target >= 0) {
                    current = target;
                    justOpened = false;
                    continue;
                }
            }
            // A result without a target lands here too and opens a turn like an ordinary user row.
            // Without a row_id the third group is called "message-2".
            groups.append(TurnGroup{rowID(row).value_or(QStringLiteral("message-") + QString::number(groups.size())), {row}, {}, false});
            current = groups.size() - 1;
            justOpened = true;
            continue;
        }
        // Rows ahead of the first user row have no turn to join and are left out.
        if (current < 0)
            continue;
        // True from a user row until a delegation result moves current back, and in that span
        // current is the last group. Only after such a move does assistant text count as a late
        // reply; tool rows and blank assistant rows still join the group's own rows.
        if (justOpened)
            append(groups.last(), row);
        else if (role(row) == QLatin1String("assistant") && !trimmedText(row).isEmpty())
            groups[current].replies.append(row);
        else
            append(groups[current], row);
    }

    QList<QJsonObject> result;
    // Groups come out in the order they were opened, which is what moves a late reply up in front
    // of the turns that started in the meantime.
    for (const TurnGroup &group : std::as_const(groups))
        result.append(mergeDelegatedReplies(group));
    return result;
}

// A string is passed on untouched, objects and arrays become indented JSON without the closing
// line break, and any other value gives empty text.
QString toolArgumentsText(const QJsonValue &args)
{
    if (args.isString())
        return args.toString();
    // QJsonObject keeps its keys sorted, so the text is stable.
    if (args.isObject())
        return QString::fromUtf8(QJsonDocument(args.toObject()).toJson(QJsonDocument::Indented)).trimmed();
    if (args.isArray())
        return QString::fromUtf8(QJsonDocument(args.toArray()).toJson(QJsonDocument::Indented)).trimmed();
    return QString();
}

// Gives none for a missing role or one other than user, assistant and tool, so such rows vanish
// from the history. The row's own id wins over positionID.
std::optional<BackendMessage> messageFromRow(const QJsonObject &row, const QString &positionID)
{
    const QJsonValue roleValue = row.value(QLatin1String("role"));
    if (!roleValue.isString())
        return std::nullopt;
    const QString name = roleValue.toString();
    if (name != QLatin1String("user") && name != QLatin1String("assistant") && name != QLatin1String("tool"))
        return std::nullopt;

    BackendMessage message;
    message.id = rowID(row).value_or(positionID);
    // Tool rows count as the assistant's, which leaves user messages as the only ones with the
    // user role.
    message.role = name == QLatin1String("user") ? BackendRole::user : BackendRole::assistant;
    message.text = row.value(QLatin1String("text")).toString();
    message.createdAt = parseBackendDate(row.value(QLatin1String("timestamp")));
    const QJsonValue tool = row.value(QLatin1String("name"));
    // The string name, not the role, makes a row a tool call: it gets one completed tool event
    // under the message's id and does not record a reply. The event previews the context if that
    // isn't blank, else the arguments.
    if (tool.isString()) {
        const QString arguments = toolArgumentsText(row.value(QLatin1String("args")));
        const QJsonValue context = row.value(QLatin1String("context"));
        const QString preview = context.isString() && !context.toString().trimmed().isEmpty() ? context.toString() : arguments;
        message.tools.append(BackendToolEvent(message.id, tool.toString(), preview, arguments, QString(), BackendToolStatus::complete));
    }
    message.recordsReply = !tool.isString();
    return message;
}

// Rows without a row_id get ids from their position, so the same rows give the same ids at the
// next load. Tool rows count from their user row instead of the start: in session "s", two tool
// rows after user row 17 become "s-17-tool-0" and "s-17-tool-1", whatever came before that turn.
QList<BackendMessage> messagesFromRows(const QList<QJsonObject> &rows, const QString &sessionID)
{
    QList<BackendMessage> messages;
    QString anchor;
    int tools = 0;
    for (qsizetype index = 0; index < rows.size(); ++index) {
        const QJsonObject &row = rows.at(index);
        QString positionID;
        if (role(row) == QLatin1String("user")) {
            anchor = rowID(row).value_or(QStringLiteral("message-") + QString::number(index));
            tools = 0;
        }
        // The counter moves on for tool rows that have their own row_id too, so a later one
        // without an id is numbered by its place in the turn.
        if (role(row) == QLatin1String("tool"))
            positionID = sessionID + u'-' + anchor + QStringLiteral("-tool-") + QString::number(tools++);
        else
            positionID = sessionID + QStringLiteral("-message-") + QString::number(index);
        if (std::optional<BackendMessage> message = messageFromRow(row, positionID))
            messages.append(std::move(*message));
    }
    return messages;
}

} // namespace

// With no known turns there are no delegation ids to match, so results go to the latest group that
// delegated.
QCoro::Task<QList<ConversationTurn<BackendFile>>> HermesTUIBackend::history(QString sessionID, CancellationToken token)
{
    co_return co_await refreshHistory(std::move(sessionID), {}, std::move(token));
}

QCoro::Task<QList<ConversationTurn<BackendFile>>> HermesTUIBackend::refreshHistory(
    QString sessionID, QList<ConversationTurn<BackendFile>> knownTurns, CancellationToken token)
{
    const QString handle = co_await liveHandle(sessionID, token);
    const QJsonObject params = SessionParams{handle}.toJson();
    const QJsonObject reply = co_await request(QStringLiteral("session.history"), params, token);
    const QJsonValue messages = reply.value(QLatin1String("messages"));
    QJsonArray rows = messages.toArray();
    // One element that is not an object empties the whole list; the session then reads as having
    // no rows instead of failing.
    if (!messages.isArray() || !std::all_of(rows.begin(), rows.end(), [](const QJsonValue &row) { return row.isObject(); }))
        rows = {};

    // The known turns serve three times: to place delegation results, to build the turns, and to
    // reconcile the new turns with what is already shown.
    QList<BackendMessage> built = messagesFromRows(groupedHistoryRows(rows, knownTurns), sessionID);
    QList<ConversationTurn<BackendFile>> turns
        = co_await HermesTUITurnSink::historyMessages(std::move(built), sessionID, knownTurns, m_mediaFolders);
    co_return ConversationTurn<BackendFile>::markFilesComplete(ConversationTurn<BackendFile>::reconcile(std::move(turns), knownTurns));
}

} // namespace nemba
