#pragma once

#include "LanguageModel.h"
#include "foundation/time/Clock.h"

#include <QJsonArray>
#include <QList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace nemba {

// The on-device model on Linux: a model of the local Ollama server, spoken to
// through OllamaClient. Which model: the one the user named, else, among the
// installed models that are not embedding models, one that answered fast
// before, then one not tried yet, the smallest first. Its list is read
// asynchronously and cached; the cache is read again when asked and at most
// once a minute otherwise. Main thread; the replies arrive on it.
class OllamaLanguageModel final : public LanguageModel
{
public:
    // The user-defaults key naming the model to use ("llama3.2:1b").
    static inline const QString modelDefaultsKey = QStringLiteral("onDeviceOllamaModel");
    static constexpr std::chrono::minutes listLifetime{1};
    // Reading the list of installed models.
    static constexpr std::chrono::seconds listLimit{5};
    // A reply not finished by then counts as the model's failure.
    static constexpr std::chrono::seconds responseLimit{15};
    // An answer of a loaded model within this is fast; one that takes longer,
    // or is given up on after it, is slow, and another model is tried next.
    static constexpr std::chrono::seconds fastAnswer{2};
    // Loading a model into memory may read gigabytes from disk.
    static constexpr std::chrono::minutes loadLimit{5};

    struct Options
    {
        QUrl baseURL;
        // The model the user named, read at each reading of the list; empty
        // (or none given): a model of the list.
        std::function<QString()> modelName;
        // Shared by every request; gone means every request fails.
        std::function<QNetworkAccessManager *()> network;
        Clock *clock = nullptr;
    };

    // One installed model the choice may fall on.
    struct InstalledModel
    {
        QString name;
        qint64 size = 0;

        friend bool operator==(const InstalledModel &, const InstalledModel &) = default;
    };

    explicit OllamaLanguageModel(Options options);
    ~OllamaLanguageModel() override;

    [[nodiscard]] LanguageModelAvailability availability() const override;
    [[nodiscard]] QCoro::Task<QJsonObject> respond(GuidedGenerationRequest request) override;
    [[nodiscard]] std::unique_ptr<LanguageModelSession> makeSession(const QString &instructions) override;
    void refreshAvailability(std::function<void()> whenRead) const override;

    // The model in use now; empty when none fits.
    [[nodiscard]] QString modelName() const;

    // The models of /api/tags' "models" the choice may fall on: the named one
    // alone, else those that are not embedding models, the smallest 32 first.
    [[nodiscard]] static QList<InstalledModel> chatModels(const QJsonArray &models, const QString &named);
    // The first of chatModels(); empty when none fits.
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
