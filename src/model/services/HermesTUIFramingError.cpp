/*
 * Maps each kind of framing error to a sentence fit for a user.
 */
#include "HermesTUIFramingError.h"

namespace nemba {

QString HermesTUIFramingError::description() const
{
    switch (m_kind) {
    case Kind::lineTooLong:
        return QStringLiteral("The local agent sent a reply too long to read.");
    }
    return QString();
}

} // namespace nemba
