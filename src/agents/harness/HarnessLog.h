#pragma once

#include <QLoggingCategory>

namespace nemba {

// "com.quellbrook.nemba.harness": the built-in bot's helpers and providers.
Q_DECLARE_LOGGING_CATEGORY(lcHarness)

} // namespace nemba
