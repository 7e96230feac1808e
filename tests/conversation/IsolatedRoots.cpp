#include "foundation/system/TestHost.h"

#include <QtGlobal>

namespace {

// Every test of this executable keeps its files below a fresh temporary root:
// the media sweep removes files, and must never reach the user's folders.
[[maybe_unused]] const bool isolatedRoots = [] {
    qputenv(nemba::testHostVariable, "1");
    return true;
}();

} // namespace
