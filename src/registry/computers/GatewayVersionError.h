#pragma once

#include "foundation/system/NembaError.h"

namespace nemba {

// A paired computer's gateway and this device speak protocol versions that do
// not meet; one side has to be updated.
class GatewayVersionError : public NembaError
{
public:
    enum class Kind { computerUpgradeRequired, deviceUpgradeRequired };

    [[nodiscard]] static GatewayVersionError computerUpgradeRequired() { return GatewayVersionError(Kind::computerUpgradeRequired); }
    [[nodiscard]] static GatewayVersionError deviceUpgradeRequired() { return GatewayVersionError(Kind::deviceUpgradeRequired); }

    [[nodiscard]] Kind kind() const { return m_kind; }

    // "Update Nemba on this computer." or "Update Nemba on this device."
    [[nodiscard]] QString description() const override;

    friend bool operator==(const GatewayVersionError &a, const GatewayVersionError &b) { return a.m_kind == b.m_kind; }

private:
    explicit GatewayVersionError(Kind kind)
        : m_kind(kind)
    {
    }

    Kind m_kind;
};

} // namespace nemba
