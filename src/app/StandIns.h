#pragma once

#include "ChatSide.h"

#include "BackendRegistry.h"

#include <memory>

namespace nemba {

// The registry start-up uses: the live registry, or in a test host the test
// registry with no bots on computer "local", which makes no bots, dials no
// computer and checks nothing.
[[nodiscard]] std::unique_ptr<BackendRegistry> makeStartupRegistry(bool testHost);

} // namespace nemba
