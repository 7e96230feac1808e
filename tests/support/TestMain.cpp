#include <QCoreApplication>

#include "WarningGate.h"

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
    return nemba::test::runTestMain<QCoreApplication>(argc, argv);
}
