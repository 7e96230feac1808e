#include "foundation/system/TestHost.h"

#include <QtGlobal>

namespace {

// Every test of this executable keeps its files below a fresh temporary root:
// deliveries write files into the media folder, never the user's.
[[maybe_unused]] const bool isolatedRoots = [] {
    qputenv(nemba::testHostVariable, "1");
    return true;
}();

} // namespace
