#pragma once

#include <optional>

namespace nemba {

// Whether text is currently shown in the light or the dark appearance.
enum class AppAppearance { light, dark };

namespace appearance {

// The package-wide current appearance: dark until a text view reports one.
[[nodiscard]] AppAppearance current();

// Records the appearance a text view is shown in. `bestMatch` is the
// appearance that matched best among dark and light; none records light.
void update(std::optional<AppAppearance> bestMatch);

} // namespace appearance

} // namespace nemba
