#pragma once

#include "BackendApprovalInteraction.h"
#include "BackendQuestionInteraction.h"
#include "foundation/data/Json.h"

#include <QString>

#include <variant>

namespace nemba {

// What an interaction asks: questions, a permission, or a kind of request this
// program does not handle (kept by name so it can still be shown and closed).
// JSON: {"question"|"approval"|"unsupported": {"_0": payload}}.
class BackendInteractionKind
{
public:
    // In case order.
    enum class Kind { question, approval, unsupported };

    struct Unsupported
    {
        // The kind's name; empty when the bot gave none.
        QString name;
        friend bool operator==(const Unsupported &a, const Unsupported &b);
    };

    BackendInteractionKind()
        : m_value(Unsupported{})
    {
    }

    [[nodiscard]] static BackendInteractionKind question(BackendQuestionInteraction interaction);
    [[nodiscard]] static BackendInteractionKind approval(BackendApprovalInteraction interaction);
    [[nodiscard]] static BackendInteractionKind unsupported(QString name);

    [[nodiscard]] Kind kind() const { return Kind(m_value.index()); }
    [[nodiscard]] const BackendQuestionInteraction *asQuestion() const { return std::get_if<BackendQuestionInteraction>(&m_value); }
    [[nodiscard]] const BackendApprovalInteraction *asApproval() const { return std::get_if<BackendApprovalInteraction>(&m_value); }
    [[nodiscard]] const Unsupported *asUnsupported() const { return std::get_if<Unsupported>(&m_value); }

    // The word that names the kind to the user.
    [[nodiscard]] QString title() const;
    [[nodiscard]] bool isApproval() const { return kind() == Kind::approval; }

    [[nodiscard]] QJsonObject toJson() const;
    // A question or unsupported part that cannot be read fails; an approval part
    // that cannot be read gives an empty approval; an unknown case key gives
    // `unsupported` with that key as its name.
    [[nodiscard]] static BackendInteractionKind fromJson(const JsonNode &node);

    friend bool operator==(const BackendInteractionKind &, const BackendInteractionKind &) = default;

private:
    using Value = std::variant<BackendQuestionInteraction, BackendApprovalInteraction, Unsupported>;

    explicit BackendInteractionKind(BackendQuestionInteraction value)
        : m_value(std::move(value))
    {
    }
    explicit BackendInteractionKind(BackendApprovalInteraction value)
        : m_value(std::move(value))
    {
    }
    explicit BackendInteractionKind(Unsupported value)
        : m_value(std::move(value))
    {
    }

    Value m_value;
};

} // namespace nemba
