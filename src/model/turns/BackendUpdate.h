#pragma once

#include "BackendFile.h"
#include "BackendInteraction.h"
#include "BackendModelCall.h"
#include "BackendSessionConfiguration.h"
#include "BackendSessionConfigurationChange.h"
#include "BackendToolEvent.h"

#include <QString>

#include <utility>
#include <variant>

namespace nemba {

// One step of a running turn, reported in the order the agent produced it.
// Neither compared nor coded.
class BackendUpdate
{
public:
    // In case order.
    enum class Kind {
        delta,                 // a piece of reply text to append
        answer,                // the whole reply so far, replacing earlier deltas and answers
        tool,                  // a new tool event, or a newer state of one
        media,                 // a file the agent produced in this turn
        interaction,           // a question or approval request, or a newer state of one
        modelCall,             // a model call started or completed
        sessionConfiguration,  // the configuration now in force for the session
        configurationAccepted, // the agent took over the change requested with the turn
        queued,                // the agent holds the turn behind another of its own, or has started it
    };

    [[nodiscard]] static BackendUpdate delta(QString text) { return BackendUpdate(Delta{std::move(text)}); }
    [[nodiscard]] static BackendUpdate answer(QString text) { return BackendUpdate(Answer{std::move(text)}); }
    [[nodiscard]] static BackendUpdate tool(BackendToolEvent event) { return BackendUpdate(std::move(event)); }
    [[nodiscard]] static BackendUpdate media(BackendFile file) { return BackendUpdate(std::move(file)); }
    [[nodiscard]] static BackendUpdate interaction(BackendInteraction interaction)
    {
        return BackendUpdate(std::move(interaction));
    }
    [[nodiscard]] static BackendUpdate modelCall(BackendModelCall call) { return BackendUpdate(std::move(call)); }
    [[nodiscard]] static BackendUpdate sessionConfiguration(BackendSessionConfiguration configuration)
    {
        return BackendUpdate(std::move(configuration));
    }
    [[nodiscard]] static BackendUpdate configurationAccepted(BackendSessionConfigurationChange change)
    {
        return BackendUpdate(std::move(change));
    }

    // True while the turn waits for the agent to be free; false once it runs.
    [[nodiscard]] static BackendUpdate queued(bool waits) { return BackendUpdate(Queued{waits}); }

    [[nodiscard]] Kind kind() const { return Kind(m_value.index()); }

    // The payload of the matching case; null for every other case.
    [[nodiscard]] const QString *asDelta() const;
    [[nodiscard]] const QString *asAnswer() const;
    [[nodiscard]] const BackendToolEvent *asTool() const { return std::get_if<BackendToolEvent>(&m_value); }
    [[nodiscard]] const BackendFile *asMedia() const { return std::get_if<BackendFile>(&m_value); }
    [[nodiscard]] const BackendInteraction *asInteraction() const { return std::get_if<BackendInteraction>(&m_value); }
    [[nodiscard]] const BackendModelCall *asModelCall() const { return std::get_if<BackendModelCall>(&m_value); }
    [[nodiscard]] const BackendSessionConfiguration *asSessionConfiguration() const
    {
        return std::get_if<BackendSessionConfiguration>(&m_value);
    }
    [[nodiscard]] const BackendSessionConfigurationChange *asConfigurationAccepted() const
    {
        return std::get_if<BackendSessionConfigurationChange>(&m_value);
    }
    [[nodiscard]] const bool *asQueued() const;

private:
    struct Delta
    {
        QString text;
    };
    struct Answer
    {
        QString text;
    };
    struct Queued
    {
        bool waits;
    };

    // Built in place: a variant temporary trips GCC's maybe-uninitialized analysis.
    template<typename T>
    explicit BackendUpdate(T value)
        : m_value(std::in_place_type<T>, std::move(value))
    {
    }

    std::variant<Delta, Answer, BackendToolEvent, BackendFile, BackendInteraction, BackendModelCall,
                 BackendSessionConfiguration, BackendSessionConfigurationChange, Queued>
        m_value;
};

inline const QString *BackendUpdate::asDelta() const
{
    const auto *value = std::get_if<Delta>(&m_value);
    return value ? &value->text : nullptr;
}

inline const bool *BackendUpdate::asQueued() const
{
    const auto *value = std::get_if<Queued>(&m_value);
    return value ? &value->waits : nullptr;
}

inline const QString *BackendUpdate::asAnswer() const
{
    const auto *value = std::get_if<Answer>(&m_value);
    return value ? &value->text : nullptr;
}

} // namespace nemba
