#pragma once

#include "BackendInteraction.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace nemba::HermesTUIApprovals {

// An "approval.request" payload (or a pending approval Hermes lists) as an
// approval interaction; none without a non-blank "request_id". Only the
// choices "once", "session", "always" and "deny" are offered.
[[nodiscard]] std::optional<BackendInteraction> approvalInteraction(const QJsonObject &request,
                                                                    const std::optional<QString> &sourceTurnID,
                                                                    const QDateTime &createdAt);

} // namespace nemba::HermesTUIApprovals
