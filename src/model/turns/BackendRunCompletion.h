#pragma once

#include <QDateTime>
#include <QJsonObject>

#include <optional>

namespace nemba {

// When a routine last ran. `unreported`: the back end gives no last runs at all;
// `never`: it does, and this routine has not run yet.
class BackendRunCompletion
{
public:
    // In case order.
    enum class Kind { unreported, never, at };

    [[nodiscard]] static BackendRunCompletion unreported() { return BackendRunCompletion(Kind::unreported, QDateTime()); }
    [[nodiscard]] static BackendRunCompletion never() { return BackendRunCompletion(Kind::never, QDateTime()); }
    [[nodiscard]] static BackendRunCompletion at(QDateTime instant) { return BackendRunCompletion(Kind::at, std::move(instant)); }

    BackendRunCompletion()
        : BackendRunCompletion(Kind::unreported, QDateTime())
    {
    }

    // From a scheduled job as agents report it: no "last_run_at" key gives
    // unreported, null gives never, a date gives at, anything else unreported.
    [[nodiscard]] static BackendRunCompletion fromLastRun(const QJsonObject &job);

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The instant of `at`; none for the other cases.
    [[nodiscard]] std::optional<QDateTime> instant() const;

    friend bool operator==(const BackendRunCompletion &a, const BackendRunCompletion &b);

private:
    BackendRunCompletion(Kind kind, QDateTime instant)
        : m_kind(kind)
        , m_instant(std::move(instant))
    {
    }

    Kind m_kind;
    QDateTime m_instant;
};

[[nodiscard]] size_t qHash(const BackendRunCompletion &completion, size_t seed = 0);

} // namespace nemba
