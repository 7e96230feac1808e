#pragma once

#include "AgentBackend.h"
#include "BackendFile.h"
#include "BackendInput.h"
#include "BackendInteraction.h"
#include "BackendInteractionResolution.h"
#include "BackendModelCall.h"
#include "BackendQuestion.h"
#include "BackendTokenUsage.h"
#include "BackendToolEvent.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>
#include <utility>

// The event vocabulary of the bot helper's turn stream and the helper's record
// formats. Payloads are read field by field: unknown fields are ignored, a field
// of the wrong JSON type or a blank text counts as missing, kept texts are not
// trimmed, and a record that cannot be read is dropped without an error.
namespace nemba {

// Reasoning text not yet published, and how many blocks this turn published.
struct HarnessReasoningBuffer
{
    // The stem of the thinking ids: "<turnID>.thinking:<n>".
    QString turnID;
    QString text;
    qint64 count = 0;
};

// The decoding state of one turn.
struct HarnessStreamState
{
    HarnessReasoningBuffer reasoning;
    // Every non-blank answer delta, in arrival order.
    QString streamedText;
    // The last non-blank content of "assistant.completed".
    QString completedText;
    // The message of the last "error" event; a later one without a message clears it.
    std::optional<QString> errorMessage;
};

// The turn's one-shot acknowledgement of its configuration change. Lives on
// the turn's thread, so a claim is one indivisible test-and-set.
class NembaConfigurationAcceptance
{
public:
    // True for the first claimant only.
    [[nodiscard]] bool claim() { return !std::exchange(m_claimed, true); }
    [[nodiscard]] bool isClaimed() const { return m_claimed; }

private:
    bool m_claimed = false;
};

// The ten events that claim the acceptance before their own updates.
[[nodiscard]] bool isHarnessTurnEvent(const QString &name);

// Publishes the buffered reasoning: empties the text and, when it was not
// blank, counts one more block and gives its "_thinking" event.
[[nodiscard]] std::optional<BackendToolEvent> flushHarnessReasoning(HarnessReasoningBuffer &buffer);

// Claims the acceptance; the first claimant of a turn that asks for a change
// emits configurationAccepted with the whole change.
[[nodiscard]] QCoro::Task<> claimHarnessAcceptance(NembaConfigurationAcceptance &acceptance,
                                                   const BackendInput &input, const BackendUpdateSink &sink);

// Applies one event of the stream to `state` and emits its updates through
// `sink`, each awaited. Never fails because of what the payload holds.
[[nodiscard]] QCoro::Task<> applyHarnessEvent(const QString &name, const QJsonObject &payload,
                                              HarnessStreamState &state, NembaConfigurationAcceptance &acceptance,
                                              const BackendInput &input, const BackendUpdateSink &sink);

// Record readers: none rejects the record.
[[nodiscard]] std::optional<BackendFile> harnessFile(const QJsonObject &object);
[[nodiscard]] std::optional<BackendInteraction> harnessInteraction(const QJsonObject &object);
[[nodiscard]] BackendToolEvent harnessToolEvent(const QString &name, const QJsonObject &payload);
[[nodiscard]] std::optional<BackendModelCall> harnessModelCall(const QString &name, const QJsonObject &payload);
[[nodiscard]] std::optional<BackendTokenUsage> harnessTokenUsage(const QJsonValue &value);
[[nodiscard]] std::optional<QList<BackendQuestion>> harnessQuestions(const QJsonValue &value);
[[nodiscard]] std::optional<BackendQuestion> harnessQuestion(const QJsonObject &object);
[[nodiscard]] std::optional<BackendQuestionChoice> harnessQuestionChoice(const QJsonObject &object);
[[nodiscard]] std::optional<BackendInteractionResolution> harnessAnswers(const QJsonValue &value);

// Texts of tool payloads.
[[nodiscard]] std::optional<QString> harnessArgumentText(const QJsonValue &value);
[[nodiscard]] QString harnessDisplayText(const QJsonValue &value);
[[nodiscard]] QString harnessResultContentText(const QJsonValue &value);
[[nodiscard]] QString harnessResultDetailsText(const QJsonValue &value);
[[nodiscard]] QString harnessResultText(const QJsonValue &value);

// Field readers shared by the helper's records.
namespace harness {
// The value when it is an array whose every element is an object; none otherwise.
[[nodiscard]] std::optional<QList<QJsonObject>> objectArray(const QJsonValue &value);
} // namespace harness

} // namespace nemba
