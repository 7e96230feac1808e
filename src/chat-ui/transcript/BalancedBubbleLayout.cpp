#include "BalancedBubbleLayout.h"

#include <algorithm>

namespace nemba {

QSizeF BalancedBubbleLayout::size(std::optional<double> proposedWidth, const Measure &measure) const
{
    const double ideal = measure(std::nullopt).width();
    const double available = std::clamp(proposedWidth.value_or(maxWidth) - leadingGap, 0.0, maxWidth);
    const double start = std::min(ideal, available);
    const QSizeF measured = measure(start);
    if (available >= ideal)
        return measured;

    // Halve towards the narrowest width that keeps the line count.
    const double target = measured.height() + 0.5;
    double lower = std::min(start, 44.0);
    double upper = start;
    for (int step = 0; step < 10; ++step) {
        const double middle = (lower + upper) / 2;
        if (measure(middle).height() <= target)
            upper = middle;
        else
            lower = middle;
    }
    // The last middle when it fitted, else the upper bound: the upper bound either way.
    return measure(upper);
}

} // namespace nemba
