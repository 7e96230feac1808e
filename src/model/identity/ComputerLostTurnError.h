#pragma once

#include "foundation/system/NembaError.h"

namespace nemba {

// The paired computer answered again but no longer has the response it was
// running for this device: it went with the application there (restarted or
// quit) or was forgotten long since. Nothing of it can be had any more.
class ComputerLostTurnError final : public NembaError
{
public:
    static inline const QString sentence
        = QStringLiteral("The computer no longer has this reply: Nemba may have restarted there while it ran.");

    [[nodiscard]] QString description() const override { return sentence; }
};

} // namespace nemba
