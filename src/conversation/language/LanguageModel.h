#pragma once

#include "foundation/async/Channel.h"
#include "foundation/system/NembaError.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace nemba {

// Whether the on-device language model can be used, and why not.
struct LanguageModelAvailability
{
    // notRunning: no model server answered where the model is looked for.
    enum class UnavailableReason { deviceNotEligible, notEnabled, modelNotReady, notRunning, other };

    // None when the model is available.
    std::optional<UnavailableReason> unavailableReason;
    // A sentence saying more than the reason, where the model knows more
    // (where it looked, what is missing); empty otherwise.
    QString detail;

    [[nodiscard]] static LanguageModelAvailability available() { return {}; }
    [[nodiscard]] static LanguageModelAvailability unavailable(UnavailableReason reason, QString detail = {})
    {
        return {reason, std::move(detail)};
    }
    [[nodiscard]] bool isAvailable() const { return !unavailableReason; }

    friend bool operator==(const LanguageModelAvailability &, const LanguageModelAvailability &) = default;
};

// The word the settings show for the model's state: "On", "Not supported",
// "Off", "Getting ready", "Not running" or "Unavailable".
[[nodiscard]] QString onDeviceModelStatusText(const LanguageModelAvailability &availability);

// The shape a guided request asks the model to fill: an object of string properties.
struct GenerationSchema
{
    struct Property
    {
        QString name;
        QString description;
        // When not empty, the only values the property may take, in this order;
        // the value's own type is then named and described by the two below.
        QStringList allowedValues;
        QString valueTypeName;
        QString valueTypeDescription;

        friend bool operator==(const Property &, const Property &) = default;
    };

    QString typeDescription;
    QList<Property> properties;
    // Empty where the model needs no name for the type.
    QString typeName;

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

// One conversation with the on-device model: fixed instructions, no tools,
// the model's default generation options. Main thread.
class LanguageModelSession
{
public:
    virtual ~LanguageModelSession() = default;

    // Loads what the first response needs ahead of time (no prompt prefix).
    virtual void prewarm() = 0;
    // The generated object as it grows: each element is a snapshot of the whole
    // content so far, properties appearing as they are generated. The channel
    // finishes after the last snapshot, or with the model's error. Its elements
    // are taken on the caller's thread.
    [[nodiscard]] virtual Channel<QJsonObject> streamResponse(QString prompt, GenerationSchema schema,
                                                              bool includeSchemaInPrompt) = 0;

protected:
    LanguageModelSession() = default;
    LanguageModelSession(const LanguageModelSession &) = delete;
    LanguageModelSession &operator=(const LanguageModelSession &) = delete;
};

// The on-device language model. On platforms without one it reports itself
// unavailable; tests pass a double. The app makes one at start-up (on Linux a
// local Ollama server's) and hands it to whatever asks the model.
class LanguageModel
{
public:
    virtual ~LanguageModel() = default;

    [[nodiscard]] virtual LanguageModelAvailability availability() const = 0;
    // The generated content, an object with the schema's properties. Throws
    // when the model fails or is unavailable.
    [[nodiscard]] virtual QCoro::Task<QJsonObject> respond(GuidedGenerationRequest request) = 0;
    // A new session with these instructions. Throws LanguageModelError when
    // the model is unavailable; a model that offers no sessions always does.
    [[nodiscard]] virtual std::unique_ptr<LanguageModelSession> makeSession(const QString &instructions);
    // Reads the model's state again where reading takes time, then calls
    // `whenRead` on the main thread; a model whose state is always at hand
    // calls nothing.
    virtual void refreshAvailability(std::function<void()> whenRead) const;
};

} // namespace nemba
