#include "AsyncThreadContext.h"

#include <QMetaObject>
#include <QObject>

#include <utility>

namespace nemba::detail {

struct ThreadContextHolder
{
    ~ThreadContextHolder()
    {
        if (context)
            context->shutDown();
    }

    std::shared_ptr<ThreadContext> context;
};

namespace {
thread_local ThreadContextHolder currentHolder;
}

ThreadContext::ThreadContext()
    : m_receiver(new QObject)
    , m_thread(std::this_thread::get_id())
{
}

ThreadContext::~ThreadContext()
{
    // Only reached after shutDown() on the owning thread, or for a context
    // whose thread never ended (the main thread at exit): nothing left to free.
}

std::shared_ptr<ThreadContext> ThreadContext::current()
{
    if (!currentHolder.context)
        currentHolder.context.reset(new ThreadContext);
    return currentHolder.context;
}

bool ThreadContext::post(std::function<void()> work)
{
    // Held while posting so shutDown() cannot delete the receiver under us.
    std::lock_guard lock(m_mutex);
    if (!m_receiver)
        return false;
    QMetaObject::invokeMethod(m_receiver, std::move(work), Qt::QueuedConnection);
    return true;
}

bool ThreadContext::isCurrentThread() const
{
    return std::this_thread::get_id() == m_thread;
}

QObject *ThreadContext::receiver() const
{
    std::lock_guard lock(m_mutex);
    return m_receiver;
}

void ThreadContext::shutDown()
{
    QObject *receiver = nullptr;
    {
        std::lock_guard lock(m_mutex);
        receiver = std::exchange(m_receiver, nullptr);
    }
    // Drops work still queued for this thread and deletes the timers parented here.
    delete receiver;
}

} // namespace nemba::detail
