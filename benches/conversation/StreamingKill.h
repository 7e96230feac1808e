#pragma once

#include <optional>

namespace nemba::bench {

// The streaming kill bench's child: when this process was started as one, it
// streams until it is killed (the result is only for a failed start); none
// otherwise, and the benchmarks run.
std::optional<int> streamUntilKilledIfAsked(int argc, char **argv);

} // namespace nemba::bench
