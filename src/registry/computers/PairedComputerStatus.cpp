#include "PairedComputerStatus.h"

namespace nemba {

QString PairedComputerStatus::logWord() const
{
    switch (m_kind) {
    case Kind::offline:
        return QStringLiteral("offline");
    case Kind::unknown:
        return QStringLiteral("unknown");
    case Kind::connecting:
        return QStringLiteral("connecting");
    case Kind::connected:
        break;
    }
    return QStringLiteral("connected");
}

QString PairedComputerStatus::logWord(const std::optional<PairedComputerStatus> &status)
{
    return status ? status->logWord() : QStringLiteral("none");
}

} // namespace nemba
