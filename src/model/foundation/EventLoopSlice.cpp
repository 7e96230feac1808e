/*
 * Times a slice of work and starts the next one only after the event loop has turned.
 */
#include "EventLoopSlice.h"

#include "AsyncToolkit.h"

namespace nemba {

EventLoopSlice::EventLoopSlice(std::chrono::nanoseconds length)
    : m_length(length)
    , m_start(std::chrono::steady_clock::now())
{
}

QCoro::Task<> EventLoopSlice::yield()
{
    co_await nextEventLoopTurn();
    m_start = std::chrono::steady_clock::now();
}

} // namespace nemba
