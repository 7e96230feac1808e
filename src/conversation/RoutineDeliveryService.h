#pragma once

#include <QString>

#include <memory>

namespace nemba {

class RoutineDeliveryTarget;

// What the chat window needs of the routine service: registering where
// results go, and telling it which chat was opened. Main thread.
class RoutineDeliveryService
{
public:
    virtual ~RoutineDeliveryService() = default;

    // Lists the target (held weakly) or marks it awake again, and starts the
    // service when it is not running.
    virtual void attach(std::weak_ptr<RoutineDeliveryTarget> target) = 0;
    // Asks for a sweep soon when routines deliver into the chat.
    virtual void noteChats(const QString &chatID) = 0;
};

// Delivers nothing; for an application without routines.
class NullRoutineDeliveryService final : public RoutineDeliveryService
{
public:
    void attach(std::weak_ptr<RoutineDeliveryTarget>) override {}
    void noteChats(const QString &) override {}
};

} // namespace nemba
