/*
 * Supplies the text of the framing and connection errors: a timeout names its command, as in "omp
 * did not answer ready.", and the other kinds are worded generally.
 */
#include "OmpRpcErrors.h"

namespace nemba {

QString OmpRpcFramingError::description() const
{
    return QStringLiteral("omp sent an unreadable reply.");
}

QString OmpRpcConnectionError::description() const
{
    switch (m_kind) {
    case Kind::timedOut:
        return QStringLiteral("omp did not answer %1.").arg(m_command);
    case Kind::unattributed:
    case Kind::disconnected:
    case Kind::closed:
        return QStringLiteral("The connection to omp ended.");
    }
    Q_UNREACHABLE();
    return {};
}

} // namespace nemba
