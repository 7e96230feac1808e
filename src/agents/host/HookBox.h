#pragma once

#include "TurnCompletionEvent.h"

#include <QMutex>
#include <QMutexLocker>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <utility>

namespace nemba {

// A replaceable hook shared between the Responses service and whoever installs
// it, possibly on another thread. The lock covers reading and replacing the
// function only; callers run the hook they read outside it, so a slow hook
// never holds up an install. The initial hook does nothing.
template<typename Argument>
class HookBox
{
public:
    using Hook = std::function<QCoro::Task<>(Argument)>;

    HookBox()
        : m_hook([](Argument) -> QCoro::Task<> { co_return; })
    {
    }
    HookBox(const HookBox &) = delete;
    HookBox &operator=(const HookBox &) = delete;

    void install(Hook hook)
    {
        QMutexLocker lock(&m_lock);
        m_hook = std::move(hook);
    }

    [[nodiscard]] Hook hook() const
    {
        QMutexLocker lock(&m_lock);
        return m_hook;
    }

private:
    mutable QMutex m_lock;
    Hook m_hook;
};

// Told of every finished turn (the gateway notifies paired devices).
using TurnCompletionHookBox = HookBox<TurnCompletionEvent>;
// Told the agent id whose back end announced a change of its sessions,
// routines or capabilities.
using BackendChangeHookBox = HookBox<QString>;

} // namespace nemba
