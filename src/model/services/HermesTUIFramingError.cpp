#include "HermesTUIFramingError.h"

namespace nemba {

QString HermesTUIFramingError::description() const
{
    switch (m_kind) {
    case Kind::lineTooLong:
        return QStringLiteral("lineTooLong");
    }
    return QString();
}

} // namespace nemba
