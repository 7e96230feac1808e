#pragma once

#include "ConnectionSchedule.h"
#include "ConnectionTarget.h"

#include "BackendID.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

namespace nemba {

class BackendRegistry;

// What the registry asks of the supervisor of its reachability checks. The
// registry builds one at construction, owns it, and lets it know the registry
// through attach(); the supervisor refers back to it without owning it. Every
// call runs on the main thread.
class ConnectionSupervising
{
public:
    virtual ~ConnectionSupervising() = default;

    // The back-reference; called once, while the registry is being built.
    virtual void attach(BackendRegistry *registry) = 0;

    // The check records. The registry requests checks, writes fresh records and
    // syncs it with its targets directly, then starts a pass.
    [[nodiscard]] virtual ConnectionSchedule &schedule() = 0;
    // Starts a check pass unless one runs; a running pass picks up new requests.
    virtual void startPass() = 0;
    [[nodiscard]] virtual bool isPassRunning() const = 0;
    // Completes when the pass running now has ended; at once when none runs.
    [[nodiscard]] virtual QCoro::Task<> waitForRunningPass() = 0;
    // Asks for capability checks of the bots and completes when the pass that
    // serves them has ended.
    [[nodiscard]] virtual QCoro::Task<> checkNow(QList<BackendID> ids) = 0;

    // An operation on the bot's current instance succeeded.
    virtual void recordLiveSuccess(const BackendID &id) = 0;
    // An operation on the bot's current instance failed with a connection error.
    virtual void recordLiveFailure(const BackendID &id) = 0;
    // Gives the target a fresh record and starts a pass.
    virtual void scheduleNewTarget(const ConnectionTarget &target) = 0;
    // A computer's pairing was made or changed: reset its links and check it anew.
    virtual void reconnect(const QString &computerID) = 0;
    // A computer was unpaired: forget its drop verification and link reset.
    virtual void resetComputer(const QString &computerID) = 0;
    // Connection recovery with the given number of short probe rounds.
    virtual void recover(int rounds) = 0;

    // Set while the main window is in the background.
    [[nodiscard]] virtual bool enteredBackground() const = 0;
    virtual void setEnteredBackground(bool entered) = 0;

protected:
    ConnectionSupervising() = default;
    ConnectionSupervising(const ConnectionSupervising &) = delete;
    ConnectionSupervising &operator=(const ConnectionSupervising &) = delete;
};

} // namespace nemba
