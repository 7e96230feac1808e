#pragma once

#include "foundation/system/NembaError.h"

namespace nemba {

// A probe that did not finish before its deadline. It has no sentence for the
// user: a computer that timed out shows the generic offline sentence.
class ProbeTimedOut : public NembaError
{
public:
    // A diagnostic text for logs.
    [[nodiscard]] QString description() const override;
};

} // namespace nemba
