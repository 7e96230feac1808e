#pragma once

namespace nemba {

// True when the process runs as a test host: the environment holds
// "XCTestConfigurationFilePath". Read once, at first use; it never changes.
[[nodiscard]] bool runsInTestHost();

} // namespace nemba
