/*
 * Queues changed bots for one listener by updating the shared state before signalling the wake
 * channel, while the listener checks the queue before each wait, so a wake-up that finds nothing
 * queued merely loops.
 */
#include "BackendChangeStream.h"

namespace nemba {

BackendChangeStream::BackendChangeStream()
    : m_state(std::make_shared<State>())
{
}

void BackendChangeStream::announce(const BackendChange &change) const
{
    if (m_state->finished)
        return;
    if (!m_state->waitingIDs.contains(change.backendID)) {
        m_state->waitingIDs.insert(change.backendID);
        m_state->waiting.append(change.backendID);
    }
    m_state->wake.send(true);
}

void BackendChangeStream::finish() const
{
    m_state->finished = true;
    m_state->wake.finish();
}

QCoro::Task<std::optional<BackendChange>> BackendChangeStream::next(CancellationToken token) const
{
    // The static coroutine owns a reference to the state, so this handle may be destroyed during
    // the wait.
    return receive(m_state, std::move(token));
}

QCoro::Task<std::optional<BackendChange>> BackendChangeStream::receive(std::shared_ptr<State> state,
                                                                      CancellationToken token)
{
    for (;;) {
        token.throwIfCancelled();
        if (!state->waiting.isEmpty()) {
            const BackendID id = state->waiting.takeFirst();
            // Leaves both collections together, so a later change can queue this bot again.
            state->waitingIDs.remove(id);
            co_return BackendChange{id};
        }
        if (!co_await state->wake.next(token))
            co_return std::nullopt;
    }
}

} // namespace nemba
