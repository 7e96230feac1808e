/*
 * Converts delegation threads to and from the plain records and JSON they are saved as. On saving,
 * the from methods copy live objects into records and toJson writes those; encodeFile does so
 * piece by piece for a list of threads. On loading, fromJson fills in missing keys and translates
 * older key layouts into the current records, and the make methods then rebuild live objects.
 * Older layouts are therefore known only on the reading side. Rebuilding a tool also settles it,
 * while a turn saved as running comes back as running.
 */
#include "StoredThread.h"

#include "foundation/data/JsonStream.h"
#include "foundation/text/Text.h"

namespace nemba {

namespace {

using StoredTool = StoredThread::StoredTool;
using StoredItem = StoredThread::StoredItem;
using StoredTurn = StoredThread::StoredTurn;

// These words are the stored form of an item's kind. Changing one would make makeItem drop the
// items already saved under the old word.
const QString kindActivity = QStringLiteral("activity");
const QString kindReasoning = QStringLiteral("reasoning");
const QString kindTool = QStringLiteral("tool");
const QString kindInteraction = QStringLiteral("interaction");
const QString kindAnswer = QStringLiteral("answer");

// A missing or null key reads as `fallback`; a wrong type still fails.
template<typename T>
T valueOr(const JsonObject &object, const QString &key, T fallback)
{
    if (auto value = object.optional<T>(key))
        return std::move(*value);
    return fallback;
}

QString readText(const JsonObject &object, const QString &key, const QString &fallback = {})
{
    return valueOr<QString>(object, key, fallback);
}

QString idOrFresh(const JsonObject &object)
{
    // A present id is taken as it is, even when empty. A fresh one differs on each reading, so it
    // becomes stable only once the result is saved.
    if (auto id = object.optional<QString>(QStringLiteral("id")))
        return *id;
    return freshDelegationID();
}

QString statusKindText(const DelegationTurnStatus &status)
{
    switch (status.kind()) {
    case DelegationTurnStatus::Kind::running:
        return QStringLiteral("running");
    case DelegationTurnStatus::Kind::completed:
        return QStringLiteral("completed");
    case DelegationTurnStatus::Kind::cancelled:
        return QStringLiteral("cancelled");
    case DelegationTurnStatus::Kind::failed:
        return QStringLiteral("failed");
    }
    return QStringLiteral("completed");
}

// The items of a stored turn: "items" when present, else the older transcript
// and tools; then an older separate pending question, unless already an item.
QList<StoredItem> turnItems(const JsonObject &object, const QString &statusKind, const QString &statusText)
{
    QList<StoredItem> items;
    // A present list decides even when empty; the older keys are read only when "items" is missing
    // or null.
    if (auto stored = object.optional<QList<StoredItem>>(QStringLiteral("items"))) {
        items = std::move(*stored);
    } else {
        items = StoredTurn::legacyItems(statusKind, statusText, readText(object, QStringLiteral("transcript")),
                                        valueOr<QList<StoredTool>>(object, QStringLiteral("tools"), {}));
    }
    if (auto pending = object.optional<BackendInteraction>(QStringLiteral("pendingInteraction"))) {
        // Compared with the interactions' ids only, so that a question stored both ways is shown
        // once. One not yet held goes to the end of the items.
        const bool held = std::any_of(items.cbegin(), items.cend(), [&](const StoredItem &item) {
            return item.interaction && item.interaction->id == pending->id;
        });
        if (!held)
            items.append(StoredItem{kindInteraction, pending->id, {}, std::nullopt, *pending});
    }
    return items;
}

// The one turn of a thread from before turns were listed, kept in the
// thread's own keys.
StoredTurn flatTurn(const JsonObject &object)
{
    StoredTurn turn;
    // The turn's id has a key of its own here, because "id" in the same object names the thread.
    turn.id = valueOr<QString>(object, QStringLiteral("turnID"), freshDelegationID());
    turn.request = readText(object, QStringLiteral("request"));
    // Without a status the turn counts as completed, which also makes legacyItems turn its
    // transcript into an answer.
    turn.statusKind = readText(object, QStringLiteral("statusKind"), QStringLiteral("completed"));
    turn.statusText = readText(object, QStringLiteral("statusText"));
    turn.items = StoredTurn::legacyItems(turn.statusKind, turn.statusText, readText(object, QStringLiteral("transcript")),
                                         valueOr<QList<StoredTool>>(object, QStringLiteral("tools"), {}));
    turn.media = valueOr<QList<FileReference>>(object, QStringLiteral("media"), {});
    turn.serverBoundaryID = object.optional<QString>(QStringLiteral("serverBoundaryID"));
    turn.serverUserMessageID = object.optional<QString>(QStringLiteral("serverUserMessageID"));
    // A missing start becomes the moment of reading, since a turn's start, unlike its finish, is
    // not optional.
    turn.startedAt = valueOr<QDateTime>(object, QStringLiteral("startedAt"), QDateTime::currentDateTimeUtc());
    turn.finishedAt = object.optional<QDateTime>(QStringLiteral("finishedAt"));
    return turn;
}

} // namespace

// ---------------------------------------------------------------------------
// Sub-agents and tools

QJsonObject StoredThread::StoredSubagent::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("title"), title)
        .set(QStringLiteral("agent"), agent)
        .set(QStringLiteral("detail"), detail)
        .set(QStringLiteral("status"), status)
        .set(QStringLiteral("index"), index)
        .object();
}

StoredThread::StoredSubagent StoredThread::StoredSubagent::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    StoredSubagent subagent;
    subagent.id = idOrFresh(object);
    subagent.title = readText(object, QStringLiteral("title"));
    subagent.agent = readText(object, QStringLiteral("agent"));
    subagent.detail = readText(object, QStringLiteral("detail"));
    // A missing status reads as completed, the same result StoredTool::makeEvent gives for a word
    // it does not know.
    subagent.status = readText(object, QStringLiteral("status"), QStringLiteral("completed"));
    subagent.index = valueOr<qint64>(object, QStringLiteral("index"), 0);
    return subagent;
}

// Copies the statuses as they stand, so a tool saved in the middle of its work is written as
// active. Settling happens on the way back, in makeEvent.
StoredTool StoredTool::from(const BackendToolEvent &event)
{
    StoredTool tool{event.id, event.name, event.preview, event.details, event.output, rawValue(event.status), {}};
    for (const BackendSubagent &subagent : event.subagents) {
        tool.subagents.append(StoredSubagent{subagent.id, subagent.title, subagent.agent, subagent.detail,
                                             rawValue(subagent.status), subagent.index});
    }
    return tool;
}

// Rebuilds the live event with nothing left at work: only "failed" and, for sub-agents,
// "cancelled" survive as such. A sub-agent stored as "running" comes back completed, and a tool
// with any status other than "failed" comes back complete.
BackendToolEvent StoredTool::makeEvent() const
{
    QList<BackendSubagent> settled;
    settled.reserve(subagents.size());
    for (const StoredSubagent &subagent : subagents) {
        BackendSubagent::Status status = BackendSubagent::Status::completed;
        if (subagent.status == QLatin1String("failed"))
            status = BackendSubagent::Status::failed;
        else if (subagent.status == QLatin1String("cancelled"))
            status = BackendSubagent::Status::cancelled;
        settled.append(BackendSubagent(subagent.id, subagent.title, subagent.agent, subagent.detail, status, subagent.index));
    }
    const BackendToolStatus toolStatus = status == QLatin1String("failed") ? BackendToolStatus::failed
                                                                           : BackendToolStatus::complete;
    return BackendToolEvent(id, name, preview, details, output, toolStatus, std::move(settled));
}

QJsonObject StoredTool::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("name"), name)
        .set(QStringLiteral("preview"), preview)
        .set(QStringLiteral("details"), details)
        .set(QStringLiteral("output"), output)
        .set(QStringLiteral("status"), status)
        .set(QStringLiteral("subagents"), subagents)
        .object();
}

StoredTool StoredTool::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    StoredTool tool;
    tool.id = idOrFresh(object);
    tool.name = readText(object, QStringLiteral("name"));
    tool.preview = readText(object, QStringLiteral("preview"));
    tool.details = readText(object, QStringLiteral("details"));
    tool.output = readText(object, QStringLiteral("output"));
    // The default for a tool is "complete", while sub-agents use "completed"; the two are separate
    // sets of words.
    tool.status = readText(object, QStringLiteral("status"), QStringLiteral("complete"));
    tool.subagents = valueOr<QList<StoredSubagent>>(object, QStringLiteral("subagents"), {});
    return tool;
}

// ---------------------------------------------------------------------------
// Items

StoredItem StoredItem::from(const DelegationTurnItem &item)
{
    // The kind decides which accessor may be dereferenced. The factories of DelegationTurnItem
    // pair each kind with its payload, so the pointer used in each case is not null.
    switch (item.kind()) {
    case DelegationTurnItem::Kind::activity:
        return {kindActivity, item.text()->id, item.text()->content, std::nullopt, std::nullopt};
    case DelegationTurnItem::Kind::reasoning:
        return {kindReasoning, item.text()->id, item.text()->content, std::nullopt, std::nullopt};
    case DelegationTurnItem::Kind::answer:
        return {kindAnswer, item.text()->id, item.text()->content, std::nullopt, std::nullopt};
    case DelegationTurnItem::Kind::tool:
        return {kindTool, item.toolEvent()->id, {}, StoredTool::from(*item.toolEvent()), std::nullopt};
    case DelegationTurnItem::Kind::interaction:
        return {kindInteraction, item.interactionRequest()->id, {}, std::nullopt, *item.interactionRequest()};
    }
    // The cases above cover the enum and each returns; a new kind needs its own case here and in
    // makeItem.
    Q_UNREACHABLE();
    return {};
}

// Goes by the kind alone and needs the payload that belongs to it. The id of a tool or interaction
// item comes from its payload, not from the record's own id.
std::optional<DelegationTurnItem> StoredItem::makeItem() const
{
    if (kind == kindActivity)
        return DelegationTurnItem::activity({id, text});
    if (kind == kindReasoning)
        return DelegationTurnItem::reasoning({id, text});
    if (kind == kindAnswer)
        return DelegationTurnItem::answer({id, text});
    if (kind == kindTool && tool)
        return DelegationTurnItem::tool(tool->makeEvent());
    if (kind == kindInteraction && interaction)
        return DelegationTurnItem::interaction(*interaction);
    // An unknown kind, or a tool or interaction without its payload, gives no item. makeTurn then
    // leaves out this one and keeps the rest of the turn.
    return std::nullopt;
}

QJsonObject StoredItem::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("kind"), kind)
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("text"), text)
        .setOptional(QStringLiteral("tool"), tool)
        .setOptional(QStringLiteral("interaction"), interaction)
        .object();
}

StoredItem StoredItem::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    StoredItem item;
    // An item without a kind is read as activity, so its text still shows. A tool or interaction
    // stored beside it is then ignored by makeItem.
    item.kind = readText(object, QStringLiteral("kind"), kindActivity);
    item.id = idOrFresh(object);
    item.text = readText(object, QStringLiteral("text"));
    item.tool = object.optional<StoredTool>(QStringLiteral("tool"));
    item.interaction = object.optional<BackendInteraction>(QStringLiteral("interaction"));
    return item;
}

// ---------------------------------------------------------------------------
// Turns

StoredTurn StoredTurn::from(const DelegationTurn &turn)
{
    // The two waiting fields of a live turn are left out: they describe a passing state of the bot
    // or its computer.
    StoredTurn stored;
    stored.id = turn.id;
    stored.request = turn.request;
    stored.statusKind = statusKindText(turn.status);
    // Only a failure has text. For the other statuses the record holds an empty string.
    stored.statusText = turn.status.failureText().value_or(QString());
    stored.items.reserve(turn.items.size());
    for (const DelegationTurnItem &item : turn.items)
        stored.items.append(StoredItem::from(item));
    stored.media = turn.media;
    stored.attachments = turn.attachments;
    stored.serverBoundaryID = turn.serverBoundaryID;
    stored.serverUserMessageID = turn.serverUserMessageID;
    stored.startedAt = turn.startedAt;
    stored.finishedAt = turn.finishedAt;
    return stored;
}

DelegationTurn StoredTurn::makeTurn() const
{
    // Starts from the defaults, so a restored turn is not waiting for a bot or a computer until
    // something sets that again.
    DelegationTurn turn;
    turn.id = id;
    turn.request = request;
    turn.status = status(statusKind, statusText);
    turn.items.reserve(items.size());
    for (const StoredItem &item : items) {
        // Items that cannot be rebuilt are skipped, and the order of the others stays.
        if (auto made = item.makeItem())
            turn.items.append(std::move(*made));
    }
    turn.media = media;
    turn.attachments = attachments;
    turn.serverBoundaryID = serverBoundaryID;
    turn.serverUserMessageID = serverUserMessageID;
    turn.startedAt = startedAt;
    turn.finishedAt = finishedAt;
    return turn;
}

// Reads a stored status word back. "running" is honoured as it stands, so ending a turn that was
// cut off by a closed app is left to the caller.
DelegationTurnStatus StoredTurn::status(const QString &kind, const QString &text)
{
    if (kind == QLatin1String("running"))
        return DelegationTurnStatus::running();
    if (kind == QLatin1String("cancelled"))
        return DelegationTurnStatus::cancelled();
    // A failure with blank text gets a general sentence, so a restored failure has something to
    // show.
    if (kind == QLatin1String("failed"))
        return DelegationTurnStatus::failed(nonBlank(text).value_or(QStringLiteral("The bot failed.")));
    if (kind == QLatin1String("completed"))
        return DelegationTurnStatus::completed();
    // Only words outside the four known ones get here. With empty text nothing is known about the
    // outcome, so it reads as a failure; with text it counts as completed. For example, "paused"
    // with "" fails and "paused" with "Done" completes.
    if (text.isEmpty())
        return DelegationTurnStatus::failed(QStringLiteral("This turn's outcome could not be read."));
    return DelegationTurnStatus::completed();
}

// Builds items from the older layout, which kept one transcript and a list of tools with no order
// between them. The tools therefore come first and the text last, where an answer belongs.
QList<StoredItem> StoredTurn::legacyItems(const QString &statusKind, const QString &statusText,
                                          const QString &transcript, const QList<StoredTool> &tools)
{
    QList<StoredItem> items;
    for (const StoredTool &tool : tools) {
        // Thinking was stored as a tool under a reserved name and becomes a reasoning item here.
        // The preview is preferred, with the details standing in when it is blank. The new item
        // gets a fresh id, as the tool's own is not carried over.
        if (tool.name == BackendToolEvent::thinkingName) {
            const QString reasoning = isBlank(tool.preview) ? tool.details : tool.preview;
            items.append(StoredItem{kindReasoning, freshDelegationID(), reasoning, std::nullopt, std::nullopt});
        } else {
            // The trip through a live event settles the tool: one stored as active leaves here as
            // complete, and so do its running sub-agents.
            const StoredTool settled = StoredTool::from(tool.makeEvent());
            items.append(StoredItem{kindTool, settled.id, {}, settled, std::nullopt});
        }
    }
    // An unknown status word counts as finished, in line with how status() reads one that comes
    // with text.
    const bool unfinished = statusKind == QLatin1String("running") || statusKind == QLatin1String("cancelled")
        || statusKind == QLatin1String("failed");
    // The transcript of an unfinished turn is only the reply so far, so it becomes activity; that
    // of a finished one is the answer. With a blank transcript, a finished turn falls back to its
    // status text: "completed" with "Done" gives the answer "Done". "failed" with the same text
    // gives no item, since status() already carries that text as the failure.
    if (!isBlank(transcript)) {
        items.append(StoredItem{unfinished ? kindActivity : kindAnswer, freshDelegationID(), transcript, std::nullopt,
                                std::nullopt});
    } else if (!unfinished && !isBlank(statusText)) {
        items.append(StoredItem{kindAnswer, freshDelegationID(), statusText, std::nullopt, std::nullopt});
    }
    return items;
}

QJsonObject StoredTurn::toJson() const
{
    // These key names are the file format, and fromJson reads the same ones. Renaming a key on one
    // side alone would make saved values read as missing and fall back to defaults without an
    // error.
    return JsonWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("request"), request)
        .set(QStringLiteral("statusKind"), statusKind)
        .set(QStringLiteral("statusText"), statusText)
        .set(QStringLiteral("items"), items)
        .set(QStringLiteral("media"), media)
        .set(QStringLiteral("attachments"), attachments)
        .setOptional(QStringLiteral("serverBoundaryID"), serverBoundaryID)
        .setOptional(QStringLiteral("serverUserMessageID"), serverUserMessageID)
        .set(QStringLiteral("startedAt"), startedAt)
        .setOptional(QStringLiteral("finishedAt"), finishedAt)
        .object();
}

StoredTurn StoredTurn::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    StoredTurn turn;
    turn.id = idOrFresh(object);
    turn.request = readText(object, QStringLiteral("request"));
    turn.statusKind = readText(object, QStringLiteral("statusKind"), QStringLiteral("completed"));
    turn.statusText = readText(object, QStringLiteral("statusText"));
    // Needs the status kind and text read just above, because the older layout uses them to tell
    // an answer from activity.
    turn.items = turnItems(object, turn.statusKind, turn.statusText);
    turn.media = valueOr<QList<FileReference>>(object, QStringLiteral("media"), {});
    turn.attachments = valueOr<QList<FileReference>>(object, QStringLiteral("attachments"), {});
    turn.serverBoundaryID = object.optional<QString>(QStringLiteral("serverBoundaryID"));
    turn.serverUserMessageID = object.optional<QString>(QStringLiteral("serverUserMessageID"));
    // Missing start times take the time of reading, in UTC; a missing finish time stays absent.
    turn.startedAt = valueOr<QDateTime>(object, QStringLiteral("startedAt"), QDateTime::currentDateTimeUtc());
    turn.finishedAt = object.optional<QDateTime>(QStringLiteral("finishedAt"));
    return turn;
}

// ---------------------------------------------------------------------------
// Cached history

StoredThread::StoredConversationTurn StoredThread::StoredConversationTurn::from(const ConversationTurn<FileReference> &turn)
{
    // The values are matched to the fields by position. Several neighbours share a type, such as
    // id and request or the two dates, so reordering the struct's fields would swap them without a
    // compile error. The empty braces are the tools, filled below.
    StoredConversationTurn stored{turn.id, turn.request, turn.responseID, turn.text, turn.startedAt,
                                  turn.finishedAt, turn.media, {}, turn.filesAreComplete};
    stored.tools.reserve(turn.tools.size());
    for (const BackendToolEvent &event : turn.tools)
        stored.tools.append(StoredTool::from(event));
    return stored;
}

ConversationTurn<FileReference> StoredThread::StoredConversationTurn::makeTurn() const
{
    ConversationTurn<FileReference> turn;
    turn.id = id;
    turn.request = request;
    turn.responseID = responseID;
    turn.text = text;
    turn.startedAt = startedAt;
    turn.finishedAt = finishedAt;
    // The record calls these files attachments, while the live entry calls them media.
    turn.media = attachments;
    turn.tools.reserve(tools.size());
    // makeEvent settles each tool, so the cached history comes back without any tool still at
    // work, whatever was saved.
    for (const StoredTool &tool : tools)
        turn.tools.append(tool.makeEvent());
    turn.filesAreComplete = filesAreComplete;
    return turn;
}

QJsonObject StoredThread::StoredConversationTurn::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("request"), request)
        .setOptional(QStringLiteral("responseID"), responseID)
        .set(QStringLiteral("text"), text)
        .setOptional(QStringLiteral("startedAt"), startedAt)
        .setOptional(QStringLiteral("finishedAt"), finishedAt)
        .set(QStringLiteral("attachments"), attachments)
        .set(QStringLiteral("tools"), tools)
        .set(QStringLiteral("filesAreComplete"), filesAreComplete)
        .object();
}

StoredThread::StoredConversationTurn StoredThread::StoredConversationTurn::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    StoredConversationTurn turn;
    turn.id = idOrFresh(object);
    turn.request = readText(object, QStringLiteral("request"));
    turn.responseID = object.optional<QString>(QStringLiteral("responseID"));
    turn.text = readText(object, QStringLiteral("text"));
    turn.startedAt = object.optional<QDateTime>(QStringLiteral("startedAt"));
    turn.finishedAt = object.optional<QDateTime>(QStringLiteral("finishedAt"));
    turn.attachments = valueOr<QList<FileReference>>(object, QStringLiteral("attachments"), {});
    turn.tools = valueOr<QList<StoredTool>>(object, QStringLiteral("tools"), {});
    // A missing flag reads as false, the cautious value: DelegationTurn::mergeMedia drops unlisted
    // files only when told that the list is complete.
    turn.filesAreComplete = valueOr<bool>(object, QStringLiteral("filesAreComplete"), false);
    return turn;
}

QJsonObject StoredThread::StoredMessage::toJson() const
{
    return JsonWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("role"), role)
        .set(QStringLiteral("text"), text)
        .setOptional(QStringLiteral("createdAt"), createdAt)
        .set(QStringLiteral("attachments"), attachments)
        .set(QStringLiteral("tools"), tools)
        .object();
}

StoredThread::StoredMessage StoredThread::StoredMessage::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    StoredMessage message;
    message.id = idOrFresh(object);
    // A message without a role counts as a reply, so legacyConversation adds it to the open turn
    // instead of starting a new one.
    message.role = readText(object, QStringLiteral("role"), QStringLiteral("assistant"));
    message.text = readText(object, QStringLiteral("text"));
    message.createdAt = object.optional<QDateTime>(QStringLiteral("createdAt"));
    message.attachments = valueOr<QList<FileReference>>(object, QStringLiteral("attachments"), {});
    message.tools = valueOr<QList<StoredTool>>(object, QStringLiteral("tools"), {});
    return message;
}

// Groups an older flat message list into turns: a user message opens one, and what follows up to
// the next user message is its reply. For example, user 1 "Hi", assistant 2 "A", assistant 3 "B",
// user 4 "Bye" gives turn 1 with text "B" and response id 3, then turn 4 without a reply.
QList<StoredThread::StoredConversationTurn> StoredThread::legacyConversation(const QList<StoredMessage> &messages)
{
    QList<StoredConversationTurn> turns;
    std::optional<StoredConversationTurn> open;
    for (const StoredMessage &message : messages) {
        if (message.role == QLatin1String("user")) {
            if (open)
                turns.append(*open);
            // The turn takes the user message's id, text and time. The reply fields stay empty
            // until a later message fills them.
            open = StoredConversationTurn{message.id, message.text, std::nullopt, {}, message.createdAt,
                                          std::nullopt, {}, {}, false};
            continue;
        }
        // Replies that come before the first user message have no turn to join and are dropped.
        if (!open)
            continue;
        // A message with tools only does not count as the response, so the response id keeps
        // naming a message with text or files. Later text replaces earlier text, while files add
        // up. A message with files but no text moves the response id and leaves the text alone.
        if (!isBlank(message.text) || !message.attachments.isEmpty()) {
            open->responseID = message.id;
            if (!isBlank(message.text))
                open->text = message.text;
            if (message.createdAt)
                open->finishedAt = message.createdAt;
            open->attachments.append(message.attachments);
        }
        // Tools are combined as live events, because the rule for merging repeated reports belongs
        // to BackendToolEvent::upsert. Those already in the turn went through it before and are
        // simply appended. The conversion also settles their statuses.
        QList<BackendToolEvent> events;
        events.reserve(open->tools.size() + message.tools.size());
        for (const StoredTool &tool : open->tools)
            events.append(tool.makeEvent());
        for (const StoredTool &tool : message.tools)
            BackendToolEvent::upsert(tool.makeEvent(), events);
        open->tools.clear();
        for (const BackendToolEvent &event : events)
            open->tools.append(StoredTool::from(event));
    }
    // The last turn has no following user message to close it, so it is added here.
    if (open)
        turns.append(*open);
    return turns;
}

// ---------------------------------------------------------------------------
// Threads

StoredThread StoredThread::from(const DelegationThread &thread)
{
    // Copies the thread as it is, without linking or clean-up; those belong to a thread just read
    // from disk.
    StoredThread stored;
    stored.id = thread.id;
    stored.backendID = thread.backendID.rawValue;
    stored.backendName = thread.backendName;
    stored.chatID = thread.chatID;
    // Flattened, rebuilt and flattened again: one id per request, and only
    // map entries that carry something.
    const PendingQueue &live = thread.pending;
    const PendingQueue queue = PendingQueue::fromColumns(live.requestTexts(), live.entryIDs(), live.instructionsByID(),
                                                         live.attachmentsByID(), live.configurationsByID());
    stored.pendingRequests = queue.requestTexts();
    stored.pendingTurnIDs = queue.entryIDs();
    stored.pendingInstructions = queue.instructionsByID();
    stored.pendingAttachments = queue.attachmentsByID();
    stored.pendingConfigurations = queue.configurationsByID();
    // The thread's own unconfirmed change, kept apart from the changes above that travel with
    // single queued requests.
    stored.pendingConfiguration = thread.pendingConfiguration;
    stored.turns.reserve(thread.turns.size());
    for (const DelegationTurn &turn : thread.turns)
        stored.turns.append(StoredTurn::from(turn));
    stored.sessionID = thread.sessionID;
    stored.lastResponseID = thread.lastResponseID;
    stored.acceptedConfiguration = thread.acceptedConfiguration;
    stored.reportedConfiguration = thread.reportedConfiguration;
    stored.cachedConversation.reserve(thread.cachedConversation.size());
    for (const ConversationTurn<FileReference> &turn : thread.cachedConversation)
        stored.cachedConversation.append(StoredConversationTurn::from(turn));
    return stored;
}

// Restores the fields only. normalizeRestoredTools is not called here, so the links between turns
// and history, and repeated delegation tools, are still as they were saved.
DelegationThread StoredThread::makeThread() const
{
    DelegationThread thread;
    thread.id = id;
    thread.backendID = BackendID{backendID};
    thread.backendName = backendName;
    thread.chatID = chatID;
    // Runs the same pairing by position and id as fromJson did. The ids are complete after
    // fromJson, so no new ones are made up and the maps still match.
    thread.pending = PendingQueue::fromColumns(pendingRequests, pendingTurnIDs, pendingInstructions, pendingAttachments,
                                               pendingConfigurations);
    thread.turns.reserve(turns.size());
    for (const StoredTurn &turn : turns)
        thread.turns.append(turn.makeTurn());
    thread.sessionID = sessionID;
    thread.lastResponseID = lastResponseID;
    thread.pendingConfiguration = pendingConfiguration;
    thread.acceptedConfiguration = acceptedConfiguration;
    thread.reportedConfiguration = reportedConfiguration;
    thread.cachedConversation.reserve(cachedConversation.size());
    for (const StoredConversationTurn &turn : cachedConversation)
        thread.cachedConversation.append(turn.makeTurn());
    return thread;
}

QJsonObject StoredThread::toJson() const
{
    // The chat's id is stored under "conversationID"; fromJson looks for it there.
    return JsonWriter()
        .set(QStringLiteral("id"), id)
        .set(QStringLiteral("backendID"), backendID)
        .set(QStringLiteral("backendName"), backendName)
        .set(QStringLiteral("conversationID"), chatID)
        .set(QStringLiteral("pendingRequests"), pendingRequests)
        .set(QStringLiteral("pendingTurnIDs"), pendingTurnIDs)
        .set(QStringLiteral("pendingInstructions"), pendingInstructions)
        .set(QStringLiteral("pendingAttachments"), pendingAttachments)
        .set(QStringLiteral("pendingConfigurations"), pendingConfigurations)
        .set(QStringLiteral("pendingConfiguration"), pendingConfiguration)
        .set(QStringLiteral("turns"), turns)
        .setOptional(QStringLiteral("sessionID"), sessionID)
        .setOptional(QStringLiteral("lastResponseID"), lastResponseID)
        .set(QStringLiteral("acceptedConfiguration"), acceptedConfiguration)
        .set(QStringLiteral("reportedConfiguration"), reportedConfiguration)
        .set(QStringLiteral("cachedConversation"), cachedConversation)
        .object();
}

// Writes the threads as one JSON array, converting one history entry or turn at a time. The JSON
// tree of the whole list, which can be large in a long chat, is therefore never built at once.
void StoredThread::encodeFile(const QList<DelegationThread> &threads, const ByteSink &sink)
{
    // The steps below rely on "cachedConversation" sorting before "turns", as QJsonObject keeps
    // its keys in sorted order. A third streamed list would have to take its sorted place among
    // them.
    const QString turnsKey = QStringLiteral("turns");
    const QString conversationKey = QStringLiteral("cachedConversation");
    // Labels the position of a value for toJsonValue: the third history entry of the first thread
    // is "Index 0", "cachedConversation", "Index 2".
    const auto index = [](qsizetype i) { return QStringLiteral("Index %1").arg(i); };
    JsonStream stream(sink);
    stream.beginArray();
    for (qsizetype t = 0; t < threads.size(); ++t) {
        const DelegationThread &thread = threads.at(t);
        // Emptying the lists of a copy leaves the caller's thread whole, and Qt's implicit sharing
        // keeps the copy cheap. The conversion below then handles only the small members.
        DelegationThread head = thread;
        head.turns.clear();
        head.cachedConversation.clear();
        QJsonObject members = from(head).toJson();
        // Removes the empty arrays that the stripped copy produced; the real ones are streamed in
        // their places.
        members.remove(turnsKey);
        members.remove(conversationKey);
        // The members in the order a whole encoding has them: the bytes are the same.
        stream.beginObject(JsonStream::membersBefore(members, conversationKey));
        stream.beginMember(conversationKey);
        stream.beginArray();
        for (qsizetype i = 0; i < thread.cachedConversation.size(); ++i)
            stream.value(toJsonValue(StoredConversationTurn::from(thread.cachedConversation.at(i)),
                                     {index(t), conversationKey, index(i)}));
        stream.endArray();
        // The members that sort between the two lists, from "conversationID" to "sessionID".
        stream.members(JsonStream::membersAfter(JsonStream::membersBefore(members, turnsKey), conversationKey));
        stream.beginMember(turnsKey);
        stream.beginArray();
        for (qsizetype i = 0; i < thread.turns.size(); ++i)
            stream.value(toJsonValue(StoredTurn::from(thread.turns.at(i)), {index(t), turnsKey, index(i)}));
        stream.endArray();
        // No current key sorts after "turns". This step keeps one that does from being left out of
        // the file.
        stream.members(JsonStream::membersAfter(members, turnsKey));
        stream.endObject();
    }
    stream.endArray();
}

StoredThread StoredThread::fromJson(const JsonNode &node)
{
    const JsonObject object = node.object();
    StoredThread thread;
    // The one key of the thread itself that must be there: a thread cannot be identified without
    // its id, while the other members have a default or an older form.
    thread.id = object.required<QString>(QStringLiteral("id"));
    thread.backendID = readText(object, QStringLiteral("backendID"));
    thread.backendName = readText(object, QStringLiteral("backendName"), QStringLiteral("Bot"));
    thread.chatID = readText(object, QStringLiteral("conversationID"));

    QStringList requests;
    // The current key decides even when its list is empty; "queued" is the older name and is read
    // only in its absence.
    if (auto current = object.optional<QStringList>(QStringLiteral("pendingRequests")))
        requests = std::move(*current);
    else
        requests = valueOr<QStringList>(object, QStringLiteral("queued"), {});
    // The older form held just a model per request id. Each becomes a change that sets the model
    // and leaves the reasoning effort alone, and only when "pendingConfigurations" is absent.
    const auto pendingModels = valueOr<QMap<QString, QString>>(object, QStringLiteral("pendingModels"), {});
    QMap<QString, BackendSessionConfigurationChange> configurations;
    if (auto current = object.optional<QMap<QString, BackendSessionConfigurationChange>>(QStringLiteral("pendingConfigurations"))) {
        configurations = std::move(*current);
    } else {
        for (auto it = pendingModels.constBegin(); it != pendingModels.constEnd(); ++it)
            configurations.insert(it.key(), BackendSessionConfigurationChange{BackendOverrideChange::set(*it), std::nullopt});
    }
    // Evens out the columns before they are kept. With requests [a, b] and ids [X], the record
    // ends with ids [X, fresh], and map entries under unknown ids disappear. Settling the fresh
    // ids here means that makeThread finds one for each request.
    const PendingQueue queue = PendingQueue::fromColumns(
        requests, valueOr<QStringList>(object, QStringLiteral("pendingTurnIDs"), {}),
        valueOr<QMap<QString, QString>>(object, QStringLiteral("pendingInstructions"), {}),
        valueOr<QMap<QString, QList<FileReference>>>(object, QStringLiteral("pendingAttachments"), {}), configurations);
    // The queue holds one entry per request in the same order, so these texts line up with the ids
    // taken from it.
    thread.pendingRequests = requests;
    thread.pendingTurnIDs = queue.entryIDs();
    thread.pendingInstructions = queue.instructionsByID();
    thread.pendingAttachments = queue.attachmentsByID();
    thread.pendingConfigurations = queue.configurationsByID();

    thread.pendingConfiguration = valueOr<BackendSessionConfigurationChange>(object, QStringLiteral("pendingConfiguration"), {});
    thread.sessionID = object.optional<QString>(QStringLiteral("sessionID"));
    thread.lastResponseID = object.optional<QString>(QStringLiteral("lastResponseID"));
    thread.acceptedConfiguration = valueOr<BackendSessionConfigurationChange>(object, QStringLiteral("acceptedConfiguration"), {});
    if (auto reported = object.optional<BackendSessionConfiguration>(QStringLiteral("reportedConfiguration"))) {
        thread.reportedConfiguration = std::move(*reported);
    } else if (auto model = object.optional<QString>(QStringLiteral("currentModelID"))) {
        // The older key knew only the model; the rest of the reported configuration keeps its
        // defaults.
        thread.reportedConfiguration.model = BackendConfiguredValue::known(*model);
    }

    // A present history wins even when empty. Only without one are the older messages grouped into
    // turns.
    if (auto cached = object.optional<QList<StoredConversationTurn>>(QStringLiteral("cachedConversation")))
        thread.cachedConversation = std::move(*cached);
    else
        thread.cachedConversation = legacyConversation(valueOr<QList<StoredMessage>>(object, QStringLiteral("cachedMessages"), {}));

    // Unlike the lists above, an empty "turns" is treated like a missing one, because a thread
    // must have a current turn.
    thread.turns = valueOr<QList<StoredTurn>>(object, QStringLiteral("turns"), {});
    if (thread.turns.isEmpty()) {
        // The older layout kept the current turn apart from the earlier ones. It goes last, so
        // previous turns [t1, t2] and current t3 give [t1, t2, t3], with t3 as the current one.
        thread.turns = valueOr<QList<StoredTurn>>(object, QStringLiteral("previousTurns"), {});
        if (auto current = object.optional<StoredTurn>(QStringLiteral("currentTurn")))
            thread.turns.append(std::move(*current));
        else
            thread.turns.append(flatTurn(object));
    }
    // The turns are not empty at this point: if nothing else was stored, flatTurn has supplied
    // one, at the least a completed turn with an empty request.
    return thread;
}

} // namespace nemba
