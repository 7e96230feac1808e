/*
 * Builds the error's one-line description from its code and message.
 */
#include "ResponsesTransportError.h"

namespace nemba {

QString ResponsesTransportError::description() const
{
    return m_code + QStringLiteral(": ") + m_message;
}

} // namespace nemba
