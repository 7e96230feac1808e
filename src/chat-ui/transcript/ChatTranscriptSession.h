#pragma once

#include "ChatScrollState.h"
#include "ChatTimeline.h"
#include "foundation/time/Clock.h"

#include <QHash>
#include <QSet>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <map>
#include <memory>

namespace nemba {

class ChatMarkdownCache;
class ChatMarkdownState;

// Where the session moves the content: an offset between the start and the end.
class ScrollSurface
{
public:
    virtual ~ScrollSurface() = default;
    [[nodiscard]] virtual double offset() const = 0;
    [[nodiscard]] virtual double endOffset() const = 0;
    virtual void setOffset(double offset) = 0;
    // Moves to the end at once.
    virtual void moveToEnd() { setOffset(endOffset()); }
    // Whether endOffset() is where the content ends, not a guess.
    [[nodiscard]] virtual bool knowsEnd() const { return true; }
};

// The transcript's scrolling for one chat: follows the newest message while
// the reader is at the end, stops when they scroll back, records what arrived
// meanwhile for the jump button, goes back to the latest message on request,
// and holds the view still while a card opens or closes. Its state and the
// Markdown state of the rows' parts last as long as the chat (threadID).
//
// The logic takes readings, phases and row changes and is usable without a
// view; given a ListView as `view`, it reads them from it and keeps its
// bottom in place while following, correcting contentY in the same layout
// pass that changed the content.
class ChatTranscriptSession : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString threadID READ threadID WRITE setThreadID NOTIFY threadIDChanged)
    Q_PROPERTY(QQuickItem *view READ view WRITE setView NOTIFY viewChanged)
    Q_PROPERTY(bool scrollBarPressed READ scrollBarPressed WRITE setScrollBarPressed NOTIFY phaseChanged)
    // A wheel notch moving the view (WheelScroller.moving): the reader's scrolling.
    Q_PROPERTY(bool wheelMoving READ wheelMoving WRITE setWheelMoving NOTIFY phaseChanged)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged)
    Q_PROPERTY(int scrollToLatestTrigger READ scrollToLatestTrigger WRITE setScrollToLatestTrigger NOTIFY
                   scrollToLatestTriggerChanged)
    Q_PROPERTY(bool followsLatest READ followsLatest NOTIFY scrollStateChanged)
    Q_PROPERTY(bool hasPendingUpdate READ hasPendingUpdate NOTIFY scrollStateChanged)
    Q_PROPERTY(qint64 unseenMessages READ unseenMessages NOTIFY scrollStateChanged)
    Q_PROPERTY(bool showsJumpButton READ showsJumpButton NOTIFY scrollStateChanged)
    Q_PROPERTY(QString jumpButtonText READ jumpButtonText NOTIFY scrollStateChanged)
    Q_PROPERTY(QString jumpButtonAccessibleName READ jumpButtonAccessibleName CONSTANT)
    Q_PROPERTY(bool isAnimatingToLatest READ isAnimatingToLatest NOTIFY animatingChanged)
    Q_PROPERTY(bool preservesDisclosureLayout READ preservesDisclosureLayout NOTIFY preservesDisclosureLayoutChanged)
    Q_PROPERTY(QObject *markdownCache READ markdownCacheObject WRITE setMarkdownCacheObject NOTIFY markdownCacheChanged)

public:
    // The spring of the move to the latest message: critically damped, 0.22 s.
    static constexpr double kResponse = 0.22;
    static constexpr Duration kSettleDelay = std::chrono::milliseconds(220);
    static constexpr Duration kFrame = std::chrono::microseconds(16667);
    static constexpr double kEndTolerance = 24;
    // Parts kept beyond this many (shown ones counted) drop their documents,
    // those out of view longest first.
    static constexpr int kMaxKeptDocuments = 200;

    explicit ChatTranscriptSession(QObject *parent = nullptr);
    ~ChatTranscriptSession() override;

    // Tests drive time; the real clock otherwise. The rows' timers use it too.
    void setClock(Clock &clock) { m_clock = &clock; }
    [[nodiscard]] Clock &clock() const { return *m_clock; }
    // Header labels read the time and zone from here.
    void setNow(std::function<QDateTime()> now, QTimeZone zone)
    {
        m_now = std::move(now);
        m_zone = std::move(zone);
    }
    Q_INVOKABLE QString headerLabel(const QDateTime &date) const;
    // Drives a surface instead of a view (tests of the logic).
    void setSurface(ScrollSurface *surface) { m_surface = surface; }

    [[nodiscard]] const ChatScrollState &scrollState() const { return m_state; }
    [[nodiscard]] ChatScrollPhase phase() const { return m_phase; }
    [[nodiscard]] const ChatScrollReading &reading() const { return m_reading; }

    // A new geometry reading; ignored when equal to the last.
    void takeReading(const ChatScrollReading &reading);
    void setPhase(ChatScrollPhase phase);
    // The rows changed from `oldRows` to `newRows` (never called for the first
    // rows); the first `same` rows of both are equal, so only those after them are read.
    // Both may be the ends of longer lists that start with `before` equal rows.
    template<typename Row>
    void rowsChanged(const QList<Row> &oldRows, const QList<Row> &newRows, qsizetype same = 0, qsizetype before = 0)
    {
        ChatScrollState state = m_state;
        state.recordRowsChange(oldRows, newRows, same);
        setState(state);
        dropMarkdownStatesOfGoneRows(oldRows, newRows, same);
        // A chat's first rows open at the newest without a move; later ones glide there.
        if (m_state.followsLatest && newRows.size() > oldRows.size())
            scrollToLatest(before > 0 || !oldRows.isEmpty());
    }
    // Back to following, moving to the end (animated unless motion is reduced).
    Q_INVOKABLE void scrollToLatest(bool animated);
    // A row's card opened or closed (the rows' timelineUserChange).
    Q_INVOKABLE void disclosureChanged();
    // Lays out a row the list just made, innermost items first, so the list
    // places it at its full height. Columns and tables otherwise lay out in
    // the frame's polish, after the list placed the row at a fraction of its
    // height: rows made above the view then grow and push the newest rows
    // out of the list, and following the newest makes them again, without end.
    Q_INVOKABLE void layOutMadeRow(QQuickItem *row) const;
    // A guess at the height of a Markdown text in a font of `fontSize` pixels
    // laid out at `width`, for a row or a part of one not laid out yet: a
    // list that takes such a row for a sliver fills its cache buffer with
    // dozens of them in one pass. Zero for no text or no width yet. One pass
    // over the text, taken again only when a row's text or width change.
    Q_INVOKABLE static double estimatedTextHeight(const QString &text, double width, double fontSize);

    // The kept state of one Markdown part of a message.
    Q_INVOKABLE nemba::ChatMarkdownState *markdownState(const QString &messageID, int partID);
    // A view started or stopped showing a part; parts without a view may drop documents.
    Q_INVOKABLE void markdownViewShown(const QString &messageID, int partID, bool shown);
    [[nodiscard]] int markdownStateCount() const { return int(m_markdown.size()); }

    [[nodiscard]] static QString jumpButtonText(qint64 unseen);

    [[nodiscard]] QString threadID() const { return m_threadID; }
    void setThreadID(const QString &threadID);
    [[nodiscard]] QQuickItem *view() const { return m_view; }
    void setView(QQuickItem *view);
    // Whether the view's rows, as laid out, fill its height.
    [[nodiscard]] bool viewIsFull() const;
    [[nodiscard]] bool scrollBarPressed() const { return m_scrollBarPressed; }
    void setScrollBarPressed(bool pressed);
    [[nodiscard]] bool wheelMoving() const { return m_wheelMoving; }
    void setWheelMoving(bool moving);
    [[nodiscard]] bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduceMotion);
    [[nodiscard]] int scrollToLatestTrigger() const { return m_trigger; }
    void setScrollToLatestTrigger(int trigger);
    [[nodiscard]] bool followsLatest() const { return m_state.followsLatest; }
    [[nodiscard]] bool hasPendingUpdate() const { return m_state.hasPendingUpdate; }
    [[nodiscard]] qint64 unseenMessages() const { return m_state.unseenMessages; }
    [[nodiscard]] bool showsJumpButton() const { return !m_state.followsLatest && m_state.hasPendingUpdate; }
    [[nodiscard]] QString jumpButtonText() const { return jumpButtonText(m_state.unseenMessages); }
    [[nodiscard]] static QString jumpButtonAccessibleName() { return QStringLiteral("Jump to latest message"); }
    [[nodiscard]] bool isAnimatingToLatest() const { return m_animating; }
    [[nodiscard]] bool preservesDisclosureLayout() const { return m_preservesDisclosureLayout; }
    [[nodiscard]] ChatMarkdownCache *markdownCache() const;
    void setMarkdownCache(ChatMarkdownCache *cache);

Q_SIGNALS:
    void threadIDChanged();
    void viewChanged();
    void phaseChanged();
    void reduceMotionChanged();
    void scrollToLatestTriggerChanged();
    void scrollStateChanged();
    void animatingChanged();
    void preservesDisclosureLayoutChanged();
    void markdownCacheChanged();

private Q_SLOTS:
    void viewContentChanged();
    void viewGeometryChanged();
    void viewPhaseChanged();
    void anchorMoved();

private:
    struct MarkdownEntry;
    class ViewSurface;
    class AnchorKeeper;

    [[nodiscard]] QObject *markdownCacheObject() const;
    void setMarkdownCacheObject(QObject *cache);
    void setState(const ChatScrollState &state);
    void setAnimating(bool animating);
    void animationStep();
    void finishAnimation();
    void settle();
    void reset();
    void readView();
    // The row at the top of the view, whose place a reader who scrolled away keeps.
    void updateAnchor();
    // Corrects for a move of the reader's row after the view laid out its rows.
    void keepAnchor();
    // The view's item at a content y (in the middle of its width), if any.
    [[nodiscard]] QQuickItem *viewItemAt(double contentY) const;
    [[nodiscard]] ChatScrollPhase viewPhase() const;
    [[nodiscard]] static QString markdownKey(const QString &messageID, int partID);
    template<typename Row>
    void dropMarkdownStatesOfGoneRows(const QList<Row> &oldRows, const QList<Row> &newRows, qsizetype same)
    {
        if (m_markdown.isEmpty() || oldRows.size() == same)
            return;
        QSet<QString> gone;
        for (qsizetype i = same; i < oldRows.size(); ++i)
            gone.insert(oldRows.at(i).id());
        for (qsizetype i = same; i < newRows.size() && !gone.isEmpty(); ++i)
            gone.remove(newRows.at(i).id());
        if (!gone.isEmpty())
            dropMarkdownStates([&gone](const QString &messageID) { return gone.contains(messageID); });
    }
    void dropMarkdownStates(const std::function<bool(const QString &messageID)> &drop);
    void clearMarkdownStates();
    // A part no view shows that has a document joins the hidden ones, newest last.
    void keepHidden(MarkdownEntry &entry);
    void forgetHidden(MarkdownEntry &entry);
    void trimKeptDocuments();

    Clock *m_clock;
    std::function<QDateTime()> m_now = [] { return QDateTime::currentDateTime(); };
    QTimeZone m_zone = QTimeZone::systemTimeZone();
    ScrollSurface *m_surface = nullptr;
    std::unique_ptr<ViewSurface> m_viewSurface;
    QPointer<QQuickItem> m_view;
    QString m_threadID;
    ChatScrollState m_state;
    ChatScrollReading m_reading;
    bool m_hasReading = false;
    ChatScrollPhase m_phase = ChatScrollPhase::idle;
    bool m_scrollBarPressed = false;
    bool m_wheelMoving = false;
    bool m_reduceMotion = false;
    int m_trigger = 0;
    bool m_animating = false;
    Instant m_animationStart;
    double m_animationDistance = 0;
    TimerId m_animationTimer{};
    int m_disclosureChange = 0;
    bool m_preservesDisclosureLayout = false;
    TimerId m_settleTimer{};
    bool m_correcting = false;
    QPointer<QQuickItem> m_anchorItem;
    QPointer<AnchorKeeper> m_keeper;
    bool m_anchorPending = false;
    double m_anchorOffset = 0;
    QPointer<ChatMarkdownCache> m_cache;
    QHash<QString, std::shared_ptr<MarkdownEntry>> m_markdown;
    quint64 m_markdownUse = 0;
    // Kept in the order they were hidden, so the far ones are found without a scan.
    std::map<quint64, MarkdownEntry *> m_hiddenKept;
    int m_shownParts = 0;
};

} // namespace nemba
