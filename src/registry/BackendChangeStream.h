#pragma once

#include "BackendID.h"
#include "foundation/async/CancellationToken.h"
#include "foundation/async/Channel.h"

#include <QList>
#include <QSet>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace nemba {

// Announcements that a bot's sessions, routines or capabilities changed, for
// one listener. While the listener is busy, announcements coalesce by bot: a
// bot already waiting keeps its place, so a slow listener still hears of every
// bot that changed, each once, in the order they first changed.
//
// Copies are handles to the same stream. Used on the main thread.
class BackendChangeStream
{
public:
    BackendChangeStream();

    // Does nothing once finished.
    void announce(const BackendChange &change) const;
    // Ends the stream; the listener drains what waits, then gets none.
    void finish() const;

    // The next change; none once finished and drained. Cancelling `token` ends
    // the wait with CancellationError and loses nothing.
    [[nodiscard]] QCoro::Task<std::optional<BackendChange>> next(CancellationToken token = {}) const;

private:
    struct State
    {
        QList<BackendID> waiting;
        QSet<BackendID> waitingIDs;
        bool finished = false;
        // Only says "look again"; the ids themselves wait in `waiting`.
        Channel<bool> wake = Channel<bool>::keepNewest(1);
    };

    static QCoro::Task<std::optional<BackendChange>> receive(std::shared_ptr<State> state, CancellationToken token);

    std::shared_ptr<State> m_state;
};

} // namespace nemba
