#pragma once

#include "LanguageModel.h"
#include "foundation/time/Clock.h"

#include <QJsonArray>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace nemba {

// The on-device model on Linux: a model of the local Ollama server. Which
// model: the one the user named, else the smallest installed model that is
// not an embedding model. Its list is read asynchronously and cached; the
// cache is read again when asked and at most once a minute otherwise.
// Main thread; the replies arrive on it.
class OllamaLanguageModel final : public LanguageModel
{
public:
    // The user-defaults key naming the model to use ("llama3.2:1b").
    static inline const QString modelDefaultsKey = QStringLiteral("onDeviceOllamaModel");
    static constexpr std::chrono::minutes listLifetime{1};
    // A reply not finished by then counts as the model's failure.
    static constexpr std::chrono::seconds responseLimit{15};

    struct Options
    {
        QUrl baseURL;
        // The model the user named, read at each reading of the list; empty
        // (or none given): the smallest installed model.
        std::function<QString()> modelName;
        // Shared by every request; gone means every request fails.
        std::function<QNetworkAccessManager *()> network;
        Clock *clock = nullptr;
    };

    explicit OllamaLanguageModel(Options options);
    ~OllamaLanguageModel() override;

    [[nodiscard]] LanguageModelAvailability availability() const override;
    [[nodiscard]] QCoro::Task<QJsonObject> respond(GuidedGenerationRequest request) override;
    [[nodiscard]] std::unique_ptr<LanguageModelSession> makeSession(const QString &instructions) override;
    void refreshAvailability(std::function<void()> whenRead) const override;

    // OLLAMA_HOST ("host", "host:port" or a URL), else http://127.0.0.1:11434.
    [[nodiscard]] static QUrl addressFromEnvironment();
    // The model of /api/tags' "models" to use; empty when none fits.
    [[nodiscard]] static QString pickModel(const QJsonArray &models, const QString &named);
    // The JSON schema Ollama's "format" constrains the answer to.
    [[nodiscard]] static QJsonObject formatSchema(const GenerationSchema &schema);
    // The schema as the prompt describes it when asked to include it.
    [[nodiscard]] static QString schemaPromptText(const GenerationSchema &schema);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace nemba
