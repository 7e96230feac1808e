#include <QtGlobal>

namespace {

// Every test of this executable keeps its files below a fresh temporary root:
// start-up builds a chat coordinator whose media sweep removes files.
[[maybe_unused]] const bool isolatedRoots = [] {
    qputenv("XCTestConfigurationFilePath", "/dev/null");
    return true;
}();

} // namespace
