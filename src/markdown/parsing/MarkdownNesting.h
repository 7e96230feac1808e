#pragma once

namespace nemba {

// How many levels of lists and quotes, of inline spans inside one block, and
// of groups inside one formula are drawn as structure. A reply may nest as
// deep as it likes; what lies below the last level drawn is kept as text in
// that level, so neither the views nor the walks that build them grow with it.
inline constexpr int kMarkdownNestingLimit = 32;

} // namespace nemba
