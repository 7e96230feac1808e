#pragma once

#include <QString>

#include <optional>

namespace nemba {

// How one run of a routine ended.
class BackendRunOutcome
{
public:
    // In case order.
    enum class Kind { ok, failed, skipped };

    [[nodiscard]] static BackendRunOutcome ok() { return BackendRunOutcome(Kind::ok); }
    // `message` is the back end's error text; none when it gave none, which is
    // not the same as an empty text.
    [[nodiscard]] static BackendRunOutcome failed(std::optional<QString> message = std::nullopt);
    [[nodiscard]] static BackendRunOutcome skipped() { return BackendRunOutcome(Kind::skipped); }

    BackendRunOutcome()
        : BackendRunOutcome(Kind::ok)
    {
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The message of a failure; none for ok and skipped.
    [[nodiscard]] const std::optional<QString> &failureMessage() const { return m_message; }

    friend bool operator==(const BackendRunOutcome &a, const BackendRunOutcome &b);

private:
    explicit BackendRunOutcome(Kind kind, std::optional<QString> message = std::nullopt)
        : m_kind(kind)
        , m_message(std::move(message))
    {
    }

    Kind m_kind;
    std::optional<QString> m_message;
};

[[nodiscard]] size_t qHash(const BackendRunOutcome &outcome, size_t seed = 0);

} // namespace nemba
