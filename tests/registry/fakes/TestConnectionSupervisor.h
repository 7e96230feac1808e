#pragma once

#include "ConnectionSupervising.h"

#include "foundation/async/AsyncResult.h"

#include <QStringList>

#include <optional>

namespace nemba::test {

// Records what the registry asks of its connection supervisor, as
// "<operation> <argument>", and keeps a real schedule for the registry to edit.
// A pass "runs" while `runningPass` is set and unsettled; checkNow() waits for
// `checkGate` when one is set.
class TestConnectionSupervisor final : public ConnectionSupervising
{
public:
    BackendRegistry *registry = nullptr;
    ConnectionSchedule scheduleRecords;
    QStringList log;
    bool background = false;
    // Off for long runs (the soak bench), where a line per request would grow without end.
    bool logsLiveResults = true;
    std::optional<AsyncResult<void>> runningPass;
    std::optional<AsyncResult<void>> checkGate;

    ~TestConnectionSupervisor() override
    {
        // Nothing may stay suspended on a supervisor that is gone.
        if (runningPass)
            runningPass->resolve();
        if (checkGate)
            checkGate->resolve();
    }

    void attach(BackendRegistry *owner) override
    {
        registry = owner;
        log.append(QStringLiteral("attach"));
    }

    ConnectionSchedule &schedule() override { return scheduleRecords; }
    void startPass() override { log.append(QStringLiteral("startPass")); }
    bool isPassRunning() const override { return runningPass && !runningPass->isSettled(); }

    QCoro::Task<> waitForRunningPass() override
    {
        if (!runningPass)
            return done();
        return runningPass->task();
    }

    QCoro::Task<> checkNow(QList<BackendID> ids) override
    {
        QStringList names;
        for (const BackendID &id : ids)
            names.append(id.rawValue);
        log.append(QStringLiteral("checkNow ") + names.join(QLatin1Char(',')));
        if (!checkGate)
            return done();
        return checkGate->task();
    }

    void recordLiveSuccess(const BackendID &id) override
    {
        if (logsLiveResults)
            log.append(QStringLiteral("recordLiveSuccess ") + id.rawValue);
    }
    void recordLiveFailure(const BackendID &id) override
    {
        if (logsLiveResults)
            log.append(QStringLiteral("recordLiveFailure ") + id.rawValue);
    }

    void scheduleNewTarget(const ConnectionTarget &target) override
    {
        scheduleRecords.records.insert(target, ConnectionSchedule::Record());
        log.append(QStringLiteral("scheduleNewTarget ") + target.id());
    }

    void reconnect(const QString &computerID) override { log.append(QStringLiteral("reconnect ") + computerID); }
    void resetComputer(const QString &computerID) override { log.append(QStringLiteral("resetComputer ") + computerID); }
    void recover(int rounds) override { log.append(QStringLiteral("recover %1").arg(rounds)); }

    bool enteredBackground() const override { return background; }
    void setEnteredBackground(bool entered) override { background = entered; }

    // The log lines that start with `prefix`.
    [[nodiscard]] QStringList calls(const QString &prefix) const
    {
        QStringList result;
        for (const QString &line : log) {
            if (line.startsWith(prefix))
                result.append(line);
        }
        return result;
    }

private:
    static QCoro::Task<> done() { co_return; }
};

} // namespace nemba::test
