#pragma once

#include "foundation/system/NembaError.h"

#include <QHashFunctions>
#include <QString>

namespace nemba {

// A line-protocol stream that can no longer be read as lines. The line
// connections end on it; their back ends word it for users.
class HermesTUIFramingError : public NembaError
{
public:
    enum class Kind { lineTooLong };

    // A line, or an unterminated rest, longer than JSONLineBuffer::maximumLineLength.
    [[nodiscard]] static HermesTUIFramingError lineTooLong() { return HermesTUIFramingError(Kind::lineTooLong); }

    [[nodiscard]] Kind kind() const { return m_kind; }

    // A sentence a person may see where no back end words it; the connection
    // that ends on it logs the detail.
    [[nodiscard]] QString description() const override;

    friend bool operator==(const HermesTUIFramingError &a, const HermesTUIFramingError &b) { return a.m_kind == b.m_kind; }

private:
    explicit HermesTUIFramingError(Kind kind)
        : m_kind(kind)
    {
    }

    Kind m_kind;
};

[[nodiscard]] inline size_t qHash(const HermesTUIFramingError &error, size_t seed = 0)
{
    return ::qHash(int(error.kind()), seed);
}

} // namespace nemba
