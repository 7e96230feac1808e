#pragma once

#include "NembaModelChoice.h"

#include "foundation/async/CancellationToken.h"

#include <QCoro/QCoroTask>

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace nemba {

class GatewayAgentRoster;
class NembaProviderStore;
struct GatewayAgent;

// How far preparing a local model has come.
struct OllamaSetupProgress
{
    enum class Stage { checking, downloading, testing };

    Stage stage = Stage::checking;
    // 0 to 1 when known.
    std::optional<double> fraction;

    friend bool operator==(const OllamaSetupProgress &, const OllamaSetupProgress &) = default;
};

// The model settings a built-in bot keeps in its "config.json".
struct StoredNembaModelSettings
{
    // "provider/model" as stored.
    QString model;
    std::optional<QString> reasoningEffort;

    // The settings of a version 1 file; none for any other version, a file
    // that is not JSON or lacks them.
    [[nodiscard]] static std::optional<StoredNembaModelSettings> decode(const QByteArray &file);
};

// What the built-in bot form edits, whether it creates a bot or edits one:
// name, model, reasoning, progress and failure, and the save. Subclasses save.
class NembaBotForm : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    // The model's index in the table, -1 for none.
    Q_PROPERTY(int modelIndex READ modelIndex NOTIFY changed)
    Q_PROPERTY(QString reasoningEffortText READ reasoningEffortText NOTIFY changed)
    Q_PROPERTY(QStringList reasoningEfforts READ reasoningEfforts NOTIFY changed)
    Q_PROPERTY(QString failureText READ failureText NOTIFY changed)
    Q_PROPERTY(QString progressLine READ progressLine NOTIFY changed)
    // -1 while the progress has no fraction.
    Q_PROPERTY(double progressFraction READ progressFraction NOTIFY changed)
    Q_PROPERTY(bool isPreparing READ isPreparing NOTIFY changed)
    Q_PROPERTY(bool needsOllamaHelp READ needsOllamaHelp NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(QString memoryLine READ memoryLine NOTIFY changed)
    // The picker's entries: {index, name, trait, header}, "Choose a Model" first.
    Q_PROPERTY(QVariantList modelEntries READ modelEntries CONSTANT)

public:
    static inline const QString repairMessage =
        QStringLiteral("Nemba could not read this bot's model settings. Choose a provider and model to repair them.");

    NembaBotForm(QString id, QString name, std::uint64_t physicalMemory, QObject *parent = nullptr);

    [[nodiscard]] const QString &id() const { return m_id; }
    [[nodiscard]] const QString &name() const { return m_name; }
    void setName(const QString &name);
    [[nodiscard]] const std::optional<NembaModelChoice> &model() const { return m_model; }
    // A different model clears the failure and progress and the Ollama help.
    virtual void setModel(std::optional<NembaModelChoice> model);
    [[nodiscard]] const std::optional<QString> &reasoningEffort() const { return m_reasoningEffort; }
    void setReasoningEffort(std::optional<QString> effort);
    [[nodiscard]] const std::optional<QString> &failureMessage() const { return m_failureMessage; }
    void setFailureMessage(std::optional<QString> message);
    [[nodiscard]] const std::optional<OllamaSetupProgress> &setupProgress() const { return m_setupProgress; }
    void setSetupProgress(std::optional<OllamaSetupProgress> progress);
    [[nodiscard]] bool isPreparing() const { return m_isPreparing; }
    [[nodiscard]] bool needsOllamaHelp() const { return m_needsOllamaHelp; }
    void setNeedsOllamaHelp(bool needed);
    // Only a new bot is ever saved once and for all.
    [[nodiscard]] bool hasSaved() const { return m_hasSaved; }
    [[nodiscard]] std::uint64_t physicalMemory() const { return m_physicalMemory; }

    [[nodiscard]] int modelIndex() const { return m_model ? static_cast<int>(*m_model) : -1; }
    [[nodiscard]] QString reasoningEffortText() const { return m_reasoningEffort.value_or(QString()); }
    // Empty text for the provider's default.
    Q_INVOKABLE void setReasoningEffortText(const QString &effort);
    [[nodiscard]] QStringList reasoningEfforts() const;
    [[nodiscard]] QString failureText() const { return m_failureMessage.value_or(QString()); }
    [[nodiscard]] QString progressLine() const { return progressText().value_or(QString()); }
    [[nodiscard]] double progressFraction() const;
    [[nodiscard]] QString memoryLine() const;
    Q_INVOKABLE QString memoryAdviceText(bool withDownloadSize) const;
    [[nodiscard]] static QVariantList modelEntries();

    [[nodiscard]] std::optional<NembaProviderChoice> provider() const;
    [[nodiscard]] std::optional<QString> progressText() const;
    // Not saved yet, not preparing, a model chosen and its provider ready.
    [[nodiscard]] bool canSave() const;
    // Whether the provider can be used now.
    [[nodiscard]] virtual bool isReady(NembaProviderChoice provider) const = 0;

    // Loads what a bot's "config.json" holds, or the repair message when
    // `file` is absent (missing or unreadable) or holds no known model.
    void loadStoredSettings(const std::optional<QByteArray> &file);

    // Creates or replaces the bot; true when saved, else false with a failure
    // message. Ends at once with false when canSave() does not hold. Stops,
    // as far as it safely can, when `token` is cancelled.
    virtual QCoro::Task<bool> save(CancellationToken token) = 0;

Q_SIGNALS:
    void changed();

protected:
    void setPreparing(bool preparing);
    void setHasSaved(bool saved);

private:
    template<typename T>
    void assign(T &field, T value);

    QString m_id;
    QString m_name;
    std::optional<NembaModelChoice> m_model;
    std::optional<QString> m_reasoningEffort;
    std::optional<QString> m_failureMessage;
    std::optional<OllamaSetupProgress> m_setupProgress;
    bool m_isPreparing = false;
    bool m_needsOllamaHelp = false;
    bool m_hasSaved = false;
    std::uint64_t m_physicalMemory = 0;
};

// Where the built-in bot's forms come from, with the readiness of its
// providers and the state folders its configuration lives in.
class NembaBotSetup
{
public:
    virtual ~NembaBotSetup() = default;

    [[nodiscard]] virtual bool isReady(const QString &providerID, bool requiresKey) const = 0;
    // A form that creates the bot `id` in `roster`, named "Nemba".
    [[nodiscard]] virtual std::unique_ptr<NembaBotForm> makeSetupForm(const QString &id, GatewayAgentRoster &roster) = 0;
    // A form over an existing bot with its stored settings loaded.
    [[nodiscard]] virtual std::unique_ptr<NembaBotForm> makeEditForm(const GatewayAgent &agent,
                                                                    GatewayAgentRoster &roster) = 0;
    // Whether the Ollama application is installed.
    [[nodiscard]] virtual bool ollamaIsInstalled() const = 0;
    // The model providers the settings set up; none where they cannot be.
    [[nodiscard]] virtual NembaProviderStore *providerStore() const { return nullptr; }
    // Why the bot cannot run here (its helper program is missing); none when it can.
    [[nodiscard]] virtual std::optional<QString> helperProblem() const { return std::nullopt; }
};

// The machine's memory for the forms' model advice, read when a form first
// needs it: reading it walks the system's memory blocks, which no start needs.
class PhysicalMemory
{
public:
    // Known already.
    PhysicalMemory(std::uint64_t bytes)
        : m_bytes(bytes)
    {
    }
    explicit PhysicalMemory(std::function<std::uint64_t()> read)
        : m_read(std::move(read))
    {
    }

    [[nodiscard]] std::uint64_t bytes()
    {
        if (!m_bytes)
            m_bytes = m_read ? m_read() : 0;
        return *m_bytes;
    }

private:
    std::function<std::uint64_t()> m_read;
    std::optional<std::uint64_t> m_bytes;
};

// The built-in bot until its providers land: no provider is ever ready, so
// nothing can be saved.
class UnreadyNembaBotSetup final : public NembaBotSetup
{
public:
    // `stateRoot` holds one folder per bot with its "config.json".
    UnreadyNembaBotSetup(QString stateRoot, PhysicalMemory physicalMemory);

    [[nodiscard]] bool isReady(const QString &, bool) const override { return false; }
    [[nodiscard]] std::unique_ptr<NembaBotForm> makeSetupForm(const QString &id, GatewayAgentRoster &roster) override;
    [[nodiscard]] std::unique_ptr<NembaBotForm> makeEditForm(const GatewayAgent &agent,
                                                            GatewayAgentRoster &roster) override;
    [[nodiscard]] bool ollamaIsInstalled() const override { return false; }

private:
    QString m_stateRoot;
    PhysicalMemory m_physicalMemory;
};

// A built-in bot's "config.json" in its state folder under `stateRoot` (the
// default folder when empty); none when it is missing or cannot be read.
[[nodiscard]] std::optional<QByteArray> readBotConfigFile(const QString &agentID, const QString &stateRoot);

// The machine's memory in bytes: the block size times the online blocks of
// `memoryFolder`, which counts memory the kernel keeps for itself too; the
// pages the system reports when the folder cannot be read.
[[nodiscard]] std::uint64_t physicalMemoryBytes(const QString &memoryFolder = QStringLiteral("/sys/devices/system/memory"));

} // namespace nemba
