#pragma once

#include "foundation/system/NembaError.h"

namespace nemba {

// A computer was not paired or changed because its pairing secret could not be
// stored in the keyring; what was stored before is unchanged.
class PairingSecretError : public NembaError
{
public:
    [[nodiscard]] QString description() const override
    {
        return QStringLiteral("The pairing secret could not be saved in the keyring, so nothing was changed. "
                              "Unlock the keyring and try again.");
    }
};

} // namespace nemba
