/*
 * Turns a bot's raw error text into one sentence to show, trying exact known sentences first, then
 * telling phrases, then a generic sentence that any other text gets.
 */
#include "FailureText.h"

#include "ComputerLostTurnError.h"
#include "ComputerUnreachableError.h"
#include "DelegationTurnItem.h"
#include "GatewayRejection.h"

namespace nemba {

QString friendlyFailureText(const QString &errorText)
{
    if (errorText == DelegationTurnStatus::closedBeforeFinishingText())
        return QStringLiteral("Nemba closed before it finished; the bot did nothing wrong.");
    // The computer's own sentence says what happened better than any guess.
    for (const QString &sentence :
         {ComputerUnreachableError::sentence, ComputerLostTurnError::sentence, GatewayRejection::notPairedSentence}) {
        // Compared with case and only at the start of the text; whatever follows the known
        // sentence is dropped.
        if (errorText.startsWith(sentence))
            return sentence;
    }
    const QString text = errorText.toLower();
    // The two parts may stand apart and in either order, so "Model 'x' not found" matches.
    if (text.contains(QLatin1String("model")) && text.contains(QLatin1String("not found")))
        return QStringLiteral("Its model isn't available. Update its model setting, then try again.");
    if (text.contains(QLatin1String("connection refused")) || text.contains(QLatin1String("could not connect")))
        return QStringLiteral("It couldn't be reached. Check that it is running, then try again.");
    return QStringLiteral("The bot reported an error.");
}

} // namespace nemba
