#pragma once

#include "Color.h"

#include <cstddef>
#include <optional>

namespace nemba {

// The text-selection feature: whether the "Select more text" entry exists,
// and the selection sheet's background.
struct TextSelectionConfig
{
    bool isEnabled = true;
    std::optional<Color> backgroundColor = Color::theme(ThemeColor::backgroundPageChatFlat);

    [[nodiscard]] static TextSelectionConfig defaultValue() { return {}; }

    friend bool operator==(const TextSelectionConfig &, const TextSelectionConfig &) = default;
};

[[nodiscard]] size_t qHash(const TextSelectionConfig &config, size_t seed = 0);

} // namespace nemba
