/*
 * Holds one response from its creation until after it has settled, and lets many callers follow
 * it. Each change first updates the stored text, items or configuration, then becomes a numbered
 * event that is logged and sent to the subscribers. awaitResult() joins with a snapshot and
 * resume() replays what a caller missed; both then read their own channel in follow(). complete()
 * and fail() settle the response once: they fill m_final, log the terminal event and close the
 * channels, and later callers are served from m_final.
 */
#include "ActiveResponse.h"

#include "OutputItems.h"

#include "ResponsesTransportError.h"
#include "foundation/text/Text.h"

#include <QJsonDocument>

namespace nemba {

namespace {

const QString configurationKey = QStringLiteral("configuration");
const QString interactionKey = QStringLiteral("interaction");

bool isPending(const BackendInteraction &interaction)
{
    return interaction.status == BackendInteractionStatus::pending;
}

// The tool item merged over the one already stored: the old id and type, the
// new status; a failed call drops the old output; blank strings never overwrite.
ResponseItem mergedTool(const ResponseItem &stored, const ResponseItem &incoming)
{
    ResponseItem merged = stored;
    merged.status = incoming.status;
    // Done before the loop below, so an output that comes with the failure itself is still stored.
    if (incoming.status == QLatin1String("failed"))
        merged.fields.remove(QStringLiteral("output"));
    // Only strings can count as blank. Fields the incoming item does not mention keep their stored
    // value.
    for (auto it = incoming.fields.constBegin(); it != incoming.fields.constEnd(); ++it) {
        const std::optional<QString> text = it.value().stringValue();
        if (text && isBlank(*text))
            continue;
        merged.fields.insert(it.key(), it.value());
    }
    return merged;
}

// Roughly what a kept event holds. Deltas, nearly all of a reply's events,
// are sized from their text; the others from their JSON.
qsizetype eventBytes(const ResponseStreamEvent &event)
{
    constexpr qsizetype overhead = 96;
    // A delta of 10 characters counts as 96 + 10 * 2 = 116 bytes, with no JSON built for it. A
    // delta that also carries an item or a response is sized as JSON, so the larger part is
    // counted.
    if (event.delta && !event.item && !event.response)
        return overhead + event.delta->size() * qsizetype(sizeof(QChar));
    return overhead + QJsonDocument(event.toJson()).toJson(QJsonDocument::Compact).size();
}

} // namespace

ActiveResponse::ActiveResponse(QString id, std::optional<QString> model, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_id(std::move(id))
    , m_model(std::move(model))
    , m_clock(clock)
{
}

void ActiveResponse::setWork(TaskHandle<> work)
{
    // Settling releases m_work once; a handle stored after that would stay until this object is
    // destroyed.
    if (!m_final)
        m_work.emplace(std::move(work));
}

ResponseStreamEvent ActiveResponse::nextEvent(const QString &type)
{
    ResponseStreamEvent event;
    event.type = type;
    // Each call uses up a number, also for events that go to one caller and are not logged.
    // Numbers therefore rise but can have gaps in the log and for each subscriber, so compare them
    // by order and do not count on the next one being one higher.
    event.sequenceNumber = ++m_sequence;
    return event;
}

void ActiveResponse::broadcast(const ResponseStreamEvent &event)
{
    // Logged before it is sent, so an event a subscriber has seen was already entered for
    // resume().
    log(event);
    for (const Subscriber &subscriber : m_subscribers)
        subscriber.events.send(event);
}

void ActiveResponse::log(const ResponseStreamEvent &event)
{
    const qsizetype bytes = eventBytes(event);
    m_log.push_back({event, bytes, m_clock.now()});
    m_logBytes += bytes;
    trimLog();
}

void ActiveResponse::trimLog()
{
    const Instant oldest = m_clock.now() - logAge;
    // Drops from the oldest end while the log is too large or its first entry too old. m_logFloor
    // becomes the number of the last event dropped: with 5, 6 and 7 logged and 5 removed it is 5,
    // so a caller who has seen 5 can still be given 6 and 7, but one who stopped at 4 cannot. An
    // event larger than logLimit on its own is removed at once and leaves the log empty.
    while (!m_log.empty() && (m_logBytes > logLimit || m_log.front().at < oldest)) {
        m_logFloor = m_log.front().event.sequenceNumber.value_or(m_logFloor);
        m_logBytes -= m_log.front().bytes;
        m_log.pop_front();
    }
}

void ActiveResponse::releaseLog()
{
    m_log.clear();
    m_logBytes = 0;
    // Raising the floor to the latest number makes a resume from any earlier point rebuild from
    // the stored state, instead of taking the empty log for "nothing missed".
    m_logFloor = m_sequence;
}

QList<ResponseStreamEvent> ActiveResponse::missedSince(qint64 afterSequence)
{
    // Entries also expire with time, and no event may have been logged lately, so the floor is
    // brought up to date before it is compared.
    trimLog();
    QList<ResponseStreamEvent> missed;
    if (afterSequence >= m_logFloor) {
        for (const Logged &logged : m_log) {
            if (logged.event.sequenceNumber.value_or(0) > afterSequence)
                missed.append(logged.event);
        }
        return missed;
    }
    // The kept events no longer reach back that far: what they built instead.
    if (!m_text.isEmpty()) {
        // A replacement and not a delta, because the caller may already hold part of this text and
        // would otherwise show it twice. The rebuilt events take new numbers, higher than any the
        // caller has seen, and are not logged. They include no terminal event; for a settled
        // response the outcome comes from settledResponse().
        ResponseStreamEvent text = nextEvent(QStringLiteral("nemba:output_text.replaced"));
        text.text = m_text;
        missed.append(std::move(text));
    }
    for (const ResponseItem &item : std::as_const(m_output)) {
        ResponseStreamEvent event = nextEvent(item.status == QLatin1String("in_progress")
                                                  ? QStringLiteral("response.output_item.added")
                                                  : QStringLiteral("response.output_item.done"));
        event.item = item;
        missed.append(std::move(event));
    }
    if (std::optional<ResponseStreamEvent> accepted = acceptedConfigurationEvent())
        missed.append(std::move(*accepted));
    if (std::optional<ResponseStreamEvent> reported = reportedConfigurationEvent())
        missed.append(std::move(*reported));
    return missed;
}

void ActiveResponse::start()
{
    ResponseStreamEvent event = nextEvent(QStringLiteral("response.created"));
    event.response = snapshot(QStringLiteral("in_progress"));
    broadcast(event);
}

void ActiveResponse::setQueued(bool queued)
{
    // Repeated values send nothing, and a late change cannot put a progress event after the
    // terminal one. Going from false to true sends "response.queued", and back to false sends
    // "response.in_progress".
    if (queued == m_queued || m_final)
        return;
    m_queued = queued;
    const QString status = queued ? QStringLiteral("queued") : QStringLiteral("in_progress");
    ResponseStreamEvent event = nextEvent(QStringLiteral("response.") + status);
    event.response = snapshot(status);
    broadcast(event);
}

void ActiveResponse::subscribe(const QUuid &id, const Channel<ResponseStreamEvent> &events)
{
    m_subscribers.push_back({id, events});
    const QString status = m_queued ? QStringLiteral("queued") : QStringLiteral("in_progress");
    // Goes to the new subscriber alone. Its snapshot holds the text and items so far, so the
    // deltas that follow continue from it and no earlier event is needed.
    ResponseStreamEvent progress = nextEvent(QStringLiteral("response.") + status);
    progress.response = snapshot(status);
    events.send(std::move(progress));
    // The snapshot carries only the reported configuration, so the accepted change has to be sent
    // separately.
    if (std::optional<ResponseStreamEvent> accepted = acceptedConfigurationEvent())
        events.send(std::move(*accepted));
}

void ActiveResponse::unsubscribe(const QUuid &id)
{
    std::erase_if(m_subscribers, [&](const Subscriber &subscriber) { return subscriber.id == id; });
}

OpenResponse ActiveResponse::settledResponse() const
{
    // Call this only once m_final is set. It holds either an error from fail() or a response from
    // finish(), and the error is thrown again for each caller who asks.
    if (m_final->second)
        std::rethrow_exception(m_final->second);
    return *m_final->first;
}

QCoro::Task<OpenResponse> ActiveResponse::awaitResult(ResponseEventHandler onEvent, CancellationToken token)
{
    // A caller who comes after the end gets no snapshot event. If the response failed, the call
    // then throws, and these two events are all that tells the caller about the configurations.
    if (m_final) {
        if (std::optional<ResponseStreamEvent> accepted = acceptedConfigurationEvent()) {
            QCoro::Task<> handled = onEvent(std::move(*accepted));
            co_await std::move(handled);
        }
        if (std::optional<ResponseStreamEvent> reported = reportedConfigurationEvent()) {
            QCoro::Task<> handled = onEvent(std::move(*reported));
            co_await std::move(handled);
        }
        co_return settledResponse();
    }
    const QUuid id = QUuid::createUuid();
    const Channel<ResponseStreamEvent> events;
    subscribe(id, events);
    co_return co_await follow(id, events, std::move(onEvent), std::move(token));
}

QCoro::Task<OpenResponse> ActiveResponse::resume(qint64 afterSequence, ResponseEventHandler onEvent,
                                                 CancellationToken token)
{
    // A copy, so the loop below can wait on the handler while the log is trimmed or released.
    const QList<ResponseStreamEvent> missed = missedSince(afterSequence);
    if (m_final) {
        for (const ResponseStreamEvent &event : missed) {
            QCoro::Task<> handled = onEvent(event);
            co_await std::move(handled);
        }
        co_return settledResponse();
    }
    // Queued before any later event can be: the caller gets them all in order.
    const QUuid id = QUuid::createUuid();
    const Channel<ResponseStreamEvent> events;
    for (const ResponseStreamEvent &event : missed)
        events.send(event);
    // Added directly, since subscribe() would send a snapshot on top of the missed events. Nothing
    // is awaited between collecting those events and this line, so no event can fall in between or
    // arrive twice.
    m_subscribers.push_back({id, events});
    co_return co_await follow(id, events, std::move(onEvent), std::move(token));
}

QCoro::Task<OpenResponse> ActiveResponse::follow(QUuid id, Channel<ResponseStreamEvent> events,
                                                 ResponseEventHandler onEvent, CancellationToken token)
{
    try {
        // Handlers run one at a time: the next event is taken only after the last one has been
        // handled, and later events wait in the channel. An exception from the handler or from the
        // channel ends only this caller's subscription. The object has to outlive each waiting
        // caller, because the code after the wait uses its members.
        while (std::optional<ResponseStreamEvent> event = co_await events.next(token)) {
            QCoro::Task<> handled = onEvent(std::move(*event));
            co_await std::move(handled);
        }
    } catch (...) {
        // A failed response's error arrives here too, after its terminal event.
        unsubscribe(id);
        throw;
    }
    unsubscribe(id);
    // finish() sets m_final before it closes the channels, so a normal end finds the response
    // here. A channel that ends with nothing settled has no result to give, and the caller is told
    // to reload.
    if (m_final)
        co_return settledResponse();
    throw ResponsesTransportError(QStringLiteral("nemba:history_required"),
                                  QStringLiteral("Reload the session to recover this Response."));
}

void ActiveResponse::appendDelta(const QString &text)
{
    // The full text is kept next to the deltas because snapshots and rebuilt histories are made
    // from it once the deltas have left the log.
    m_text += text;
    ResponseStreamEvent event = nextEvent(QStringLiteral("response.output_text.delta"));
    event.delta = text;
    broadcast(event);
}

void ActiveResponse::replaceText(const QString &text)
{
    m_text = text;
    ResponseStreamEvent event = nextEvent(QStringLiteral("nemba:output_text.replaced"));
    event.text = text;
    broadcast(event);
}

void ActiveResponse::storeItem(const ResponseItem &item)
{
    // A known id is replaced where it stands, so items keep the order in which they first
    // appeared. The index stores positions in m_output; removing or reordering items there would
    // make it point at the wrong ones.
    const auto it = m_outputIndex.constFind(item.id);
    if (it != m_outputIndex.constEnd()) {
        m_output[*it] = item;
        return;
    }
    // The size before the append is the new item's position: with two items stored, the third gets
    // index 2.
    m_outputIndex.insert(item.id, m_output.size());
    m_output.append(item);
}

void ActiveResponse::recordTool(const BackendToolEvent &toolEvent)
{
    ResponseItem item = output_items::tool(toolEvent);
    const auto it = m_outputIndex.constFind(item.id);
    // An update may carry only part of the call, so it is merged first; the event then shows the
    // whole item and subscribers need not merge.
    if (it != m_outputIndex.constEnd())
        item = mergedTool(m_output.at(*it), item);
    storeItem(item);
    const bool running = toolEvent.status == BackendToolStatus::working || toolEvent.status == BackendToolStatus::thinking;
    ResponseStreamEvent event = nextEvent(running ? QStringLiteral("response.output_item.added")
                                                  : QStringLiteral("response.output_item.done"));
    event.item = std::move(item);
    broadcast(event);
}

void ActiveResponse::recordInteraction(const BackendInteraction &interaction)
{
    JSONValue encoded;
    try {
        encoded = jsonValue(interaction);
    } catch (const NembaError &) {
        // An interaction that cannot be encoded leaves no trace: no item is stored and no event is
        // sent.
        return;
    }
    ResponseItem item;
    // The id depends only on the interaction, so its resolved form replaces the pending item and
    // pendingInteractions() stops listing it.
    item.id = QStringLiteral("interaction_") + interaction.id;
    item.type = ResponseItem::interactionItemType(interaction.kind);
    item.status = isPending(interaction) ? QStringLiteral("in_progress") : QStringLiteral("completed");
    item.fields.insert(interactionKey, encoded);
    storeItem(item);
    ResponseStreamEvent event = nextEvent(isPending(interaction) ? QStringLiteral("response.output_item.added")
                                                                 : QStringLiteral("response.output_item.done"));
    event.item = std::move(item);
    broadcast(event);
}

void ActiveResponse::reportConfiguration(const BackendSessionConfiguration &configuration)
{
    if (!m_reportedConfiguration)
        m_reportedConfiguration = BackendSessionConfiguration::unknown();
    // The merged total is kept for snapshots and late callers, while the event carries only this
    // report. Merging comes before encoding, so a failed encoding loses the event but not the
    // stored value.
    m_reportedConfiguration->merge(configuration);
    JSONValue encoded;
    try {
        encoded = jsonValue(configuration);
    } catch (const NembaError &) {
        return;
    }
    ResponseStreamEvent event = nextEvent(QStringLiteral("nemba:session_configuration"));
    event.fields.insert(configurationKey, encoded);
    broadcast(event);
}

void ActiveResponse::acceptConfiguration(const BackendSessionConfigurationChange &change)
{
    if (!m_acceptedConfiguration)
        m_acceptedConfiguration = BackendSessionConfigurationChange{};
    // Successive changes add up here, and a later subscriber receives them as one event; those
    // already listening get just the new change.
    m_acceptedConfiguration->merge(change);
    JSONValue encoded;
    try {
        encoded = jsonValue(change);
    } catch (const NembaError &) {
        return;
    }
    ResponseStreamEvent event = nextEvent(QStringLiteral("nemba:configuration_accepted"));
    event.fields.insert(configurationKey, encoded);
    broadcast(event);
}

std::optional<ResponseStreamEvent> ActiveResponse::acceptedConfigurationEvent()
{
    if (!m_acceptedConfiguration)
        return std::nullopt;
    JSONValue encoded;
    try {
        encoded = jsonValue(*m_acceptedConfiguration);
    } catch (const NembaError &) {
        return std::nullopt;
    }
    // Numbered only after the encoding worked, so a failure uses up no number. The event is
    // returned and not logged, as it repeats state for a single caller.
    ResponseStreamEvent event = nextEvent(QStringLiteral("nemba:configuration_accepted"));
    event.fields.insert(configurationKey, encoded);
    return event;
}

std::optional<ResponseStreamEvent> ActiveResponse::reportedConfigurationEvent()
{
    if (!m_reportedConfiguration)
        return std::nullopt;
    JSONValue encoded;
    try {
        encoded = jsonValue(*m_reportedConfiguration);
    } catch (const NembaError &) {
        return std::nullopt;
    }
    ResponseStreamEvent event = nextEvent(QStringLiteral("nemba:session_configuration"));
    event.fields.insert(configurationKey, encoded);
    return event;
}

void ActiveResponse::addFile(const NembaFile &file)
{
    ResponseItem item = output_items::file(file);
    storeItem(item);
    // A file arrives complete, so there is no "added" event before this one.
    ResponseStreamEvent event = nextEvent(QStringLiteral("response.output_item.done"));
    event.item = std::move(item);
    broadcast(event);
}

QList<BackendInteraction> ActiveResponse::pendingInteractions() const
{
    QList<BackendInteraction> pending;
    for (const ResponseItem &item : m_output) {
        // Running tools are in progress too, so the key tells interactions apart from them before
        // anything is decoded.
        if (item.status != QLatin1String("in_progress") || !item.fields.contains(interactionKey))
            continue;
        const std::optional<BackendInteraction> interaction = item.interaction();
        if (interaction && isPending(*interaction))
            pending.append(*interaction);
    }
    return pending;
}

OpenResponse ActiveResponse::snapshot(const QString &status) const
{
    OpenResponse response;
    response.id = m_id;
    response.status = status;
    response.model = m_model;
    response.configuration = m_reportedConfiguration;
    response.output.reserve(m_output.size() + 1);
    // The reply's text is not among the stored items; it is put in front of them as one message,
    // wherever the tools ran in relation to it. The id is built from the response id, so each
    // snapshot names the same message.
    if (!m_text.isEmpty())
        response.output.append(
            output_items::message(QStringLiteral("msg_") + m_id, QStringLiteral("assistant"), m_text));
    response.output.append(m_output);
    return response;
}

void ActiveResponse::complete(const BackendResult &result)
{
    if (m_final)
        return;
    // A blank final text does not wipe out what was streamed.
    if (!isBlank(result.text))
        m_text = result.text;
    // A failure the agent reports itself still settles as a response, with status "failed", so
    // callers get a return value. Only fail() makes them throw.
    if (result.reportedFailure) {
        OpenResponse failed = snapshot(QStringLiteral("failed"));
        failed.error = ResponseError{QStringLiteral("nemba:agent_failed"), *result.reportedFailure};
        finish(std::move(failed), QStringLiteral("response.failed"));
        return;
    }
    finish(snapshot(QStringLiteral("completed")), QStringLiteral("response.completed"));
}

void ActiveResponse::finish(OpenResponse response, const QString &type)
{
    ResponseStreamEvent event = nextEvent(type);
    // Copied, because the response itself is moved into m_final below. This function does not
    // check whether the response has already settled; complete() does that before calling it.
    event.response = response;
    log(event);
    m_final.emplace(std::move(response), nullptr);
    m_work.reset();
    std::vector<Subscriber> subscribers;
    // The list is emptied first, so an unsubscribe() by a follower that wakes up cannot disturb
    // the loop.
    subscribers.swap(m_subscribers);
    for (const Subscriber &subscriber : subscribers) {
        subscriber.events.send(event);
        subscriber.events.finish();
    }
}

void ActiveResponse::fail(OpenResponse snapshot, const QString &code, const QString &message)
{
    if (m_final)
        return;
    // The status the caller put in the snapshot picks the event: "cancelled" gives
    // "response.cancelled", and any other value gives "response.failed".
    ResponseStreamEvent event = nextEvent(snapshot.status == QLatin1String("cancelled")
                                              ? QStringLiteral("response.cancelled")
                                              : QStringLiteral("response.failed"));
    snapshot.error = ResponseError{code, message};
    snapshot.metadata.clear();
    event.response = std::move(snapshot);
    event.error = ResponseError{code, message};
    log(event);
    const std::exception_ptr error = std::make_exception_ptr(ResponsesTransportError(code, message));
    // Set before the channels close. Followers get the error from their channel after the terminal
    // event, and later callers get the same error from settledResponse().
    m_final.emplace(std::nullopt, error);
    m_work.reset();
    std::vector<Subscriber> subscribers;
    subscribers.swap(m_subscribers);
    for (const Subscriber &subscriber : subscribers) {
        subscriber.events.send(event);
        subscriber.events.finish(error);
    }
}

} // namespace nemba
