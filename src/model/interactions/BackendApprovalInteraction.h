#pragma once

#include "BackendApprovalChoice.h"
#include "foundation/data/Json.h"

#include <QList>
#include <QString>

#include <optional>

namespace nemba {

// A request for permission. Its choices have distinct ids: later duplicates are
// dropped when it is built or read.
// JSON keys: "title"?, "detail"?, "choices".
class BackendApprovalInteraction
{
public:
    BackendApprovalInteraction() = default;
    BackendApprovalInteraction(std::optional<QString> title, std::optional<QString> detail,
                               const QList<BackendApprovalChoice> &choices);

    [[nodiscard]] const std::optional<QString> &title() const { return m_title; }
    [[nodiscard]] const std::optional<QString> &detail() const { return m_detail; }
    [[nodiscard]] const QList<BackendApprovalChoice> &choices() const { return m_choices; }

    // The first choice with that id, if any.
    [[nodiscard]] std::optional<BackendApprovalChoice> choice(const QString &id) const;

    [[nodiscard]] QJsonObject toJson() const;
    // Lenient once the value is an object: a title or detail of another type
    // reads as none, unreadable choices are skipped, and no choices list at all
    // gives none.
    [[nodiscard]] static BackendApprovalInteraction fromJson(const JsonNode &node);

    friend bool operator==(const BackendApprovalInteraction &a, const BackendApprovalInteraction &b);

private:
    std::optional<QString> m_title;
    std::optional<QString> m_detail;
    QList<BackendApprovalChoice> m_choices;
};

} // namespace nemba
