#include "TestSupport.h"

#include <QtGlobal>

namespace nemba::test {

void pumpEvents(int rounds)
{
    for (int i = 0; i < rounds; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds limit)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return done();
}

void failTimedOut(std::chrono::milliseconds limit)
{
    // The suspended task still refers to the caller's frame: end the run.
    qFatal("a task did not finish within %lld ms", static_cast<long long>(limit.count()));
}

} // namespace nemba::test
