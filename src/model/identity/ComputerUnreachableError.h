#pragma once

#include "foundation/system/NembaError.h"

#include <exception>

namespace nemba {

// The link to a paired computer went away under an operation: the computer is
// off, asleep or out of reach, and nothing is known of what became of the
// operation on its side.
class ComputerUnreachableError final : public NembaError
{
public:
    static inline const QString sentence = QStringLiteral("Not connected. It may be off, or unreachable right now.");

    [[nodiscard]] QString description() const override { return sentence; }

    [[nodiscard]] static bool isOne(std::exception_ptr error)
    {
        try {
            std::rethrow_exception(error);
        } catch (const ComputerUnreachableError &) {
            return true;
        } catch (...) {
            return false;
        }
    }
};

} // namespace nemba
