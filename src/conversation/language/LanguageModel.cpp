/*
 * Words the on-device model's state for display and gives the model interface its default
 * behaviour, for models that offer no sessions or have no state to read again.
 */
#include "LanguageModel.h"

namespace nemba {

QString onDeviceModelStatusText(const LanguageModelAvailability &availability)
{
    using Reason = LanguageModelAvailability::UnavailableReason;
    if (!availability.unavailableReason)
        return QStringLiteral("On");
    switch (*availability.unavailableReason) {
    case Reason::deviceNotEligible:
        return QStringLiteral("Not supported");
    case Reason::notEnabled:
        return QStringLiteral("Off");
    case Reason::modelNotReady:
        return QStringLiteral("Getting ready");
    case Reason::notRunning:
        return QStringLiteral("Not running");
    // Goes on to the general word after the switch, as an unlisted value would.
    case Reason::other:
        break;
    }
    return QStringLiteral("Unavailable");
}

QString LanguageModelError::description() const
{
    return QStringLiteral("The on-device model isn't available.");
}

std::unique_ptr<LanguageModelSession> LanguageModel::makeSession(const QString &)
{
    throw LanguageModelError();
}

// The callback is dropped uncalled, so a caller must not wait for it.
void LanguageModel::refreshAvailability(std::function<void()>) const {}

} // namespace nemba
