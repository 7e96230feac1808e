#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <chrono>
#include <optional>
#include <variant>

namespace nemba {

// When a routine runs. Values are kept exactly as given; whether a back end can
// run a timing is that back end's business.
class BackendRoutineTiming
{
public:
    // In case order.
    enum class Kind { once, every, cron, other };

    struct Once
    {
        QDateTime at;
        friend bool operator==(const Once &, const Once &) = default;
    };
    struct Every
    {
        std::chrono::nanoseconds interval;
        // The instant the intervals count from; none when not set.
        std::optional<QDateTime> anchor;
        friend bool operator==(const Every &, const Every &) = default;
    };
    struct Cron
    {
        QString expression;
        // None: the back end's own time zone.
        std::optional<QTimeZone> timeZone;
        friend bool operator==(const Cron &a, const Cron &b);
    };
    // A schedule the other cases cannot hold, shown as `display`.
    struct Other
    {
        QString display;
        friend bool operator==(const Other &a, const Other &b);
    };

    BackendRoutineTiming(Once once)
        : m_value(std::move(once))
    {
    }
    BackendRoutineTiming(Every every)
        : m_value(std::move(every))
    {
    }
    BackendRoutineTiming(Cron cron)
        : m_value(std::move(cron))
    {
    }
    BackendRoutineTiming(Other other)
        : m_value(std::move(other))
    {
    }

    [[nodiscard]] static BackendRoutineTiming once(QDateTime at);
    [[nodiscard]] static BackendRoutineTiming every(std::chrono::nanoseconds interval,
                                                    std::optional<QDateTime> anchor = std::nullopt);
    [[nodiscard]] static BackendRoutineTiming cron(QString expression, std::optional<QTimeZone> timeZone = std::nullopt);
    [[nodiscard]] static BackendRoutineTiming other(QString display);

    [[nodiscard]] Kind kind() const { return Kind(m_value.index()); }
    [[nodiscard]] const Once *asOnce() const { return std::get_if<Once>(&m_value); }
    [[nodiscard]] const Every *asEvery() const { return std::get_if<Every>(&m_value); }
    [[nodiscard]] const Cron *asCron() const { return std::get_if<Cron>(&m_value); }
    [[nodiscard]] const Other *asOther() const { return std::get_if<Other>(&m_value); }
    [[nodiscard]] const std::variant<Once, Every, Cron, Other> &value() const { return m_value; }

    friend bool operator==(const BackendRoutineTiming &, const BackendRoutineTiming &) = default;

private:
    std::variant<Once, Every, Cron, Other> m_value;
};

[[nodiscard]] size_t qHash(const BackendRoutineTiming &timing, size_t seed = 0);

} // namespace nemba
