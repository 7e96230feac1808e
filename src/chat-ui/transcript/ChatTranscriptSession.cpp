#include "ChatTranscriptSession.h"

#include "ChatMarkdownCache.h"
#include "ChatMarkdownState.h"

#include <QJSEngine>
#include <QStringTokenizer>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace nemba {

namespace {

// What a blank line of a text adds to its guessed height, in lines, and
// what a list item adds to its own (the room between items).
constexpr double kBlankLineShare = 0.5;
constexpr double kListItemShare = 0.5;

// Whether a line starts a list item: a bullet, or a number and its dot or
// parenthesis, then a space.
bool startsListItem(QStringView line)
{
    const QStringView bare = line.trimmed();
    qsizetype digits = 0;
    while (digits < bare.size() && digits < 9 && bare[digits].isDigit())
        ++digits;
    const qsizetype marker = digits > 0 ? digits + 1 : 1;
    if (bare.size() <= marker || bare[marker] != u' ')
        return false;
    const QChar mark = bare[marker - 1];
    return digits > 0 ? mark == u'.' || mark == u')' : mark == u'-' || mark == u'*' || mark == u'+';
}

} // namespace

struct ChatTranscriptSession::MarkdownEntry
{
    QString messageID;
    std::unique_ptr<ChatMarkdownState, void (*)(ChatMarkdownState *)> state{nullptr, [](ChatMarkdownState *state) {
                                                                                 // A view may still be bound to it.
                                                                                 if (state)
                                                                                     state->deleteLater();
                                                                             }};
    int views = 0;
    // Its place among the hidden parts that keep a document; 0 when not there.
    quint64 hiddenSince = 0;
};

// A ListView (any Flickable) read and moved through its properties.
class ChatTranscriptSession::ViewSurface : public ScrollSurface
{
public:
    explicit ViewSurface(QQuickItem *view)
        : m_view(view)
    {
    }

    [[nodiscard]] double value(const char *name) const { return m_view ? m_view->property(name).toDouble() : 0; }
    [[nodiscard]] bool flag(const char *name) const { return m_view && m_view->property(name).toBool(); }

    [[nodiscard]] double offset() const override { return value("contentY"); }
    // Once the last row is made the content ends where that row does. The
    // list's height is otherwise an estimate from the rows it has made, which
    // changes as rows above the view are made and dropped: following it moves
    // the list, which makes and drops rows there again, frame after frame.
    [[nodiscard]] double endOffset() const override
    {
        const double start = value("originY") - value("topMargin");
        const QQuickItem *last = lastItem();
        const double contentEnd = last ? last->y() + last->height() : value("originY") + value("contentHeight");
        return std::max(start, contentEnd + value("bottomMargin") - value("height"));
    }
    [[nodiscard]] bool knowsEnd() const override { return lastItem() != nullptr; }
    [[nodiscard]] QQuickItem *lastItem() const
    {
        const int count = m_view ? m_view->property("count").toInt() : 0;
        return count > 0 ? itemAt(count - 1) : nullptr;
    }
    [[nodiscard]] QQuickItem *itemAt(int index) const
    {
        QQuickItem *item = nullptr;
        if (m_view && m_view->metaObject()->indexOfMethod("itemAtIndex(int)") >= 0)
            QMetaObject::invokeMethod(m_view, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(int, index));
        return item;
    }
    void setOffset(double offset) override
    {
        if (m_view)
            m_view->setProperty("contentY", offset);
    }
    // A ListView's height beyond the rows it made is an estimate, and an
    // offset at its estimated end lands among rows of guessed places: each
    // frame then makes another set of rows there and guesses again. Until the
    // last row is made the list moves down to it from the rows it made, or,
    // with none made near the end, lays itself out back from that row.
    void moveToEnd() override
    {
        // Laying out moves the content, which asks for the end again.
        if (!m_view || m_positioning)
            return;
        const int count = m_view->property("count").toInt();
        if (count > 0 && !lastItem()) {
            m_positioning = true;
            // Laying out from the last row drops every row made and makes them
            // again (a sent message's long reply above it with them); moving
            // down makes the new rows in place and keeps the others.
            if (!stepToEnd(count) && m_view->metaObject()->indexOfMethod("positionViewAtEnd()") >= 0)
                QMetaObject::invokeMethod(m_view, "positionViewAtEnd");
            m_positioning = false;
        }
        // The list puts its last row at the bottom edge; the end is below the margin.
        setOffset(endOffset());
    }

private:
    // Brings the bottom of the last row made near the end to the view's
    // bottom edge, again while that makes more rows, until the last row is
    // made; false when no row near the end is made or the rows stop coming.
    bool stepToEnd(int count)
    {
        constexpr int kRowsNearEnd = 8;
        constexpr int kSteps = 8;
        int made = -1;
        for (int step = 0; step < kSteps; ++step) {
            int found = -1;
            QQuickItem *item = nullptr;
            for (int index = count - 1; index >= std::max(made + 1, count - kRowsNearEnd) && !item; --index) {
                item = itemAt(index);
                found = item ? index : -1;
            }
            if (found == count - 1)
                return true;
            if (found < 0)
                return false;
            made = found;
            setOffset(std::max(offset(), item->y() + item->height() - value("height")));
        }
        return lastItem() != nullptr;
    }

    QPointer<QQuickItem> m_view;
    bool m_positioning = false;
};

// Keeps the reader's row once the list has laid itself out: polished in the
// same pass as the list, after it, so the correction lands before the frame
// is drawn without moving the list while it is placing its rows.
class ChatTranscriptSession::AnchorKeeper : public QQuickItem
{
public:
    AnchorKeeper(QQuickItem *view, ChatTranscriptSession &session)
        : QQuickItem(view)
        , m_session(session)
    {
        setFlag(ItemHasContents, false);
        setVisible(false);
    }

protected:
    void updatePolish() override { m_session.keepAnchor(); }

private:
    ChatTranscriptSession &m_session;
};

ChatTranscriptSession::ChatTranscriptSession(QObject *parent)
    : QObject(parent)
    , m_clock(&Clock::system())
{
}

ChatTranscriptSession::~ChatTranscriptSession()
{
    delete m_keeper;
    m_clock->cancel(m_animationTimer);
    m_clock->cancel(m_settleTimer);
}

QString ChatTranscriptSession::headerLabel(const QDateTime &date) const
{
    return ChatDateHeader::label(date, m_now(), m_zone);
}

QString ChatTranscriptSession::jumpButtonText(qint64 unseen)
{
    if (unseen == 0)
        return QStringLiteral("Jump to latest");
    if (unseen == 1)
        return QStringLiteral("1 new message");
    return QString::number(unseen) + QStringLiteral(" new messages");
}

void ChatTranscriptSession::setState(const ChatScrollState &state)
{
    if (state == m_state)
        return;
    m_state = state;
    Q_EMIT scrollStateChanged();
}

void ChatTranscriptSession::takeReading(const ChatScrollReading &reading)
{
    if (m_hasReading && reading == m_reading)
        return;
    const ChatScrollReading old = m_reading;
    const bool hadReading = std::exchange(m_hasReading, true);
    m_reading = reading;
    if (!m_state.followsLatest || m_preservesDisclosureLayout)
        return;
    if (isUserDriven(m_phase)) {
        if (reading.minY < old.minY && !reading.isAtEnd) {
            ChatScrollState state = m_state;
            state.detach();
            setState(state);
        }
        return;
    }
    const bool resized = !hadReading || old.containerSize != reading.containerSize || old.insets != reading.insets;
    if (resized && !m_animating)
        scrollToLatest(false);
}

void ChatTranscriptSession::setPhase(ChatScrollPhase phase)
{
    const ChatScrollPhase old = std::exchange(m_phase, phase);
    if (old == phase)
        return;
    // The reader took over: our move gives way.
    if (isUserDriven(phase) && m_animating) {
        m_clock->cancel(std::exchange(m_animationTimer, TimerId{}));
        setAnimating(false);
    }
    if (phase != ChatScrollPhase::idle || !isUserDriven(old))
        return;
    if (m_reading.isAtEnd) {
        setState(ChatScrollState::following());
    } else {
        ChatScrollState state = m_state;
        state.detach();
        setState(state);
    }
}

void ChatTranscriptSession::scrollToLatest(bool animated)
{
    setState(ChatScrollState::following());
    if (m_animating)
        return;
    ScrollSurface *surface = m_viewSurface ? m_viewSurface.get() : m_surface;
    if (!surface)
        return;
    const double distance = surface->endOffset() - surface->offset();
    if (!animated || m_reduceMotion || std::abs(distance) < 0.5) {
        surface->moveToEnd();
        return;
    }
    m_animationStart = m_clock->now();
    m_animationDistance = distance;
    setAnimating(true);
    m_animationTimer = m_clock->schedule(m_clock->now() + kFrame, [this] { animationStep(); });
}

void ChatTranscriptSession::animationStep()
{
    m_animationTimer = {};
    ScrollSurface *surface = m_viewSurface ? m_viewSurface.get() : m_surface;
    if (!surface) {
        setAnimating(false);
        return;
    }
    // A critically damped spring: what is left of the distance after t seconds,
    // aimed at the end as it is now (a growing reply moves it).
    const double omega = 2 * std::numbers::pi / kResponse;
    const double t = std::chrono::duration<double>(m_clock->now() - m_animationStart).count();
    const double remaining = m_animationDistance * (1 + omega * t) * std::exp(-omega * t);
    // Gliding towards a guessed end moves the list among rows of guessed
    // places, which it makes and drops again each frame: go there at once.
    if (std::abs(remaining) < 0.5 || !surface->knowsEnd()) {
        surface->moveToEnd();
        setAnimating(false);
        return;
    }
    surface->setOffset(surface->endOffset() - remaining);
    m_animationTimer = m_clock->schedule(m_clock->now() + kFrame, [this] { animationStep(); });
}

void ChatTranscriptSession::setAnimating(bool animating)
{
    if (m_animating == animating)
        return;
    m_animating = animating;
    Q_EMIT animatingChanged();
    if (m_view)
        viewPhaseChanged();
}

void ChatTranscriptSession::disclosureChanged()
{
    ++m_disclosureChange;
    if (!m_preservesDisclosureLayout) {
        m_preservesDisclosureLayout = true;
        Q_EMIT preservesDisclosureLayoutChanged();
    }
    ChatScrollState state = m_state;
    if (state.followsLatest)
        state.disclosureSuspendedFollowing = true;
    state.followsLatest = false;
    setState(state);
    m_clock->cancel(m_settleTimer);
    m_settleTimer = m_clock->schedule(m_clock->now() + kSettleDelay, [this] { settle(); });
}

void ChatTranscriptSession::layOutMadeRow(QQuickItem *row) const
{
    if (!row)
        return;
    // Inner columns first: an outer one lays out from their heights.
    const QList<QQuickItem *> children = row->childItems();
    for (QQuickItem *child : children)
        layOutMadeRow(child);
    row->ensurePolished();
}

double ChatTranscriptSession::estimatedTextHeight(const QString &text, double width, double fontSize)
{
    if (text.isEmpty() || width <= 0 || fontSize <= 0)
        return 0;
    // About half an em a character and a line and a half a line, summed over
    // the text's lines: a line in a code fence does not wrap (its block
    // scrolls sideways), and a blank one stands for the room between blocks.
    const auto perLine = qsizetype(std::max(1.0, std::floor(width / (0.5 * fontSize))));
    double lines = 0;
    QChar fence;
    for (const QStringView line : QStringTokenizer(text, u'\n')) {
        qsizetype indent = 0;
        while (indent < 3 && indent < line.size() && line[indent] == u' ')
            ++indent;
        const QStringView bare = line.sliced(indent);
        const bool fenceLine = bare.startsWith(u"```") || bare.startsWith(u"~~~");
        if (fenceLine && (fence.isNull() || bare.front() == fence))
            fence = fence.isNull() ? bare.front() : QChar();
        if (fenceLine || !fence.isNull())
            lines += 1;
        else if (!bare.trimmed().isEmpty())
            lines += double((line.size() + perLine - 1) / perLine) + (startsListItem(bare) ? kListItemShare : 0);
        else
            lines += kBlankLineShare;
    }
    return lines * 1.5 * fontSize;
}

void ChatTranscriptSession::settle()
{
    m_settleTimer = {};
    m_preservesDisclosureLayout = false;
    Q_EMIT preservesDisclosureLayoutChanged();
    if (m_state.disclosureSuspendedFollowing && m_reading.isAtEnd)
        setState(ChatScrollState::following());
}

void ChatTranscriptSession::setThreadID(const QString &threadID)
{
    if (threadID == m_threadID)
        return;
    m_threadID = threadID;
    reset();
    Q_EMIT threadIDChanged();
}

void ChatTranscriptSession::reset()
{
    m_clock->cancel(std::exchange(m_animationTimer, TimerId{}));
    m_clock->cancel(std::exchange(m_settleTimer, TimerId{}));
    setAnimating(false);
    m_disclosureChange = 0;
    if (std::exchange(m_preservesDisclosureLayout, false))
        Q_EMIT preservesDisclosureLayoutChanged();
    setState(ChatScrollState::following());
    m_hasReading = false;
    clearMarkdownStates();
    if (m_viewSurface)
        m_viewSurface->moveToEnd();
}

void ChatTranscriptSession::setScrollBarPressed(bool pressed)
{
    if (m_scrollBarPressed == pressed)
        return;
    m_scrollBarPressed = pressed;
    Q_EMIT phaseChanged();
    viewPhaseChanged();
}

void ChatTranscriptSession::setWheelMoving(bool moving)
{
    if (m_wheelMoving == moving)
        return;
    m_wheelMoving = moving;
    Q_EMIT phaseChanged();
    viewPhaseChanged();
}

void ChatTranscriptSession::setReduceMotion(bool reduceMotion)
{
    if (m_reduceMotion == reduceMotion)
        return;
    m_reduceMotion = reduceMotion;
    Q_EMIT reduceMotionChanged();
}

void ChatTranscriptSession::setScrollToLatestTrigger(int trigger)
{
    if (m_trigger == trigger)
        return;
    m_trigger = trigger;
    Q_EMIT scrollToLatestTriggerChanged();
    if (!m_state.followsLatest)
        scrollToLatest(false);
}

// --- The view ---

void ChatTranscriptSession::setView(QQuickItem *view)
{
    if (m_view == view)
        return;
    if (m_view)
        disconnect(m_view, nullptr, this, nullptr);
    delete m_keeper;
    m_anchorPending = false;
    m_view = view;
    m_viewSurface = view ? std::make_unique<ViewSurface>(view) : nullptr;
    // A child of the view, so it goes with it.
    m_keeper = view ? new AnchorKeeper(view, *this) : nullptr;
    if (view) {
        for (const char *signal : {SIGNAL(contentHeightChanged()), SIGNAL(originYChanged())})
            connect(view, signal, this, SLOT(viewContentChanged()));
        for (const char *signal : {SIGNAL(contentYChanged()), SIGNAL(heightChanged()), SIGNAL(widthChanged()),
                                   SIGNAL(topMarginChanged()), SIGNAL(bottomMarginChanged()),
                                   SIGNAL(leftMarginChanged()), SIGNAL(rightMarginChanged())}) {
            connect(view, signal, this, SLOT(viewGeometryChanged()));
        }
        for (const char *signal : {SIGNAL(draggingChanged()), SIGNAL(flickingChanged()), SIGNAL(movingChanged())})
            connect(view, signal, this, SLOT(viewPhaseChanged()));
        viewContentChanged();
    }
    Q_EMIT viewChanged();
}

bool ChatTranscriptSession::viewIsFull() const
{
    return m_viewSurface
        && m_viewSurface->value("contentHeight") + m_viewSurface->value("bottomMargin") >= m_viewSurface->value("height");
}

ChatScrollPhase ChatTranscriptSession::viewPhase() const
{
    if (m_scrollBarPressed || m_wheelMoving || m_viewSurface->flag("dragging"))
        return ChatScrollPhase::interacting;
    // A touchpad's scroll (Qt's own wheel handling) flicks: the reader's deceleration.
    if (m_viewSurface->flag("flicking") || m_viewSurface->flag("moving"))
        return ChatScrollPhase::decelerating;
    return m_animating ? ChatScrollPhase::animating : ChatScrollPhase::idle;
}

void ChatTranscriptSession::viewPhaseChanged()
{
    if (m_viewSurface)
        setPhase(viewPhase());
}

void ChatTranscriptSession::viewContentChanged()
{
    if (!m_viewSurface || m_correcting)
        return;
    // The bottom anchor: while following, content that grows or shrinks keeps
    // the end in view, corrected before the frame is drawn. Otherwise the list
    // keeps the rows the reader sees where they are.
    if (m_state.followsLatest && !m_preservesDisclosureLayout && !isUserDriven(m_phase) && !m_animating) {
        m_correcting = true;
        m_viewSurface->moveToEnd();
        m_correcting = false;
    }
    readView();
}

QQuickItem *ChatTranscriptSession::viewItemAt(double contentY) const
{
    QQuickItem *item = nullptr;
    QMetaObject::invokeMethod(m_view, "itemAt", Q_RETURN_ARG(QQuickItem *, item), Q_ARG(qreal, m_view->width() / 2),
                              Q_ARG(qreal, contentY));
    return item;
}

void ChatTranscriptSession::updateAnchor()
{
    const double contentY = m_viewSurface->offset();
    QQuickItem *item = viewItemAt(contentY + 1);
    // A row cut by the top edge may grow or shrink above it (its document
    // arriving): the reader's place is the first row whose top they see.
    if (item && item->y() < contentY) {
        QQuickItem *next = viewItemAt(item->y() + item->height() + 1);
        if (next && next != item && next->y() < contentY + m_view->height())
            item = next;
    }
    if (item != m_anchorItem) {
        if (m_anchorItem)
            disconnect(m_anchorItem, &QQuickItem::yChanged, this, &ChatTranscriptSession::anchorMoved);
        m_anchorItem = item;
        if (item)
            connect(item, &QQuickItem::yChanged, this, &ChatTranscriptSession::anchorMoved);
    }
    if (item)
        m_anchorOffset = item->y() - contentY;
}

void ChatTranscriptSession::anchorMoved()
{
    if (!m_viewSurface || !m_anchorItem || m_correcting)
        return;
    // The list is placing its rows one by one: moving it now would make it
    // add and drop rows in the middle of that. Read the move once it is done.
    m_anchorPending = true;
    if (m_keeper && m_keeper->window())
        m_keeper->polish();
    else
        keepAnchor();
}

void ChatTranscriptSession::keepAnchor()
{
    if (!std::exchange(m_anchorPending, false) || !m_viewSurface)
        return;
    // Rows above the reader grew or shrank (a reply's document arrived, rows
    // came or went): move with them, before the frame is drawn. While
    // following the end is kept instead, and a disclosure keeps the offset.
    const bool keepsRow = !m_state.followsLatest && !m_preservesDisclosureLayout && !isUserDriven(m_phase)
        && !m_animating;
    const double contentY = m_viewSurface->offset();
    const double drift = m_anchorItem ? (m_anchorItem->y() - contentY) - m_anchorOffset : 0;
    if (keepsRow && std::abs(drift) > 0.01) {
        m_correcting = true;
        m_viewSurface->setOffset(contentY + drift);
        m_correcting = false;
        readView();
    }
    updateAnchor();
}

void ChatTranscriptSession::viewGeometryChanged()
{
    if (m_viewSurface && !m_correcting)
        readView();
}

void ChatTranscriptSession::readView()
{
    const ViewSurface &view = *m_viewSurface;
    const double contentY = view.offset();
    ChatScrollReading reading;
    reading.minY = contentY - view.value("originY");
    reading.isAtEnd = view.endOffset() - contentY <= kEndTolerance;
    reading.containerSize = QSizeF(view.value("width"), view.value("height"));
    reading.insets = QMarginsF(view.value("leftMargin"), view.value("topMargin"), view.value("rightMargin"),
                               view.value("bottomMargin"));
    takeReading(reading);
    // A move of the reader's row waiting to be kept is measured from the old place.
    if (!m_correcting && !m_anchorPending)
        updateAnchor();
}

// --- Markdown state of the rows' parts ---

ChatMarkdownCache *ChatTranscriptSession::markdownCache() const
{
    return m_cache;
}

void ChatTranscriptSession::setMarkdownCache(ChatMarkdownCache *cache)
{
    if (m_cache == cache)
        return;
    m_cache = cache;
    clearMarkdownStates();
    Q_EMIT markdownCacheChanged();
}

QObject *ChatTranscriptSession::markdownCacheObject() const
{
    return m_cache;
}

void ChatTranscriptSession::setMarkdownCacheObject(QObject *cache)
{
    setMarkdownCache(qobject_cast<ChatMarkdownCache *>(cache));
}

QString ChatTranscriptSession::markdownKey(const QString &messageID, int partID)
{
    return messageID + QLatin1Char('#') + QString::number(partID);
}

ChatMarkdownState *ChatTranscriptSession::markdownState(const QString &messageID, int partID)
{
    std::shared_ptr<MarkdownEntry> &entry = m_markdown[markdownKey(messageID, partID)];
    if (!entry) {
        entry = std::make_shared<MarkdownEntry>();
        entry->messageID = messageID;
        entry->state.reset(new ChatMarkdownState(m_cache));
        QJSEngine::setObjectOwnership(entry->state.get(), QJSEngine::CppOwnership);
        // A hidden part can find its document in the cache later: it counts from then on.
        connect(entry->state.get(), &ChatMarkdownState::documentChanged, this,
                [this, weak = std::weak_ptr<MarkdownEntry>(entry)] {
                    const std::shared_ptr<MarkdownEntry> found = weak.lock();
                    if (found && found->views == 0 && found->hiddenSince == 0
                        && found->state->hasRetainedDocument()) {
                        keepHidden(*found);
                        trimKeptDocuments();
                    }
                });
    }
    return entry->state.get();
}

void ChatTranscriptSession::markdownViewShown(const QString &messageID, int partID, bool shown)
{
    const auto found = m_markdown.constFind(markdownKey(messageID, partID));
    if (found == m_markdown.cend())
        return;
    MarkdownEntry &entry = **found;
    const bool wasShown = entry.views > 0;
    entry.views = std::max(0, entry.views + (shown ? 1 : -1));
    if (!wasShown && entry.views > 0) {
        ++m_shownParts;
        forgetHidden(entry);
    } else if (wasShown && entry.views == 0) {
        --m_shownParts;
        // Every reply of a long stay in one chat would otherwise keep its
        // stream and the document it parsed for as long as the chat is open.
        entry.state->releaseStream();
        if (entry.state->hasRetainedDocument())
            keepHidden(entry);
    }
    trimKeptDocuments();
}

void ChatTranscriptSession::keepHidden(MarkdownEntry &entry)
{
    forgetHidden(entry);
    entry.hiddenSince = ++m_markdownUse;
    m_hiddenKept.emplace(entry.hiddenSince, &entry);
}

void ChatTranscriptSession::forgetHidden(MarkdownEntry &entry)
{
    if (entry.hiddenSince != 0)
        m_hiddenKept.erase(std::exchange(entry.hiddenSince, 0));
}

void ChatTranscriptSession::trimKeptDocuments()
{
    // Parts long out of view go first; they come back from the cache or a parse.
    while (!m_hiddenKept.empty() && qsizetype(m_hiddenKept.size()) + m_shownParts > kMaxKeptDocuments) {
        MarkdownEntry &entry = *m_hiddenKept.begin()->second;
        forgetHidden(entry);
        entry.state->releaseDocument();
    }
}

void ChatTranscriptSession::clearMarkdownStates()
{
    m_hiddenKept.clear();
    m_shownParts = 0;
    m_markdown.clear();
}

void ChatTranscriptSession::dropMarkdownStates(const std::function<bool(const QString &)> &drop)
{
    m_markdown.removeIf([this, &drop](const auto &item) {
        MarkdownEntry &entry = *item.value();
        if (!drop(entry.messageID))
            return false;
        forgetHidden(entry);
        if (entry.views > 0)
            --m_shownParts;
        return true;
    });
}

} // namespace nemba

