#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace nemba {

// Base of every error Nemba throws. `description()` is the user-facing sentence
// that views show unchanged; `what()` is its UTF-8 form for diagnostics.
class NembaError : public std::exception
{
public:
    [[nodiscard]] virtual QString description() const = 0;
    [[nodiscard]] const char *what() const noexcept override;

private:
    mutable QByteArray m_what;
};

// The description of any exception: ours give their sentence, others their what().
[[nodiscard]] QString describeError(const std::exception &error);
[[nodiscard]] QString describeError(std::exception_ptr error);

} // namespace nemba
