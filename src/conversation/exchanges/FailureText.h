#pragma once

#include <QString>

namespace nemba {

// The plain-language reason shown for a bot's error text: a missing model, a
// bot that cannot be reached, or a generic error. Matched without regard to case.
[[nodiscard]] QString friendlyFailureText(const QString &errorText);

} // namespace nemba
