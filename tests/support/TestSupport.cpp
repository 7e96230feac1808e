#include "TestSupport.h"

#include <QtGlobal>

namespace nemba::test {

void pumpEvents(int rounds)
{
    for (int i = 0; i < rounds; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void failTimedOut(std::chrono::milliseconds limit)
{
    // The suspended task still refers to the caller's frame: end the run.
    qFatal("a task did not finish within %lld ms", static_cast<long long>(limit.count()));
}

} // namespace nemba::test
