#pragma once

#include "ConnectionCheckMode.h"
#include "ConnectionTarget.h"

#include <QUuid>

namespace nemba {

// One started check. Its result counts only while `revision` is still the
// target's running check.
struct Claim
{
    ConnectionTarget target;
    QUuid revision;
    ConnectionCheckMode mode = ConnectionCheckMode::routine;

    friend bool operator==(const Claim &, const Claim &) = default;
};

} // namespace nemba
