#pragma once

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

namespace nemba {

class RoutineDeliveryService;

// A routine result delivered recently for an agent of this computer, as the
// routine service hands it to its settle hook (so paired phones hear of it).
struct RoutineDelivery
{
    QString agentName;
    // The chat's title, or the routine's name when the chat has none.
    QString chatTitle;
    // The routine's origin session, or the run's own session without one.
    QString sessionID;
    QString agentID;
    QString replyText;

    friend bool operator==(const RoutineDelivery &, const RoutineDelivery &) = default;
};

// What start-up needs of the routine service: where settled results go, and
// the seam the chat coordinator registers its delivery target through.
class RoutineServicing
{
public:
    // Called on the main thread; the sweep waits until its task ends, so a
    // delivery counts as settled only once the hook's work (the push to the
    // paired phones) is done. It must not throw.
    using SettleHook = std::function<QCoro::Task<>(RoutineDelivery)>;

    virtual ~RoutineServicing() = default;
    // Called with each routine result the service settles; replaced by every call.
    virtual void setSettleHook(SettleHook hook) = 0;
    // Where the chat coordinator registers its delivery target.
    [[nodiscard]] virtual RoutineDeliveryService &deliveryService() = 0;
};

} // namespace nemba
