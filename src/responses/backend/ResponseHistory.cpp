/*
 * Rebuilds the messages of a session from its stored items in one forward pass. Tool items become
 * messages and are also kept by item id in a local hash, where later text messages look up the
 * tools they name. File items add no message but change one already in the list, so the order of
 * the items decides what gets joined to what. Nothing is kept between calls.
 */
#include "ResponseHistory.h"

#include "ResponseItemConversions.h"

#include "NembaFileMarkdown.h"

#include <QHash>

#include <cmath>

namespace nemba {

namespace {

// An absent key and a value that is no string both give none, so callers need no type check of
// their own.
std::optional<QString> stringOf(const ResponseFields &fields, const QString &key)
{
    const auto it = fields.constFind(key);
    return it == fields.constEnd() ? std::nullopt : it.value().stringValue();
}

// Seconds since 1970 as a date; none for a value no date can hold.
std::optional<QDateTime> unixDate(const JSONValue &value)
{
    const auto seconds = value.numberValue();
    if (!seconds || !std::isfinite(*seconds))
        return std::nullopt;
    // Rounding keeps fractions of a second to the nearest millisecond: 1700000000.25 becomes
    // 1700000000250.
    const double milliseconds = std::round(*seconds * 1000.0);
    // Well inside qint64 and QDateTime's range; beyond it there is no date.
    constexpr double limit = 8.0e18;
    // Has to come before the cast, because converting a double outside qint64's range is
    // undefined. The absolute value covers dates before 1970 too.
    if (std::abs(milliseconds) >= limit)
        return std::nullopt;
    QDateTime date = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(milliseconds), Qt::UTC);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

// Carries the tool alone, with neither text nor date, and clears recordsReply, which textMessage
// sets.
BackendMessage toolMessage(const ResponseItem &item, const BackendToolEvent &tool)
{
    BackendMessage message;
    message.id = item.id;
    message.role = BackendRole::assistant;
    message.tools = {tool};
    message.recordsReply = false;
    return message;
}

std::optional<BackendMessage> textMessage(const ResponseItem &item, const QHash<QString, BackendToolEvent> &tools)
{
    const auto role = stringOf(item.fields, QStringLiteral("role"));
    // An empty optional is unequal to every string, so a message whose role is missing or no
    // string is dropped here as well.
    if (role != QLatin1String("user") && role != QLatin1String("assistant"))
        return std::nullopt;
    BackendMessage message;
    message.id = item.id;
    message.recordsReply = true;
    const QString text = contentText(item);
    if (role == QLatin1String("assistant")) {
        message.role = BackendRole::assistant;
        // Only assistant text is rewritten: the new text and the files that come with it replace
        // the raw text, while user text is kept as it came.
        NembaFileMarkdown::RewrittenReply reply = NembaFileMarkdown::rewriteImageLinks(text, {}, {});
        message.text = std::move(reply.text);
        message.media = std::move(reply.files);
        if (const auto ids = item.fields.value(QStringLiteral("tool_ids")).arrayValue()) {
            for (const JSONValue &id : *ids) {
                const auto toolID = id.stringValue();
                // A non-string entry and an id not stored yet both end at constEnd, so one test
                // skips them. The tool is copied, so a later item with the same id leaves this
                // message as it is.
                if (const auto tool = toolID ? tools.constFind(*toolID) : tools.constEnd(); tool != tools.constEnd())
                    message.tools.append(tool.value());
            }
        }
    } else {
        message.role = BackendRole::user;
        message.text = text;
    }
    if (const auto it = item.fields.constFind(QStringLiteral("created_at")); it != item.fields.constEnd())
        message.createdAt = unixDate(it.value());
    return message;
}

// Searches from the newest message back and passes over user messages. Tool messages have the
// assistant role too: for the items assistant text, tool, file, the file lands on the tool's
// message. With no assistant message yet, the file is dropped.
void attachFile(QList<BackendMessage> &messages, const ResponseItem &item)
{
    for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
        if (message->role != BackendRole::assistant)
            continue;
        std::optional<BackendFile> file = backendFile(item);
        if (!file)
            return;
        // A file with a known id replaces the earlier one and moves to the end: media a, b
        // followed by a new a gives b, a.
        message->media.removeIf([&](const BackendFile &existing) { return existing.id == file->id; });
        message->media.append(std::move(*file));
        return;
    }
}

} // namespace

// Parts are joined in order without a separator, so "Hel" and "lo" give "Hello"; a part that is no
// object or has another type adds nothing.
QString contentText(const ResponseItem &item)
{
    QString text;
    const auto parts = item.fields.value(QStringLiteral("content")).arrayValue();
    if (!parts)
        return text;
    for (const JSONValue &part : *parts) {
        const auto members = part.objectValue();
        if (!members)
            continue;
        const auto type = stringOf(*members, QStringLiteral("type"));
        if (type != QLatin1String("input_text") && type != QLatin1String("output_text"))
            continue;
        if (const auto partText = stringOf(*members, QStringLiteral("text")))
            text += *partText;
    }
    return text;
}

QList<BackendMessage> historyMessages(const QList<ResponseItem> &items)
{
    QList<BackendMessage> messages;
    QHash<QString, BackendToolEvent> tools;
    for (const ResponseItem &item : items) {
        if (item.type == QLatin1String("nemba:agent_tool_call")) {
            const BackendToolEvent tool = toolEvent(item);
            // A repeated id overwrites the stored event, so messages that follow get the newest
            // one, while the tool messages already appended keep their own copies.
            tools.insert(item.id, tool);
            messages.append(toolMessage(item, tool));
        } else if (item.type == QLatin1String("message")) {
            if (std::optional<BackendMessage> message = textMessage(item, tools))
                messages.append(std::move(*message));
        } else if (item.type == QLatin1String("nemba:file")) {
            attachFile(messages, item);
        }
    }
    return messages;
}

} // namespace nemba
