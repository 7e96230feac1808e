#pragma once

#include "Exchange.h"

#include <QString>

#include <optional>

namespace nemba {

// The one line a turn's activity card shows collapsed. Pure.
namespace activityCardText {

// The bot's name and what it is doing or did, with the time when known:
// "Scout working for 1m 5s", "Scout failed", "Scout worked for 59s" ...;
// running while its computer cannot be reached, "Scout waiting for Studio".
[[nodiscard]] QString turnActivitySummary(const QString &name, std::optional<ExchangeStatus> status,
                                          std::optional<qint64> seconds,
                                          const std::optional<QString> &waitingFor = std::nullopt);

// The tools of the items, reasoning segments ("_thinking") left out.
[[nodiscard]] qsizetype toolCount(const DelegationTurnItems &items);

// The card opens: it has items to list or a failure to show.
[[nodiscard]] bool hasActivity(const DelegationTurnItems &items, const std::optional<QString> &failureText);

// The bubble shows the card: while running, or with something to open.
[[nodiscard]] bool showsCard(const Exchange &exchange);

} // namespace activityCardText
} // namespace nemba
