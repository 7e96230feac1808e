#pragma once

#include "BackendTokenUsage.h"

#include <QString>

#include <optional>
#include <variant>

namespace nemba {

// A call of a model during a turn, reported once when it starts and once when
// it completes.
struct BackendModelCall
{
    class Phase
    {
    public:
        // In case order.
        enum class Kind { started, completed };

        struct Completed
        {
            // Why the model stopped, when the agent said.
            std::optional<QString> stopReason;
            std::optional<BackendTokenUsage> usage;
            friend bool operator==(const Completed &a, const Completed &b);
        };

        [[nodiscard]] static Phase started() { return Phase(Started{}); }
        [[nodiscard]] static Phase completed(std::optional<QString> stopReason, std::optional<BackendTokenUsage> usage);

        [[nodiscard]] Kind kind() const { return Kind(m_value.index()); }
        [[nodiscard]] const Completed *asCompleted() const { return std::get_if<Completed>(&m_value); }

        friend bool operator==(const Phase &, const Phase &) = default;

    private:
        struct Started
        {
            friend bool operator==(const Started &, const Started &) = default;
        };

        explicit Phase(Started value)
            : m_value(value)
        {
        }
        explicit Phase(Completed value)
            : m_value(std::move(value))
        {
        }

        std::variant<Started, Completed> m_value;
    };

    Phase phase = Phase::started();
    // The model provider's name.
    std::optional<QString> provider;
    // The model that was asked for.
    std::optional<QString> model;
    // The model the provider named in its response.
    std::optional<QString> responseModel;

    friend bool operator==(const BackendModelCall &a, const BackendModelCall &b);
};

} // namespace nemba
