#pragma once

#include "GatewayService.h"
#include "RunTask.h"

#include <QEventLoop>
#include <QTimer>

namespace nemba::bench {

// Runs the event loop for that long.
inline void settle(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Loads the gateway's paired devices, starts it and waits, five seconds at
// most, until it serves.
inline void startServing(GatewayService &service)
{
    run([](GatewayService *gateway) -> QCoro::Task<bool> {
        co_await gateway->initialLoad();
        co_return true;
    }(&service));
    service.start();
    for (int i = 0; i < 500 && service.state() != GatewayServicing::State::running; ++i)
        settle(10);
}

} // namespace nemba::bench
