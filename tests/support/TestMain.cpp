#include <QCoreApplication>

#include "WarningGate.h"

#include <gtest/gtest.h>

// Coroutines that a test leaves suspended on purpose are never freed; leak
// reports would only be noise. Every other sanitizer finding ends the run.
extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0:abort_on_error=1";
}

extern "C" const char *__ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

int main(int argc, char **argv)
{
    nemba::test::installWarningGate();
    int result = 0;
    {
        QCoreApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = nemba::test::runGatedTests();
    }
    return nemba::test::warningGateResult(result);
}
