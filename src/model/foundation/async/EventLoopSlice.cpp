/*
 * Restarts the time slice whenever the thread's event dispatcher wakes or yield() resumes, so
 * due() measures only the work done since then.
 */
#include "EventLoopSlice.h"

#include "foundation/async/AsyncToolkit.h"

#include <QAbstractEventDispatcher>
#include <QThread>

namespace nemba {

EventLoopSlice::EventLoopSlice(std::chrono::nanoseconds length)
    : m_length(length)
    , m_start(std::chrono::steady_clock::now())
{
    // Each turn of the loop begins with the dispatcher waking.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread()))
        m_awake = QObject::connect(dispatcher, &QAbstractEventDispatcher::awake,
                                   [this] { m_start = std::chrono::steady_clock::now(); });
}

EventLoopSlice::~EventLoopSlice()
{
    // The awake handler captures this without a context object, so Qt would not drop it when the
    // slice goes.
    QObject::disconnect(m_awake);
}

QCoro::Task<> EventLoopSlice::yield()
{
    co_await nextEventLoopTurn();
    m_start = std::chrono::steady_clock::now();
}

} // namespace nemba
