#pragma once

#include "BackendID.h"
#include "foundation/async/Channel.h"

namespace nemba {

// Adopted by back ends whose capabilities may change while they run (after the
// agent reports a configuration update, say). Callers find it with
// dynamic_cast and skip it when absent.
class BackendCapabilityEventSource
{
public:
    virtual ~BackendCapabilityEventSource() = default;

    // One element, carrying the back end's own id, whenever capabilities() may
    // now give something else. The back end is its only producer and finishes
    // it when it ends; one holder reads it.
    [[nodiscard]] virtual Channel<BackendChange> capabilityChanges() const = 0;

protected:
    BackendCapabilityEventSource() = default;
};

} // namespace nemba
