#include "foundation/system/TestHost.h"

#include <QtGlobal>

namespace {

// Every test of this executable keeps its files below a fresh temporary root:
// start-up builds a chat coordinator whose media sweep removes files.
[[maybe_unused]] const bool isolatedRoots = [] {
    qputenv(nemba::testHostVariable, "1");
    return true;
}();

} // namespace
