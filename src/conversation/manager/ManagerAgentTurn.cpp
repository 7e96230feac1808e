// The manager turn: which bot answers a message, and handing it over.

#include "ManagerAgent.h"

#include "ConversationStore.h"
#include "DelegationCenter.h"
#include "ExchangeProjection.h"
#include "ManagerRequestText.h"

#include "BackendRegistry.h"
#include "foundation/async/AsyncToolkit.h"

namespace nemba {

namespace {

const QString kManagerName = QStringLiteral("Manager");
const QString kStopped = QStringLiteral("Reply stopped.");
const QString kAddressRemoved = QStringLiteral(
    "That bot is no longer set up, so I couldn't pass that on. Choose another bot and send this again.");

} // namespace

// Marks the agent as responding at once, although the work begins on a later event-loop turn. The
// task captures the agent weakly, so a turn that is still waiting doesn't keep a dropped agent
// alive.
void ManagerAgent::startTurn(TurnArguments arguments)
{
    setResponding(true);
    std::weak_ptr<ManagerAgent> weak = weak_from_this();
    m_turn = startTask([weak, arguments = std::move(arguments)](CancellationToken token) {
        return runTurn(weak, arguments, std::move(token));
    });
}

QCoro::Task<> ManagerAgent::runTurn(std::weak_ptr<ManagerAgent> agent, TurnArguments arguments,
                                    CancellationToken token)
{
    // Never inside send(): the caller's own work comes first.
    co_await nextEventLoopTurn();
    // The weak pointer becomes strong here and is moved into manageTurn(), which needs the agent
    // across its awaits. The wait above also means startTurn() has stored m_turn before
    // manageTurn() can reset it.
    std::shared_ptr<ManagerAgent> self = agent.lock();
    if (!self)
        co_return;
    co_await manageTurn(std::move(self), std::move(arguments), std::move(token));
}

// Runs one turn from start to end: collects the connected bots, lets decide() pick one, then
// either settles the placeholder with a text or hands the request over. The paths after the
// decision meet at the switch, which closes the trace, and then clear the responding state.
QCoro::Task<> ManagerAgent::manageTurn(std::shared_ptr<ManagerAgent> self, TurnArguments arguments,
                                       CancellationToken token)
{
    const QString plainText = AgentMention::rewriteMentionRanges(arguments.text);
    const std::shared_ptr<TraceSpan> transaction
        = self->m_services.tracing->startTransaction(kManagerName, self->m_chatID);
    Outcome outcome = Outcome::cancelled;
    const QString request = requestText(plainText, arguments.attachments);

    // The bots' latest exchanges below come from the kept projection.
    self->projectMessages();
    // A copy, because the decision may take a while and m_messages can change while this coroutine
    // is suspended.
    const MessageList messages = self->m_messages;
    const QList<BackendConfiguration> configurations = self->m_registry.configurations();
    // The pool also holds bots that aren't connected. decide() chooses among the connected ones
    // only, but needs the whole pool to word the reply when none of them is.
    const QList<BackendConfiguration> pool
        = BotChoice::candidatePool(configurations, self->m_center.lastSessionBackendID(self->m_chatID));
    QList<BackendConfiguration> connected;
    for (const BackendConfiguration &configuration : pool) {
        if (self->m_registry.status(configuration.id).isConnected())
            connected.append(configuration);
    }
    const QList<BackendCandidate> candidates = BotChoice::makeCandidates(
        connected, self->m_store.chat(self->m_chatID), self->m_projection.latestExchanges());
    transaction->setData(QStringLiteral("nemba.turn.candidate_count"), int(candidates.size()));

    // Reads the raw text, since plainText has its mention links already rewritten. A picked
    // recipient goes before a mention: with bot A picked and bot B mentioned, A is the address,
    // while the trace still records that there was a mention.
    const std::optional<BackendID> mentioned = AgentMention::firstMentionedBackendID(arguments.text, configurations);
    const ExplicitAddress address = self->explicitAddress(arguments.recipient ? arguments.recipient : mentioned);
    transaction->setData(QStringLiteral("nemba.turn.mentioned"), mentioned.has_value());

    QCoro::Task<TurnDecision> deciding = self->decide(request, messages, candidates, pool, address, transaction, token);
    const TurnDecision decision = co_await std::move(deciding);

    // Tested before the decision is looked at, because decide() returns a bot even when the turn
    // was stopped during the model's choice. Nothing below suspends, so on the main thread no stop
    // can come between this test and the hand-over.
    if (token.isCancelled()) {
        // A discarded agent no longer writes to the store; its trace is still finished below.
        if (!self->m_isDiscarded) {
            self->m_store.settleMessage(self->m_chatID, arguments.placeholderID, MessageOrigin::manager(), kStopped);
            self->refresh();
        }
    } else if (const auto *unavailable = std::get_if<Unavailable>(&decision)) {
        outcome = Outcome::unavailable;
        if (!self->m_isDiscarded) {
            self->m_store.settleMessage(self->m_chatID, arguments.placeholderID, MessageOrigin::system(),
                                        unavailable->text);
            self->refresh();
        }
    } else {
        const Delegate &delegate = std::get<Delegate>(decision);
        transaction->setData(QStringLiteral("nemba.turn.backend_id"), delegate.candidate.backendID.rawValue);
        // A bot addressed by name need not read its own name first.
        const QString handed = address.kind == ExplicitAddress::Kind::configured
            ? AgentMention::removingLeadingAddress(arguments.text, {*address.configuration})
            : plainText;
        // False covers both a bot that can't take the request and an agent discarded meanwhile;
        // either one finishes the trace as an internal error.
        const bool accepted = self->handOff(delegate.candidate,
                                            TurnRequest{handed, arguments.attachments, arguments.configuration},
                                            delegate.instructions, arguments.placeholderID);
        outcome = accepted ? Outcome::delegated : Outcome::failed;
        self->refresh();
    }

    switch (outcome) {
    case Outcome::delegated:
        transaction->finish(SpanStatus::ok);
        break;
    case Outcome::failed:
        transaction->finish(SpanStatus::internalError);
        break;
    case Outcome::unavailable:
        transaction->finish(SpanStatus::unavailable);
        break;
    case Outcome::cancelled:
        transaction->finish(SpanStatus::cancelled);
        break;
    }
    self->setResponding(false);
    // Last, as the turn is over only now: the placeholder is dealt with, the trace closed and the
    // responding state cleared.
    self->m_turn.reset();
}

// An address counts only in an open chat; in a chat bound to a session bot the result is `none`,
// whatever was picked or mentioned. `removed` means an ID was given but the registry no longer
// knows it.
ManagerAgent::ExplicitAddress ManagerAgent::explicitAddress(const std::optional<BackendID> &addressID) const
{
    if (lastSessionBackend() || !addressID)
        return {};
    if (std::optional<BackendConfiguration> configuration = m_registry.configuration(*addressID))
        return {ExplicitAddress::Kind::configured, std::move(configuration)};
    return {ExplicitAddress::Kind::removed, std::nullopt};
}

// Settles the clear cases without the model: a removed address, a configured one, no candidate, or
// exactly one. Each of these drops the prewarmed selector, which would otherwise linger unused.
// The arguments are taken by value because the coroutine may suspend; the agent itself is kept
// alive by manageTurn().
QCoro::Task<ManagerAgent::TurnDecision> ManagerAgent::decide(QString requestText, MessageList messages,
                                                             QList<BackendCandidate> candidates,
                                                             QList<BackendConfiguration> pool, ExplicitAddress address,
                                                             std::shared_ptr<TraceSpan> transaction,
                                                             CancellationToken token)
{
    if (address.kind == ExplicitAddress::Kind::removed) {
        m_selector.reset();
        co_return TurnDecision(Unavailable{kAddressRemoved});
    }
    if (address.kind == ExplicitAddress::Kind::configured) {
        m_selector.reset();
        const BackendConfiguration &configuration = *address.configuration;
        for (const BackendCandidate &candidate : std::as_const(candidates)) {
            if (candidate.backendID == configuration.id)
                co_return TurnDecision(Delegate{candidate, BotChoice::makeInstructions(messages, candidate)});
        }
        // The addressed bot isn't among the connected candidates. The request isn't passed to
        // another bot, as the user asked for this one.
        co_return TurnDecision(Unavailable{BotChoice::unavailableText({configuration})});
    }
    if (candidates.isEmpty()) {
        m_selector.reset();
        co_return TurnDecision(Unavailable{BotChoice::unavailableText(pool)});
    }
    if (candidates.size() == 1) {
        m_selector.reset();
        co_return TurnDecision(Delegate{candidates.constFirst(), BotChoice::makeInstructions(messages, candidates.constFirst())});
    }

    // Two or more: the on-device model chooses when it can; one selector serves one choice.
    std::optional<BackendCandidate> choice;
    // Moved out of the member before the await, so whatever touches m_selector during the choice
    // can't destroy the selector in use.
    std::unique_ptr<BackendSelecting> selector = std::exchange(m_selector, nullptr);
    if (!m_services.modelIsAvailable())
        selector.reset();
    else if (!selector)
        selector = m_services.makeSelector();
    if (selector) {
        const std::shared_ptr<TraceSpan> span = m_services.tracing->startOnDeviceChatSpan(*transaction, m_chatID);
        // A slow model would keep the message from every bot: past the limit
        // the selection stops, as when the turn is stopped, and the first bot answers.
        const CancellationToken choosing = token.child();
        Clock &clock = *m_services.clock;
        // If the model needs three seconds, this fires after two: `choosing` is cancelled but
        // `token` isn't, the choice is dropped, and the first candidate gets the message.
        const TimerId limit = clock.schedule(clock.now() + choiceLimit, [choosing] { choosing.cancel(); });
        try {
            QCoro::Task<BackendCandidate> selecting = selector->select(requestText, messages, candidates, choosing);
            choice = co_await std::move(selecting);
        } catch (...) {
            // Whatever went wrong, the first candidate answers.
            choice.reset();
        }
        // Reached after a failure too, because the catch above swallows it; a choice made in time
        // leaves no timer behind.
        clock.cancel(limit);
        // A selector may still return a bot after being cancelled; that late answer is dropped, so
        // the limit holds either way.
        if (choosing.isCancelled())
            choice.reset();
        span->finish(token.isCancelled() ? SpanStatus::cancelled
                                         : (choice ? SpanStatus::ok : SpanStatus::unknownError));
        selector.reset();
    }
    const BackendCandidate chosen = choice ? *choice : candidates.constFirst();
    co_return TurnDecision(Delegate{chosen, BotChoice::makeInstructions(messages, chosen)});
}

// Reads the bot's configuration and status anew, since both may have changed while the model was
// choosing. On success the placeholder waits for the delegated reply; on failure a failed thread
// is recorded and the placeholder refers to it.
bool ManagerAgent::handOff(const BackendCandidate &candidate, const TurnRequest &request,
                           const std::optional<QString> &instructions, const QString &placeholderID)
{
    if (m_isDiscarded)
        return false;
    const std::optional<BackendConfiguration> configuration = m_registry.configuration(candidate.backendID);
    QString firstLine;
    QString failure;
    if (configuration) {
        const BackendConnectionStatus status = m_registry.status(candidate.backendID);
        switch (status.kind()) {
        case BackendConnectionStatus::Kind::connected:
        case BackendConnectionStatus::Kind::offline:
        case BackendConnectionStatus::Kind::connecting: {
            // Offline and connecting bots are accepted as well: a connection that dropped after
            // the choice doesn't fail the turn here.
            const DelegationCenter::SendResult sent
                = m_center.send(candidate.backendID, request, instructions, m_chatID);
            // The thread is looked up by the request ID that send() returned, so this must follow
            // the send. Without a thread the placeholder still waits by request ID.
            const std::optional<DelegationThread> thread = m_store.threadForTurn(sent.requestID, m_chatID);
            m_store.awaitDelegatedReply(m_chatID, placeholderID,
                                        thread ? std::optional<QString>(thread->id) : std::nullopt, sent.requestID);
            return true;
        }
        case BackendConnectionStatus::Kind::unavailable:
        case BackendConnectionStatus::Kind::notConfigured:
            break;
        }
        // The chat shows the first line only, while the thread keeps the full text: for a bot
        // "Ada" with the reason "Timed out", the chat gets "Couldn't reach Ada." and the thread
        // adds the reason after a blank line.
        firstLine = QStringLiteral("Couldn't reach ") + configuration->name + QStringLiteral(".");
        failure = firstLine;
        if (const std::optional<QString> reason = status.reason())
            failure += QStringLiteral("\n\n") + *reason;
    } else {
        firstLine = candidate.name + QStringLiteral(" is no longer set up.");
        failure = firstLine;
    }
    const DelegationThread thread = m_center.recordFailure(
        candidate.backendID, configuration ? configuration->name : candidate.name, request.text, m_chatID, failure);
    m_store.noteDelegation(m_chatID, placeholderID, firstLine, thread);
    return false;
}

} // namespace nemba
