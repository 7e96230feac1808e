/*
 * Words the collapsed card line and decides what counts as a tool, as activity and as a reason to
 * show the card, from the arguments alone and without keeping state.
 */
#include "ActivityCardText.h"

#include "DelegationReconciliation.h"
#include "ExchangeProjection.h"

namespace nemba::activityCardText {

QString turnActivitySummary(const QString &name, std::optional<ExchangeStatus> status, std::optional<qint64> seconds,
                            const std::optional<QString> &waitingFor)
{
    // `timed` ends in a space and takes the elapsed label after it; without seconds `untimed`
    // stands alone, so a failed turn reads "Scout failed after " plus the label, or just "Scout
    // failed".
    const auto ending = [&seconds](const QString &timed, const QString &untimed) {
        return seconds ? timed + DelegationReconciliation::elapsedLabel(*seconds) : untimed;
    };
    // A missing status reads as completed, so the line says "worked for" or "finished".
    switch (status.value_or(ExchangeStatus::completed)) {
    case ExchangeStatus::queued:
        // Waiting behind another turn is not working on it.
        return ExchangeProjection::queuedSentence(name);
    case ExchangeStatus::running:
        // Not working on it: the request or the reply is held until the computer is back.
        if (waitingFor)
            return name + QStringLiteral(" waiting for ") + *waitingFor;
        return name + ending(QStringLiteral(" working for "), QStringLiteral(" working"));
    case ExchangeStatus::failed:
        return name + ending(QStringLiteral(" failed after "), QStringLiteral(" failed"));
    case ExchangeStatus::cancelled:
        return name + ending(QStringLiteral(" stopped after "), QStringLiteral(" stopped"));
    case ExchangeStatus::completed:
        break;
    }
    return name + ending(QStringLiteral(" worked for "), QStringLiteral(" finished"));
}

qsizetype toolCount(const DelegationTurnItems &items)
{
    return std::count_if(items.cbegin(), items.cend(), [](const DelegationTurnItem &item) {
        const BackendToolEvent *tool = item.toolEvent();
        // A reasoning segment can carry a tool event too and is told apart by its name, so the
        // kind alone is not enough.
        return item.kind() == DelegationTurnItem::Kind::tool && tool && tool->name != BackendToolEvent::thinkingName;
    });
}

bool hasActivity(const DelegationTurnItems &items, const std::optional<QString> &failureText)
{
    return !items.isEmpty() || failureText.has_value();
}

// A queued exchange with neither items nor a failure stays hidden.
bool showsCard(const Exchange &exchange)
{
    return exchange.status == ExchangeStatus::running || exchange.failureText.has_value()
        || !exchange.activityItems().isEmpty();
}

} // namespace nemba::activityCardText
