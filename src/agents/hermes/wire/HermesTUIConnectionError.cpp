#include "HermesTUIConnectionError.h"

namespace nemba {

QString HermesTUIConnectionError::description() const
{
    switch (m_kind) {
    // The method is a wire name that tells a person nothing; the connection logs it.
    case Kind::timedOut:
        return QStringLiteral("Hermes did not answer in time.");
    case Kind::disconnected:
    case Kind::closed:
        return QStringLiteral("The connection to Hermes ended.");
    }
    return QString();
}

} // namespace nemba
