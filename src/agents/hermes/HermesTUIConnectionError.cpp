/*
 * Gives each connection error a short fixed text by its kind; only a timeout also names the method
 * that was waiting.
 */
#include "HermesTUIConnectionError.h"

namespace nemba {

QString HermesTUIConnectionError::description() const
{
    switch (m_kind) {
    case Kind::timedOut:
        return QStringLiteral("timedOut(%1)").arg(m_method);
    case Kind::disconnected:
        return QStringLiteral("disconnected");
    case Kind::closed:
        return QStringLiteral("closed");
    }
    return QString();
}

} // namespace nemba
