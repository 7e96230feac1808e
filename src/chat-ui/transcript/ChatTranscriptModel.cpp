#include "ChatTranscriptModel.h"

#include "ChatTranscriptSession.h"

#include <QHash>

#include <algorithm>

namespace nemba {

namespace {

// A long chat's rows made as its view arrives: the newest shown first, then
// this many more a frame while the view has room (each a row's views made in
// that frame).
constexpr qsizetype kFirstRows = 4;
constexpr qsizetype kRowsPerFrame = 3;

QString originName(const MessageOrigin &origin)
{
    switch (origin.kind()) {
    case MessageOrigin::Kind::user:
        return QStringLiteral("user");
    case MessageOrigin::Kind::manager:
        return QStringLiteral("manager");
    case MessageOrigin::Kind::backend:
        return QStringLiteral("backend");
    case MessageOrigin::Kind::system:
        return QStringLiteral("system");
    }
    return {};
}

QVariantList attachmentList(const QList<FileReference> &attachments)
{
    QVariantList list;
    for (const FileReference &attachment : attachments) {
        list.append(QVariantMap{{QStringLiteral("id"), attachment.id},
                                {QStringLiteral("name"), attachment.name.value_or(attachment.id)},
                                {QStringLiteral("isImage"), attachment.isImage()},
                                {QStringLiteral("reference"), attachment.toJson().toVariantMap()}});
    }
    return list;
}

} // namespace

ChatTranscriptModel::ChatTranscriptModel(QObject *parent)
    : KeyedListModel(parent)
{
}

int ChatTranscriptModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_elements.size());
}

QHash<int, QByteArray> ChatTranscriptModel::roleNames() const
{
    return {
        {KindRole, "kind"},
        {ElementIdRole, "elementId"},
        {GapRole, "gap"},
        {DateRole, "date"},
        {MessageIdRole, "messageId"},
        {OriginRole, "origin"},
        {ContentRole, "content"},
        {IsStreamingRole, "isStreaming"},
        {WasInterruptedRole, "wasInterrupted"},
        {IsLatestRole, "isLatest"},
        {ShowsTypingIndicatorRole, "showsTypingIndicator"},
        {AttachmentsRole, "attachments"},
        {HasExchangeRole, "hasExchange"},
        {DeliveryRole, "delivery"},
    };
}

QVariant ChatTranscriptModel::data(const QModelIndex &index, int role) const
{
    Q_ASSERT(checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid));
    const Element &element = m_elements.at(index.row());
    const MessageRow &row = rowOf(element);
    switch (role) {
    case KindRole:
        return element.isRow() ? QStringLiteral("row") : QStringLiteral("header");
    case ElementIdRole:
        return (element.isRow() ? QStringLiteral("row:") : QStringLiteral("header:")) + element.id.rowID;
    case GapRole:
        return int(element.gapBefore);
    case DateRole:
        // A header shows the date of the row it heads.
        return row.message.createdAt;
    default:
        break;
    }
    if (!element.isRow())
        return {};
    const ChatMessage &message = row.message;
    switch (role) {
    case MessageIdRole:
        return message.id;
    case OriginRole:
        return originName(message.origin);
    case ContentRole:
        return message.content;
    case IsStreamingRole:
        return message.isStreaming;
    case WasInterruptedRole:
        return message.wasInterrupted;
    case IsLatestRole:
        return row.isLatest;
    case ShowsTypingIndicatorRole:
        return message.delegationIDs.isEmpty();
    case AttachmentsRole:
        return attachmentList(message.attachments);
    case HasExchangeRole:
        return row.exchange.has_value();
    case DeliveryRole: {
        const AttachmentSendState state = transcriptRows::delivery(message, m_progress);
        QVariantMap progress;
        for (auto entry = state.progress.cbegin(); entry != state.progress.cend(); ++entry)
            progress.insert(entry.key(), entry.value());
        return QVariantMap{{QStringLiteral("isSending"), state.isSending}, {QStringLiteral("progress"), progress}};
    }
    default:
        return {};
    }
}

void ChatTranscriptModel::setRows(QList<MessageRow> rows)
{
    m_pendingRows = std::move(rows);
    scheduleApply();
}

void ChatTranscriptModel::setRowsProvider(RowsProvider provider)
{
    m_provider = std::move(provider);
    // Rows made from another source: the provider's next rows start afresh.
    m_preparedRows.reset();
    invalidate();
}

void ChatTranscriptModel::invalidate()
{
    m_invalidated = true;
    scheduleApply();
}

void ChatTranscriptModel::setWindow(QQuickWindow *window)
{
    if (!m_nextFrame.setWindow(window))
        return;
    Q_EMIT windowChanged();
    // Rows that waited for the view are made as it arrives, in time for its first frame.
    if (m_waitsForWindow && window)
        applyPending();
    else
        scheduleApply();
}

void ChatTranscriptModel::setSession(ChatTranscriptSession *session)
{
    if (m_session == session)
        return;
    m_session = session;
    Q_EMIT sessionChanged();
}

void ChatTranscriptModel::setAttachmentProgress(const QMap<QString, double> &progress)
{
    if (progress == m_progress)
        return;
    m_progress = progress;
    // Only messages on their way show progress.
    for (qsizetype i = 0; i < m_elements.size(); ++i) {
        if (m_elements[i].isRow() && rowOf(m_elements[i]).message.isSending)
            Q_EMIT dataChanged(index(int(i)), index(int(i)), {DeliveryRole});
    }
}

void ChatTranscriptModel::retry(const QString &messageID)
{
    if (m_retry)
        m_retry(messageID);
}

const MessageRow *ChatTranscriptModel::rowAt(qsizetype element) const
{
    if (element < 0 || element >= m_elements.size() || !m_elements.at(element).isRow())
        return nullptr;
    return &rowOf(m_elements.at(element));
}

int ChatTranscriptModel::indexOfMessage(const QString &messageID) const
{
    for (qsizetype i = m_elements.size() - 1; i >= 0; --i) {
        if (m_elements[i].isRow() && m_elements[i].id.rowID == messageID)
            return int(i);
    }
    return -1;
}

void ChatTranscriptModel::setWaitsForWindow(bool waits)
{
    m_waitsForWindow = waits;
    scheduleApply();
}

void ChatTranscriptModel::scheduleApply()
{
    if ((!m_pendingRows && !m_invalidated && !m_preparedRows && !m_hiddenRows)
        || (m_waitsForWindow && !m_nextFrame.window()))
        return;
    m_nextFrame.request();
}

void ChatTranscriptModel::prepareRows()
{
    if (!m_invalidated || !m_provider || m_preparedRows || !m_waitsForWindow || m_nextFrame.window())
        return;
    m_invalidated = false;
    m_preparedRows = m_provider();
}

void ChatTranscriptModel::applyPending()
{
    // The provider's later rows change the prepared ones: those go first.
    std::optional<RowsUpdate> prepared = std::exchange(m_preparedRows, std::nullopt);
    if (prepared)
        apply(std::move(*prepared));
    std::optional<RowsUpdate> rows = std::exchange(m_pendingRows, std::nullopt);
    if (std::exchange(m_invalidated, false) && m_provider)
        rows = m_provider();
    if (rows)
        apply(std::move(*rows));
    else if (!prepared && m_hiddenRows > 0)
        revealRows();
    if (m_hiddenRows > 0)
        m_nextFrame.request();
}

void ChatTranscriptModel::setHiddenRows(qsizetype hidden)
{
    const bool was = m_hiddenRows > 0;
    m_hiddenRows = hidden;
    if (was != (hidden > 0))
        Q_EMIT revealingChanged();
}

void ChatTranscriptModel::revealRows()
{
    // With the view still short of rows a few more; otherwise (and with no
    // view to fill, or no frames to spread them over) all that are left: rows
    // put above a full view are made only as they scroll in.
    const QQuickWindow *window = m_nextFrame.window();
    const bool stepwise = window && window->isVisible() && m_session && m_session->view() && !m_session->viewIsFull();
    const qsizetype from = stepwise ? std::max<qsizetype>(0, m_hiddenRows - kRowsPerFrame) : 0;
    QList<Element> head;
    // The shown rows' elements continue those before them: they stay as they are.
    visitTranscriptElements(m_rows, from, [&](ChatTranscriptElementID::Kind kind, qsizetype row, ChatTranscriptGap gap) {
        if (row < m_hiddenRows)
            head.append({{kind, m_rows.at(row).id()}, row, gap, m_generation});
    });
    if (!head.isEmpty()) {
        beginInsertRows({}, 0, int(head.size() - 1));
        head.append(std::move(m_elements));
        m_elements = std::move(head);
        endInsertRows();
    }
    setHiddenRows(from);
}

qsizetype ChatTranscriptModel::firstElementOfRow(qsizetype row, qsizetype rowCount) const
{
    // Each row has one element, after its header if it has one: count back from the end.
    qsizetype element = m_elements.size();
    for (qsizetype rowsLeft = rowCount - row; rowsLeft > 0 && element > 0;) {
        --element;
        if (m_elements.at(element).isRow())
            --rowsLeft;
    }
    if (element > 0 && row < rowCount && !m_elements.at(element - 1).isRow())
        --element;
    return element;
}

void ChatTranscriptModel::apply(RowsUpdate update)
{
    // Rows before `from` stay in place, neither copied nor compared: a long
    // chat's send or streamed reply costs what its end holds. Of the rest,
    // rows equal at the start (equal rows share their data, so each
    // comparison stops early) keep their elements untouched; only what
    // follows is built and diffed. Elements name their rows by index: those
    // kept at the start hold the same index in both lists.
    Q_ASSERT(update.from >= 0 && update.from <= m_rows.size());
    const qsizetype from = std::clamp<qsizetype>(update.from, 0, m_rows.size());
    const qsizetype oldCount = m_rows.size();
    QList<MessageRow> old;
    if (from == 0) {
        old = std::exchange(m_rows, std::move(update.rows));
    } else {
        old = QList<MessageRow>(m_rows.cbegin() + from, m_rows.cend());
        m_rows.resize(from);
        m_rows.append(std::move(update.rows));
    }
    qsizetype same = from;
    const qsizetype shared = std::min(oldCount, m_rows.size());
    while (same < shared && old.at(same - from) == m_rows.at(same))
        ++same;
    const qsizetype firstElement = firstElementOfRow(same, oldCount);
    // Rows not yet shown from the first that changed on are shown now. A
    // long chat's first rows, made for a view that has just arrived, show
    // their end first (see isRevealing).
    qsizetype hidden = std::min(m_hiddenRows, same);
    const QQuickWindow *window = m_nextFrame.window();
    if (m_elements.isEmpty() && m_waitsForWindow && window && window->isVisible())
        hidden = std::max<qsizetype>(0, m_rows.size() - kFirstRows);
    // Until the diff is done, elements of an earlier generation from `from`
    // on index `old` (those before `firstElement` hold the same rows in both lists).
    ++m_generation;
    m_previousRows = &old;
    m_previousFrom = from;
    QList<Element> next;
    const qsizetype shownFrom = std::max(same, hidden);
    const qsizetype added = m_rows.size() - shownFrom;
    next.reserve(added + added / 4);
    visitTranscriptElements(m_rows, shownFrom, [&](ChatTranscriptElementID::Kind kind, qsizetype row, ChatTranscriptGap gap) {
        next.append({{kind, m_rows.at(row).id()}, row, gap, m_generation});
    });
    const auto unchanged = [&](const Element &before, const Element &after) {
        if (before.gapBefore != after.gapBefore)
            return false;
        const MessageRow &was = rowOf(before);
        const MessageRow &is = rowOf(after);
        return before.isRow() ? was == is : was.message.createdAt == is.message.createdAt;
    };
    // The cards read a row's exchange through rowAt(); no role shows it.
    const auto exchangeChanged = [&](const Element &before, const Element &after) {
        return before.isRow() && !(rowOf(before).exchange == rowOf(after).exchange) ? QList<int>{ExchangeRole}
                                                                                  : QList<int>{};
    };
    applyKeyedRows(m_elements, std::move(next), [](const Element &element) { return element.id; }, firstElement,
                   unchanged, exchangeChanged);
    m_previousRows = nullptr;
    m_previousFrom = 0;
    setHiddenRows(hidden);
    if (oldCount != m_rows.size())
        Q_EMIT countChanged();
    if (m_session) {
        if (from == 0) {
            m_session->rowsChanged(old, m_rows, same);
        } else {
            const QList<MessageRow> after(m_rows.cbegin() + from, m_rows.cend());
            m_session->rowsChanged(old, after, same - from, from);
        }
    }
    Q_EMIT rowsApplied();
}

QList<ChatTranscriptElement<MessageRow>> ChatTranscriptModel::elements() const
{
    QList<ChatTranscriptElement<MessageRow>> elements;
    elements.reserve(m_elements.size());
    for (const Element &element : m_elements) {
        const MessageRow &row = rowOf(element);
        if (element.isRow())
            elements.append({element.id, row, element.gapBefore});
        else
            elements.append({element.id, row.message.createdAt, element.gapBefore});
    }
    return elements;
}

} // namespace nemba

