#include "WarningGate.h"

#include <QMutex>
#include <QStringList>
#include <QtGlobal>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>

namespace nemba::test {

namespace {

QtMessageHandler s_previous = nullptr;
std::atomic<bool> s_running = false;
std::atomic<int> s_unprinted = 0;
QMutex s_mutex;
QStringList s_outsideTests;

// Qt's warnings that are no fault of ours, each with why it is let pass.
struct Allowed
{
    const char *category; // a prefix; empty for any
    const char *text;     // a part of the message; empty for any
    const char *reason;
};
constexpr Allowed allowed[] = {
    {"qt.gui.imageio", "", "tests hand the image readers broken and oversized images on purpose"},
    {"default", "This plugin does not support ", "the offscreen platform cannot raise a window or pass size hints"},
    {"default", "QStandardPaths: XDG_RUNTIME_DIR not set", "CI runs the tests without a login session"},
    {"default", "QNetworkReplyImplPrivate::error: Internal problem",
     "a failure Qt's HTTP thread had queued (the peer closing mid-body, say) reaches a reply the app aborted in "
     "that instant, and Qt warns that the reply fails twice: a race inside Qt, the app's handling unchanged"},
};

void gate(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const bool fault = type != QtDebugMsg && type != QtInfoMsg && isFaultWarning(context.category, message);
    if (s_previous && !(fault && s_unprinted > 0))
        s_previous(type, context, message);
    if (!fault)
        return;
    const std::string line = message.toStdString();
    // Between tests (a suite's set-up or tear-down) gtest fails the run itself.
    if (s_running) {
        ADD_FAILURE() << "Qt warned: " << line;
        return;
    }
    QMutexLocker lock(&s_mutex);
    s_outsideTests.append(message);
}

} // namespace

UnprintedFaults::UnprintedFaults()
{
    ++s_unprinted;
}

UnprintedFaults::~UnprintedFaults()
{
    --s_unprinted;
}

bool isFaultWarning(const char *category, const QString &message)
{
    const QLatin1String name(category ? category : "");
    // Our own categories log what the app tells its log, failures included.
    if (name.startsWith(QLatin1String("com.quellbrook.nemba.")))
        return false;
    for (const Allowed &entry : allowed) {
        if (name.startsWith(QLatin1String(entry.category)) && message.contains(QLatin1String(entry.text)))
            return false;
    }
    return true;
}

void installWarningGate()
{
    s_previous = qInstallMessageHandler(&gate);
}

int runGatedTests()
{
    s_running = true;
    const int result = RUN_ALL_TESTS();
    s_running = false;
    return result;
}

int warningGateResult(int result)
{
    QMutexLocker lock(&s_mutex);
    if (s_outsideTests.isEmpty())
        return result;
    for (const QString &message : std::as_const(s_outsideTests))
        std::fprintf(stderr, "Qt warned while no test ran: %s\n", qPrintable(message));
    return 1;
}

} // namespace nemba::test
