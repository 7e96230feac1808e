#pragma once

#include <QString>

#include <gtest/gtest.h>

namespace nemba::test {

// Fails the running test on a warning (or worse) from Qt or QML: a QML error,
// a binding loop, a file a view could not load, a report of
// QAbstractItemModelTester, a misuse of a Qt class. A warning while no test
// runs fails the whole run. Our own log categories pass, and so do the few
// lines allowed in WarningGate.cpp, each with its reason. The line is still
// printed, unless an UnprintedFaults lives. Installed once by the test mains;
// a handler a test installs later reaches it as long as it passes lines on
// (one that keeps a warning a test provokes on purpose does not).
void installWarningGate();

// While one lives, a warning that fails the running test is not printed as
// well: for the gate's own tests, which provoke such warnings on purpose.
class UnprintedFaults
{
public:
    UnprintedFaults();
    ~UnprintedFaults();
    UnprintedFaults(const UnprintedFaults &) = delete;
    UnprintedFaults &operator=(const UnprintedFaults &) = delete;
};

// Whether a warning (or worse) `message` of `category` fails the test.
[[nodiscard]] bool isFaultWarning(const char *category, const QString &message);

// RUN_ALL_TESTS(), with a gated warning between tests failing the run there.
[[nodiscard]] int runGatedTests();

// `result` or, if a gated warning came while no test ran, a failing exit code
// with those warnings printed. Call after the application object is gone.
[[nodiscard]] int warningGateResult(int result);

// A test main's body: the gate, an `App`, then every test.
template<typename App>
int runTestMain(int argc, char **argv)
{
    installWarningGate();
    int result = 0;
    {
        App app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = runGatedTests();
    }
    return warningGateResult(result);
}

} // namespace nemba::test
