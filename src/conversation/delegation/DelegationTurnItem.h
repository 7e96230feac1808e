#pragma once

#include "BackendInteraction.h"
#include "BackendToolEvent.h"

#include <QString>

#include <optional>
#include <variant>

namespace nemba {

// A piece of streamed text in a turn. Identified by `id`.
struct DelegationText
{
    QString id;
    // Everything received for the item so far.
    QString content;

    friend bool operator==(const DelegationText &, const DelegationText &) = default;
};

// Where a delegated turn stands. A failure carries the sentence shown for it,
// which may be empty.
class DelegationTurnStatus
{
public:
    enum class Kind { running, completed, cancelled, failed };

    [[nodiscard]] static DelegationTurnStatus running() { return DelegationTurnStatus(Kind::running, {}); }
    [[nodiscard]] static DelegationTurnStatus completed() { return DelegationTurnStatus(Kind::completed, {}); }
    [[nodiscard]] static DelegationTurnStatus cancelled() { return DelegationTurnStatus(Kind::cancelled, {}); }
    [[nodiscard]] static DelegationTurnStatus failed(QString text) { return DelegationTurnStatus(Kind::failed, std::move(text)); }
    // The failure of a turn that was still running when the app closed: the
    // person quit, the bot did nothing wrong. Its text is stored and shown on
    // the turn's error badge.
    [[nodiscard]] static QString closedBeforeFinishingText() { return QStringLiteral("The app closed before this finished."); }
    [[nodiscard]] static DelegationTurnStatus closedBeforeFinishing() { return failed(closedBeforeFinishingText()); }
    [[nodiscard]] bool isClosedBeforeFinishing() const { return isFailed() && m_failure == closedBeforeFinishingText(); }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] bool isFailed() const { return m_kind == Kind::failed; }
    // The failure's text, also when empty; none for the other cases.
    [[nodiscard]] std::optional<QString> failureText() const
    {
        return isFailed() ? std::optional<QString>(m_failure) : std::nullopt;
    }

    friend bool operator==(const DelegationTurnStatus &, const DelegationTurnStatus &) = default;

private:
    DelegationTurnStatus(Kind kind, QString failure)
        : m_kind(kind)
        , m_failure(std::move(failure))
    {
    }

    Kind m_kind;
    QString m_failure; // empty unless failed
};

// One element of a turn's output, in the order the turn shows it.
class DelegationTurnItem
{
public:
    enum class Kind { activity, reasoning, tool, interaction, answer };

    [[nodiscard]] static DelegationTurnItem activity(DelegationText text) { return {Kind::activity, std::move(text)}; }
    [[nodiscard]] static DelegationTurnItem reasoning(DelegationText text) { return {Kind::reasoning, std::move(text)}; }
    [[nodiscard]] static DelegationTurnItem answer(DelegationText text) { return {Kind::answer, std::move(text)}; }
    [[nodiscard]] static DelegationTurnItem tool(BackendToolEvent event) { return {Kind::tool, std::move(event)}; }
    [[nodiscard]] static DelegationTurnItem interaction(BackendInteraction interaction)
    {
        return {Kind::interaction, std::move(interaction)};
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The payload of the matching cases; null for the others.
    [[nodiscard]] const DelegationText *text() const { return std::get_if<DelegationText>(&m_payload); }
    [[nodiscard]] const BackendToolEvent *toolEvent() const { return std::get_if<BackendToolEvent>(&m_payload); }
    [[nodiscard]] const BackendInteraction *interactionRequest() const
    {
        return std::get_if<BackendInteraction>(&m_payload);
    }
    [[nodiscard]] DelegationText *text() { return std::get_if<DelegationText>(&m_payload); }
    [[nodiscard]] BackendToolEvent *toolEvent() { return std::get_if<BackendToolEvent>(&m_payload); }
    [[nodiscard]] BackendInteraction *interactionRequest() { return std::get_if<BackendInteraction>(&m_payload); }

    // The kind's prefix and the payload's id, so items of different kinds never
    // share an identity: "activity-<id>", "tool-<id>", ...
    [[nodiscard]] QString id() const;

    friend bool operator==(const DelegationTurnItem &, const DelegationTurnItem &) = default;

private:
    using Payload = std::variant<DelegationText, BackendToolEvent, BackendInteraction>;

    DelegationTurnItem(Kind kind, Payload payload)
        : m_kind(kind)
        , m_payload(std::move(payload))
    {
    }

    Kind m_kind;
    Payload m_payload;
};

} // namespace nemba
