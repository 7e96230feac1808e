#pragma once

#include "records/OpenResponse.h"
#include "records/ResponseStreamEvent.h"
#include "transport/ResponsesTransport.h"

#include "BackendInteraction.h"
#include "BackendResult.h"
#include "BackendSessionConfiguration.h"
#include "BackendSessionConfigurationChange.h"
#include "BackendToolEvent.h"
#include "NembaFile.h"
#include "foundation/async/CancellationToken.h"
#include "foundation/async/Channel.h"
#include "foundation/async/TaskHandle.h"
#include "foundation/time/Clock.h"

#include <QHash>
#include <QObject>
#include <QUuid>

#include <QCoro/QCoroTask>

#include <deque>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

namespace nemba {

// One response of a local agent while its turn runs and after it has ended.
// It keeps the growing state (text, output items, configurations), numbers
// and builds the stream events, hands each to every waiting caller, and keeps
// the outcome so that a late or repeated caller is answered from it. It also
// keeps the events it sent (the newest logLimit bytes of them, none older than
// logAge), so that a caller whose link went away can pick up where it left off.
//
// Lives on the main thread; only awaitResult suspends. Shared by the service
// and its waiting callers, so a waiter keeps it alive.
class ActiveResponse : public QObject
{
    Q_OBJECT

public:
    // What the kept events may weigh, roughly, and how old they may get.
    static constexpr qsizetype logLimit = 8 * 1024 * 1024;
    static constexpr std::chrono::minutes logAge{5};

    ActiveResponse(QString id, std::optional<QString> model, Clock &clock = Clock::system(),
                   QObject *parent = nullptr);

    [[nodiscard]] const QString &id() const { return m_id; }
    [[nodiscard]] bool isFinished() const { return m_final.has_value(); }

    // The task running the turn; released, not cancelled, once the response ends.
    void setWork(TaskHandle<> work);
    [[nodiscard]] const std::optional<TaskHandle<>> &work() const { return m_work; }

    // Announces the response as created.
    void start();
    // Hands `onEvent` every event from now on, awaiting it for each, and gives
    // the final response (a failed one included when the agent reported the
    // failure) or throws the error a failed or cancelled turn ended with. A
    // wait whose `token` is cancelled ends with CancellationError; the
    // response runs on.
    [[nodiscard]] QCoro::Task<OpenResponse> awaitResult(ResponseEventHandler onEvent, CancellationToken token = {});
    // As awaitResult for a caller that already had the events up to number
    // `afterSequence`: it is handed the later ones first, from the kept
    // events, or, when those no longer reach back that far, the text, items
    // and configurations so far as events of their own; then the live ones.
    [[nodiscard]] QCoro::Task<OpenResponse> resume(qint64 afterSequence, ResponseEventHandler onEvent,
                                                   CancellationToken token = {});
    // Lets the kept events go (the response ended a while ago).
    void releaseLog();
    [[nodiscard]] qsizetype loggedBytes() const { return m_logBytes; }

    void appendDelta(const QString &text);
    void replaceText(const QString &text);
    void recordTool(const BackendToolEvent &event);
    void recordInteraction(const BackendInteraction &interaction);
    void reportConfiguration(const BackendSessionConfiguration &configuration);
    void acceptConfiguration(const BackendSessionConfigurationChange &change);
    // The agent holds the turn behind another ("response.queued"), or has
    // started it ("response.in_progress").
    void setQueued(bool queued);
    void addFile(const NembaFile &file);
    // The interactions its output still shows waiting for an answer, in order.
    [[nodiscard]] QList<BackendInteraction> pendingInteractions() const;

    // Takes a non-blank result text as the final text (no replace event) and
    // ends the response completed, or failed when the agent reported a failure.
    void complete(const BackendResult &result);
    // Ends the response cancelled (a "cancelled" snapshot) or failed.
    void fail(OpenResponse snapshot, const QString &code, const QString &message);
    [[nodiscard]] OpenResponse snapshot(const QString &status) const;

    // Replays of the accumulated configurations; each takes a number.
    [[nodiscard]] std::optional<ResponseStreamEvent> acceptedConfigurationEvent();
    [[nodiscard]] std::optional<ResponseStreamEvent> reportedConfigurationEvent();

private:
    struct Subscriber
    {
        QUuid id;
        Channel<ResponseStreamEvent> events;
    };
    struct Logged
    {
        ResponseStreamEvent event;
        qsizetype bytes = 0;
        Instant at;
    };

    [[nodiscard]] ResponseStreamEvent nextEvent(const QString &type);
    void broadcast(const ResponseStreamEvent &event);
    void log(const ResponseStreamEvent &event);
    void trimLog();
    // What a resuming caller missed after `afterSequence`, in order.
    [[nodiscard]] QList<ResponseStreamEvent> missedSince(qint64 afterSequence);
    // Hands `onEvent` what `events` brings until it finishes, then the outcome.
    [[nodiscard]] QCoro::Task<OpenResponse> follow(QUuid id, Channel<ResponseStreamEvent> events,
                                                   ResponseEventHandler onEvent, CancellationToken token);
    void subscribe(const QUuid &id, const Channel<ResponseStreamEvent> &events);
    void unsubscribe(const QUuid &id);
    void finish(OpenResponse response, const QString &type);
    // Puts `item` in place of the item with its id, or appends it.
    void storeItem(const ResponseItem &item);
    [[nodiscard]] OpenResponse settledResponse() const;

    QString m_id;
    std::optional<QString> m_model;
    Clock &m_clock;
    std::deque<Logged> m_log;
    qsizetype m_logBytes = 0;
    // The number of the newest event let go from the log; 0 while none was.
    qint64 m_logFloor = 0;
    qint64 m_sequence = 0;
    bool m_queued = false;
    std::optional<BackendSessionConfiguration> m_reportedConfiguration;
    std::optional<BackendSessionConfigurationChange> m_acceptedConfiguration;
    QString m_text;
    QList<ResponseItem> m_output;
    QHash<QString, qsizetype> m_outputIndex;
    std::vector<Subscriber> m_subscribers;
    // Set once: the response, or the error that ended it.
    std::optional<std::pair<std::optional<OpenResponse>, std::exception_ptr>> m_final;
    std::optional<TaskHandle<>> m_work;
};

} // namespace nemba
