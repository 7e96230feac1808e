#pragma once

#include "BackendConfigurationFieldCapabilities.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace nemba {

// The name shown for a provider identifier: a fixed table for the providers we
// know (matched lower-cased), else the identifier split into capitalised words.
[[nodiscard]] QString providerDisplayName(const QString &providerID);

// The text lower-cased with only its letters and digits kept, so that
// "Moonshot AI", "moonshotai" and "moonshot-ai" compare alike.
[[nodiscard]] QString providerMatchKey(const QString &text);

// One model a bot's session may be switched to.
class BackendModel
{
public:
    // Separates the providers of a chain in `providerID`.
    static constexpr char16_t providerSeparator = u'\x1F';

    // `name` is not kept as given: the stored name is displayName(name, providerID, providerName).
    BackendModel(QString id, const QString &name, std::optional<QString> providerID,
                 std::optional<QString> providerName, bool isAvailable, std::optional<QString> availabilityHint,
                 QStringList reasoningEfforts, bool reasoningEffortsAreExact);

    // The identifier the back end uses for the model.
    [[nodiscard]] const QString &id() const { return m_id; }
    [[nodiscard]] const QString &name() const { return m_name; }
    // One provider identifier, or a chain of them joined by providerSeparator.
    [[nodiscard]] const std::optional<QString> &providerID() const { return m_providerID; }
    // The provider's display name; for a chain, the names joined by " / ".
    [[nodiscard]] const std::optional<QString> &providerName() const { return m_providerName; }
    [[nodiscard]] bool isAvailable() const { return m_isAvailable; }
    // Why the model cannot be used, for display.
    [[nodiscard]] const std::optional<QString> &availabilityHint() const { return m_availabilityHint; }
    [[nodiscard]] const QStringList &reasoningEfforts() const { return m_reasoningEfforts; }
    // Whether reasoningEfforts is the exact list for this model.
    [[nodiscard]] bool reasoningEffortsAreExact() const { return m_reasoningEffortsAreExact; }

    void setAvailabilityHint(std::optional<QString> hint) { m_availabilityHint = std::move(hint); }
    void setReasoningEffortsAreExact(bool exact) { m_reasoningEffortsAreExact = exact; }

    // A model identifier split by its providers, as returned by fromQualifiedID.
    struct QualifiedID
    {
        QString providerID;   // the provider chain joined by providerSeparator
        QString providerName; // the chain's display names joined by " / "
        QString modelID;      // the identifier within the last provider
    };

    // Splits "provider/…/model" as reported through `providerID`: a leading piece
    // naming that provider is dropped, and one routing provider in front of the
    // model joins the chain.
    [[nodiscard]] static QualifiedID fromQualifiedID(const QString &qualifiedID, const QString &providerID);

    // The model name without the provider prefixes ("OpenAI: ", "openai/") and
    // provider suffixes (" (OpenRouter)") that agents like to put in front of or
    // after it. Falls back on `name` as given when nothing would be left.
    [[nodiscard]] static QString displayName(const QString &name, const std::optional<QString> &providerID,
                                             const std::optional<QString> &providerName);

    // Whether the model is known to take this reasoning effort (none: inheriting
    // the bot's default). Without an exact, non-empty list nothing is known.
    [[nodiscard]] bool acceptsReasoningEffort(
        const std::optional<QString> &reasoningEffort,
        const std::optional<BackendConfigurationFieldCapabilities> &capabilities) const;

    friend bool operator==(const BackendModel &a, const BackendModel &b);

private:
    QString m_id;
    QString m_name;
    std::optional<QString> m_providerID;
    std::optional<QString> m_providerName;
    bool m_isAvailable = false;
    std::optional<QString> m_availabilityHint;
    QStringList m_reasoningEfforts;
    bool m_reasoningEffortsAreExact = false;
};

[[nodiscard]] size_t qHash(const BackendModel &model, size_t seed = 0);

} // namespace nemba
