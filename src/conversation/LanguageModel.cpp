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
        throw LanguageModelError();
        co_return QJsonObject();
    }
};

} // namespace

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
    static UnavailableLanguageModel model;
    return model;
}

} // namespace nemba
