/*
 * Provides the default language model, one that always reports the device as not eligible and
 * fails each request, and the texts that describe a model's availability. Callers can check
 * availability first or handle the error from the request.
 */
#include "LanguageModel.h"

namespace nemba {

namespace {

// No on-device model exists on this platform.
class UnavailableLanguageModel final : public LanguageModel
{
public:
    [[nodiscard]] LanguageModelAvailability availability() const override
    {
        return LanguageModelAvailability::unavailable(LanguageModelAvailability::UnavailableReason::deviceNotEligible);
    }

    [[nodiscard]] QCoro::Task<QJsonObject> respond(GuidedGenerationRequest) override
    {
        // The co_return below is never reached but makes this function a coroutine. The error is
        // therefore kept in the task and thrown where the caller awaits it, not at the call.
        throw LanguageModelError();
        co_return QJsonObject();
    }
};

} // namespace

QString onDeviceModelStatusText(const LanguageModelAvailability &availability)
{
    using Reason = LanguageModelAvailability::UnavailableReason;
    if (!availability.unavailableReason)
        return QStringLiteral("On");
    switch (*availability.unavailableReason) {
    case Reason::deviceNotEligible:
        return QStringLiteral("Not supported");
    case Reason::appleIntelligenceNotEnabled:
        return QStringLiteral("Off");
    case Reason::modelNotReady:
        return QStringLiteral("Getting ready");
    case Reason::other:
        // Leaves the switch for the general text at the end.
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

LanguageModel &LanguageModel::systemDefault()
{
    // One shared instance, built on first use and kept until the program exits; callers do not own
    // it.
    static UnavailableLanguageModel model;
    return model;
}

} // namespace nemba
