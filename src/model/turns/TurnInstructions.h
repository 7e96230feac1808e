#pragma once

#include <QString>

#include <optional>

namespace nemba {

// The standing guidance Nemba gives the agents that run its turns.
[[nodiscard]] QString turnGuidance();

// The guidance, then each given block that is not blank, untrimmed and in order,
// joined by blank lines.
[[nodiscard]] QString turnInstructions(const std::optional<QString> &block1 = std::nullopt,
                                       const std::optional<QString> &block2 = std::nullopt,
                                       const std::optional<QString> &block3 = std::nullopt);

} // namespace nemba
