#pragma once

#include "BackendID.h"
#include "foundation/async/Channel.h"

namespace nemba {

// Adopted by back ends whose agent reports changes to state they expose (its
// routines, say). Callers find it with dynamic_cast and skip it when absent.
class BackendEventSource
{
public:
    virtual ~BackendEventSource() = default;

    // The one stream of changes, each carrying the back end's own id, so that
    // holders read that state again. The back end is its only producer and
    // finishes it when it ends; one holder reads it.
    [[nodiscard]] virtual Channel<BackendChange> changes() const = 0;

protected:
    BackendEventSource() = default;
};

} // namespace nemba
