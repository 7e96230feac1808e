#pragma once

#include "foundation/NembaError.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

namespace nemba {

// Whether the on-device language model can be used, and why not.
struct LanguageModelAvailability
{
    enum class UnavailableReason { deviceNotEligible, appleIntelligenceNotEnabled, modelNotReady, other };

    // None when the model is available.
    std::optional<UnavailableReason> unavailableReason;

    [[nodiscard]] static LanguageModelAvailability available() { return {}; }
    [[nodiscard]] static LanguageModelAvailability unavailable(UnavailableReason reason) { return {reason}; }
    [[nodiscard]] bool isAvailable() const { return !unavailableReason; }

    friend bool operator==(const LanguageModelAvailability &, const LanguageModelAvailability &) = default;
};

// The shape a guided request asks the model to fill: an object of string properties.
struct GenerationSchema
{
    struct Property
    {
        QString name;
        QString description;

        friend bool operator==(const Property &, const Property &) = default;
    };

    QString typeDescription;
    QList<Property> properties;

    friend bool operator==(const GenerationSchema &, const GenerationSchema &) = default;
};

// One request of a fresh session without tools, with default generation options.
struct GuidedGenerationRequest
{
    QString instructions;
    QString prompt;
    GenerationSchema schema;
    bool includeSchemaInPrompt = true;
};

class LanguageModelError : public NembaError
{
public:
    [[nodiscard]] QString description() const override;
};

// The on-device language model. On platforms without one it reports itself
// unavailable; tests pass a double.
class LanguageModel
{
public:
    virtual ~LanguageModel() = default;

    [[nodiscard]] virtual LanguageModelAvailability availability() const = 0;
    // The generated content, an object with the schema's properties. Throws
    // when the model fails or is unavailable.
    [[nodiscard]] virtual QCoro::Task<QJsonObject> respond(GuidedGenerationRequest request) = 0;

    // The platform's default model; on Linux there is none (device not eligible).
    [[nodiscard]] static LanguageModel &systemDefault();
};

} // namespace nemba
