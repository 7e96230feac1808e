#include "GatewayVersionError.h"

namespace nemba {

QString GatewayVersionError::description() const
{
    switch (m_kind) {
    case Kind::computerUpgradeRequired:
        return QStringLiteral("Update Nemba on this computer.");
    case Kind::deviceUpgradeRequired:
        break;
    }
    return QStringLiteral("Update Nemba on this device.");
}

} // namespace nemba
