#pragma once

#include "ResponseFields.h"

#include "BackendInteraction.h"
#include "BackendInteractionKind.h"

#include <QString>

#include <optional>

namespace nemba {

// One output item of a response, or one item of a session's history. JSON: one
// object of "id", "type", "status" and every entry of `fields`.
struct ResponseItem
{
    // The item types that carry an interaction under the key "interaction".
    static inline const QString approvalRequestType = QStringLiteral("nemba:approval_request");
    static inline const QString elicitationRequestType = QStringLiteral("nemba:elicitation_request");

    QString id;
    QString type;
    QString status;
    // Every other key of the item, such as a message's "role" and "content".
    ResponseFields fields;

    // The texts of the "output_text" parts under "content", joined; empty
    // without such a list. The item's type is not looked at.
    [[nodiscard]] QString outputText() const;

    // The item type that announces an interaction of this kind: approvals have
    // one of their own, questions and unsupported kinds share the other.
    [[nodiscard]] static QString interactionItemType(const BackendInteractionKind &kind);
    // The interaction under "interaction", whatever the item's type; none when
    // the key is missing or its value is no interaction.
    [[nodiscard]] std::optional<BackendInteraction> interaction() const;

    [[nodiscard]] QJsonObject toJson() const;
    // "id", "type" and "status" must be strings: otherwise "Response item is incomplete."
    [[nodiscard]] static ResponseItem fromJson(const JsonNode &node);

    friend bool operator==(const ResponseItem &, const ResponseItem &) = default;
};

} // namespace nemba
