#pragma once

namespace nemba {

// The environment variable that makes a process a test host: set to any value,
// the empty one included, the process keeps its data and caches below a fresh
// folder of its own and sends no telemetry.
inline constexpr char testHostVariable[] = "NEMBA_TEST_HOST";

// True when the process runs as a test host: the environment holds
// testHostVariable. Read once, at first use; it never changes.
[[nodiscard]] bool runsInTestHost();

} // namespace nemba
