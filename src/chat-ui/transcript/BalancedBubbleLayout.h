#pragma once

#include <QSizeF>

#include <functional>
#include <optional>

namespace nemba {

// The narrowest width for a user's bubble that does not add a line: measures
// its text through `measure` (a width, or none for the text's ideal size) at
// most 13 times, 2 when the text fits.
struct BalancedBubbleLayout
{
    using Measure = std::function<QSizeF(std::optional<double> width)>;

    double maxWidth = 500;
    double leadingGap = 48;

    // The size of the text inside the bubble for a proposed width (none: unlimited).
    [[nodiscard]] QSizeF size(std::optional<double> proposedWidth, const Measure &measure) const;
};

} // namespace nemba
