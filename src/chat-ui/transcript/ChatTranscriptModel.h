#pragma once

#include "BackendConfiguration.h"
#include "ChatTimeline.h"
#include "MessageRow.h"

#include "ChatTranscriptSession.h"
#include "KeyedListModel.h"
#include "OncePerFrame.h"

#include <QPointer>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace nemba {

// The transcript's elements (date headers and message rows) for a ListView.
// Rows arrive through setRows() or a provider asked on invalidate(); either
// way the list is rebuilt at most once per frame and diffed by element id:
// an equal element is left alone, a changed one gets dataChanged for the
// roles that changed (a streamed reply's content alone), a new id is
// inserted and a gone one removed, so delegates keep their state.
class ChatTranscriptModel : public KeyedListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the chat pane")

    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(nemba::ChatTranscriptSession *session READ session WRITE setSession NOTIFY sessionChanged)
    Q_PROPERTY(int rowCount READ messageCount NOTIFY countChanged)
    Q_PROPERTY(bool revealing READ isRevealing NOTIFY revealingChanged)

public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        ElementIdRole,
        GapRole,
        DateRole,
        MessageIdRole,
        OriginRole,
        ContentRole,
        IsStreamingRole,
        WasInterruptedRole,
        IsLatestRole,
        ShowsTypingIndicatorRole,
        AttachmentsRole,
        HasExchangeRole,
        // The upload state: a map of isSending and progress (attachment id to fraction).
        DeliveryRole,
        // Not shown to QML: named in dataChanged when a row's exchange changed,
        // for the cards that read it through rowAt().
        ExchangeRole,
    };
    Q_ENUM(Role)

    // New rows: those from `from` on, after the first `from` rows the model
    // shows now, which stay as they are (a whole list starts at 0).
    struct RowsUpdate
    {
        RowsUpdate(QList<MessageRow> rows)
            : rows(std::move(rows))
        {
        }
        RowsUpdate(qsizetype from, QList<MessageRow> rows)
            : from(from)
            , rows(std::move(rows))
        {
        }

        qsizetype from = 0;
        QList<MessageRow> rows;
    };
    using RowsProvider = std::function<RowsUpdate()>;

    explicit ChatTranscriptModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // Rows to show from the next frame on.
    void setRows(QList<MessageRow> rows);
    // Asked for the rows when invalidated.
    void setRowsProvider(RowsProvider provider);
    // The rows' source changed: ask the provider again on the next frame.
    Q_INVOKABLE void invalidate();
    // Applies waiting rows now (the frame hook and tests).
    void applyPending();
    // Asks the provider now for the rows that wait for a window, and keeps
    // them until it is set: a long chat's rows take an event loop pass of
    // their own rather than one with the view's first rows.
    Q_INVOKABLE void prepareRows();
    // Whether rows wait for a window (the view that shows them is still
    // being made) instead of being made at once when there is none; they
    // are made as the window is set.
    void setWaitsForWindow(bool waits);
    // Whether a long chat's rows, made as its view arrives, show only their
    // end yet: a few more rows come each frame until the view is full, then
    // the rest above it at once, so no frame makes a screenful of rows.
    [[nodiscard]] bool isRevealing() const { return m_hiddenRows > 0; }

    [[nodiscard]] const QList<MessageRow> &rows() const { return m_rows; }
    // The elements with their rows (tests: the model keeps them as indices into rows()).
    [[nodiscard]] QList<ChatTranscriptElement<MessageRow>> elements() const;
    [[nodiscard]] int messageCount() const { return int(m_rows.size()); }
    // The row an element shows; none for a header or an index out of range.
    [[nodiscard]] const MessageRow *rowAt(qsizetype element) const;
    // The element index of a message's row; -1 when it has none.
    Q_INVOKABLE int indexOfMessage(const QString &messageID) const;

    // The configured bots; mentions in the user's messages show their names.
    void setMentionRoster(QList<BackendConfiguration> roster) { m_roster = std::move(roster); }
    [[nodiscard]] const QList<BackendConfiguration> &mentionRoster() const { return m_roster; }
    // The delegation center's upload progress; rows being sent show their share.
    void setAttachmentProgress(const QMap<QString, double> &progress);
    // Runs an interrupted reply again (the chat pane passes its fixed bot, if any).
    void setRetry(std::function<void(const QString &messageID)> retry) { m_retry = std::move(retry); }
    Q_INVOKABLE void retry(const QString &messageID);

    [[nodiscard]] QQuickWindow *window() const { return m_nextFrame.window(); }
    void setWindow(QQuickWindow *window);
    [[nodiscard]] ChatTranscriptSession *session() const { return m_session; }
    void setSession(ChatTranscriptSession *session);

Q_SIGNALS:
    void windowChanged();
    void sessionChanged();
    void countChanged();
    // After every applied change of rows.
    void rowsApplied();
    void revealingChanged();

private:
    // A date header or a message row, by the index of its row (the header's:
    // the row it heads) in the rows of the apply that made it.
    struct Element
    {
        ChatTranscriptElementID id;
        qsizetype row = 0;
        ChatTranscriptGap gapBefore = ChatTranscriptGap::none;
        quint32 generation = 0;

        [[nodiscard]] bool isRow() const { return id.kind == ChatTranscriptElementID::Kind::row; }
    };
    // The row of an element. While an apply sends its signals, elements not
    // yet replaced still index the previous rows: those from m_previousFrom on
    // are in m_previousRows, those before it stayed in m_rows.
    [[nodiscard]] const MessageRow &rowOf(const Element &element) const
    {
        if (m_previousRows && element.generation != m_generation && element.row >= m_previousFrom)
            return m_previousRows->at(element.row - m_previousFrom);
        return m_rows.at(element.row);
    }

    void scheduleApply();
    void apply(RowsUpdate update);
    // Shows more of the rows not yet shown, all of them once the view is full.
    void revealRows();
    void setHiddenRows(qsizetype hidden);
    // The index of the first element (its header, if any) of a row, the
    // elements showing `rowCount` rows; the end for the row count.
    [[nodiscard]] qsizetype firstElementOfRow(qsizetype row, qsizetype rowCount) const;

    QList<MessageRow> m_rows;
    QList<BackendConfiguration> m_roster;
    QMap<QString, double> m_progress;
    std::function<void(const QString &)> m_retry;
    QList<Element> m_elements;
    quint32 m_generation = 0;
    const QList<MessageRow> *m_previousRows = nullptr;
    qsizetype m_previousFrom = 0;
    std::optional<RowsUpdate> m_pendingRows;
    // Rows the provider gave ahead of the window, applied before any later change.
    std::optional<RowsUpdate> m_preparedRows;
    bool m_invalidated = false;
    bool m_waitsForWindow = false;
    // The first rows, which have no elements yet (see isRevealing).
    qsizetype m_hiddenRows = 0;
    RowsProvider m_provider;
    OncePerFrame m_nextFrame{[this] { applyPending(); }};
    QPointer<ChatTranscriptSession> m_session;
};

} // namespace nemba
