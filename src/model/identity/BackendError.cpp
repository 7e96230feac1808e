/*
 * Turns an error into its sentence: four kinds give their payload unchanged, notConfigured
 * completes a name, and invalidEndpoint has a fixed text.
 */
#include "BackendError.h"

namespace nemba {

QString BackendError::description() const
{
    switch (m_kind) {
    case Kind::notConfigured:
        return m_payload + QStringLiteral(" has no credential configured.");
    case Kind::invalidEndpoint:
        return QStringLiteral("Enter a valid server URL.");
    case Kind::badResponse:
    case Kind::server:
    case Kind::unsupported:
    case Kind::unreachable:
        break;
    }
    return m_payload;
}

} // namespace nemba
