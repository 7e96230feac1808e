#include "QuitOnSignals.h"

#include "AppLog.h"

#include <QCoreApplication>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace nemba {

namespace {

// [0] written by the handler, [1] read by the event loop. One pair per process.
int s_pipe[2] = {-1, -1};

void handleSignal(int signal)
{
    const int saved = errno;
    const char byte = char(signal);
    // Non-blocking: a full pipe already holds a pending quit.
    (void)::write(s_pipe[0], &byte, 1);
    errno = saved;
}

void setHandler(int signal, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

} // namespace

QuitOnSignals::QuitOnSignals(QObject *parent)
    : QObject(parent)
{
    if (s_pipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, s_pipe) != 0) {
        logError(QStringLiteral("signals: no pipe for an orderly quit: %1").arg(QString::fromLocal8Bit(strerror(errno))),
                 lcApp());
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(s_pipe[1], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &QuitOnSignals::take);
    setHandler(SIGTERM, &handleSignal);
    setHandler(SIGINT, &handleSignal);
}

QuitOnSignals::~QuitOnSignals()
{
    if (!m_notifier)
        return;
    setHandler(SIGTERM, SIG_DFL);
    setHandler(SIGINT, SIG_DFL);
}

void QuitOnSignals::take()
{
    char byte = 0;
    int signal = 0;
    while (::read(s_pipe[1], &byte, 1) == 1)
        signal = byte;
    if (signal == 0)
        return;
    // Should the orderly quit hang, the next signal is not caught.
    setHandler(SIGTERM, SIG_DFL);
    setHandler(SIGINT, SIG_DFL);
    m_notifier->setEnabled(false);
    logInfo(QStringLiteral("quitting on signal %1").arg(signal), lcApp());
    QCoreApplication::quit();
}

} // namespace nemba
