#pragma once

#include "ActivityItemsModel.h"
#include "ActivityRowSource.h"
#include "ChatTranscriptModel.h"
#include "Exchange.h"
#include "foundation/time/Clock.h"
#include "foundation/time/ClockTimer.h"

#include <QDateTime>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace nemba {


// The activity card of one reply: the line saying which bot works, worked,
// stopped or failed and for how long, the tool count, and the open list of
// the turn's tools and reasoning with the failure below. Only a running
// exchange ticks (each whole second from its start on the injected clock);
// every other card computes its line when the exchange changes and holds no
// timer. Open and copied are the card's own state and last as long as it.
class ActivityCardModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // Set by a bubble: the card follows that message's exchange.
    Q_PROPERTY(nemba::ChatTranscriptModel *transcript READ transcript WRITE setTranscript NOTIFY sourceChanged)
    Q_PROPERTY(QString messageId READ messageId WRITE setMessageId NOTIFY sourceChanged)
    // The interface scale the details and reasoning texts are set at.
    Q_PROPERTY(double scale READ scale WRITE setScale NOTIFY scaleChanged)

    // The bubble shows the card: running, or something to open.
    Q_PROPERTY(bool shown READ isShown NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY summaryChanged)
    // "primary" while queued or running, "failed", else "secondary".
    Q_PROPERTY(QString tone READ tone NOTIFY changed)
    Q_PROPERTY(int toolCount READ toolCount NOTIFY changed)
    Q_PROPERTY(bool hasActivity READ hasActivity NOTIFY changed)
    Q_PROPERTY(bool hasFailure READ hasFailure NOTIFY changed)
    Q_PROPERTY(QString failureText READ failureText NOTIFY changed)
    Q_PROPERTY(bool isTicking READ isTicking NOTIFY changed)
    Q_PROPERTY(bool expanded READ isExpanded NOTIFY expandedChanged)
    Q_PROPERTY(bool errorCopied READ isErrorCopied NOTIFY errorCopiedChanged)
    Q_PROPERTY(nemba::ActivityItemsModel *items READ items CONSTANT)

public:
    using WallClock = std::function<QDateTime()>;

    explicit ActivityCardModel(QObject *parent = nullptr);
    ~ActivityCardModel() override;

    // Time for the line and the ticks: `clock` schedules, `now` tells the date.
    void setClock(Clock &clock, WallClock now);

    [[nodiscard]] ChatTranscriptModel *transcript() const;
    void setTranscript(ChatTranscriptModel *transcript);
    [[nodiscard]] QString messageId() const;
    void setMessageId(const QString &messageID);
    [[nodiscard]] double scale() const { return m_scale; }
    void setScale(double scale);

    [[nodiscard]] const std::optional<Exchange> &exchange() const { return m_exchange; }
    void setExchange(const std::optional<Exchange> &exchange);

    [[nodiscard]] bool isShown() const;
    [[nodiscard]] const QString &summary() const { return m_summary; }
    [[nodiscard]] QString tone() const;
    [[nodiscard]] int toolCount() const { return m_toolCount; }
    [[nodiscard]] bool hasActivity() const;
    [[nodiscard]] bool hasFailure() const { return m_exchange && m_exchange->failureText.has_value(); }
    [[nodiscard]] QString failureText() const { return hasFailure() ? *m_exchange->failureText : QString(); }
    [[nodiscard]] bool isTicking() const { return m_ticker->isActive(); }
    [[nodiscard]] bool isExpanded() const { return m_expanded; }
    [[nodiscard]] bool isErrorCopied() const { return m_errorCopied; }
    [[nodiscard]] ActivityItemsModel *items() const { return m_items; }

    // Opens or closes the list; only a card with activity opens.
    Q_INVOKABLE void toggle();
    // Puts the failure text on the clipboard as it is; "Copied" from then on.
    Q_INVOKABLE void copyError();
    // An open reasoning row's text at `scale`: an AttributedText of its inline Markdown.
    Q_INVOKABLE QVariant reasoningContents(const QString &text, double scale) const;

Q_SIGNALS:
    void sourceChanged();
    void scaleChanged();
    void changed();
    void summaryChanged();
    void expandedChanged();
    void errorCopiedChanged();

private:
    void refreshSummary();
    void scheduleTick();
    void applyTextAttributes();

    WallClock m_now;
    std::unique_ptr<ClockTimer> m_ticker;
    ActivityRowSource m_source;
    std::optional<Exchange> m_exchange;
    ActivityItemsModel *m_items;
    QString m_summary;
    int m_toolCount = 0;
    double m_scale = 1.0;
    bool m_expanded = false;
    bool m_errorCopied = false;
};

} // namespace nemba
