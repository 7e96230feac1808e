#include <QApplication>

#include "WarningGate.h"

extern "C" const char *__asan_default_options()
{
    return "detect_leaks=0:abort_on_error=1";
}

extern "C" const char *__ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

// Views need a GUI application; the tray's fallback needs widgets.
int main(int argc, char **argv)
{
    return nemba::test::runTestMain<QApplication>(argc, argv);
}
