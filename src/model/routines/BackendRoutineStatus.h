#pragma once

#include <QString>

#include <optional>

namespace nemba {

// The state a routine is in, as its back end reports or implies it.
class BackendRoutineStatus
{
public:
    // In case order.
    enum class Kind { scheduled, paused, running, completed, waitingForScheduler, disabledByBackend };

    [[nodiscard]] static BackendRoutineStatus scheduled() { return BackendRoutineStatus(Kind::scheduled); }
    // Disabled by the user.
    [[nodiscard]] static BackendRoutineStatus paused() { return BackendRoutineStatus(Kind::paused); }
    [[nodiscard]] static BackendRoutineStatus running() { return BackendRoutineStatus(Kind::running); }
    // Finished for good, such as a one-time routine that has run.
    [[nodiscard]] static BackendRoutineStatus completed() { return BackendRoutineStatus(Kind::completed); }
    // Due, but the back end's scheduler is not running it now.
    [[nodiscard]] static BackendRoutineStatus waitingForScheduler() { return BackendRoutineStatus(Kind::waitingForScheduler); }
    // Stopped by the back end itself; `reason` is for the user and may be empty.
    [[nodiscard]] static BackendRoutineStatus disabledByBackend(QString reason)
    {
        return BackendRoutineStatus(Kind::disabledByBackend, std::move(reason));
    }

    BackendRoutineStatus()
        : BackendRoutineStatus(Kind::scheduled)
    {
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The reason of disabledByBackend; none for every other case.
    [[nodiscard]] std::optional<QString> reason() const;

    friend bool operator==(const BackendRoutineStatus &a, const BackendRoutineStatus &b);

private:
    explicit BackendRoutineStatus(Kind kind, QString reason = QString())
        : m_kind(kind)
        , m_reason(std::move(reason))
    {
    }

    Kind m_kind;
    QString m_reason;
};

[[nodiscard]] size_t qHash(const BackendRoutineStatus &status, size_t seed = 0);

} // namespace nemba
