#pragma once

#include "foundation/data/Json.h"

#include <QList>
#include <QString>

#include <optional>

namespace nemba {

// What granting a request covers. JSON: the string.
enum class BackendApprovalScope {
    once,    // this one action
    session, // the rest of the chat
    always,  // from now on
    deny,    // refuse
};

template<>
struct EnumTable<BackendApprovalScope>
{
    static constexpr std::string_view name = "BackendApprovalScope";
    static constexpr std::array entries{
        EnumEntry<BackendApprovalScope>{BackendApprovalScope::once, "once"},
        EnumEntry<BackendApprovalScope>{BackendApprovalScope::session, "session"},
        EnumEntry<BackendApprovalScope>{BackendApprovalScope::always, "always"},
        EnumEntry<BackendApprovalScope>{BackendApprovalScope::deny, "deny"},
    };
};

[[nodiscard]] inline size_t qHash(BackendApprovalScope scope, size_t seed = 0)
{
    return ::qHash(int(scope), seed);
}

// One way to answer a request for permission; `id` is sent back as the answer.
// JSON keys: "id", "label"?, "scope".
struct BackendApprovalChoice
{
    QString id;
    std::optional<QString> label;
    BackendApprovalScope scope = BackendApprovalScope::once;

    // In list order, each choice whose id has not occurred earlier.
    [[nodiscard]] static QList<BackendApprovalChoice> uniquedByID(const QList<BackendApprovalChoice> &choices);

    [[nodiscard]] QJsonObject toJson() const;
    // Strict: "id" and a known "scope" are required.
    [[nodiscard]] static BackendApprovalChoice fromJson(const JsonNode &node);

    friend bool operator==(const BackendApprovalChoice &a, const BackendApprovalChoice &b);
};

} // namespace nemba
