#pragma once

#include "BotChoice.h"
#include "ChatMessage.h"
#include "foundation/async/CancellationToken.h"
#include "foundation/system/NembaError.h"

#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

namespace nemba {

class LanguageModel;

// The on-device model gave back no id of a candidate.
class BackendSelectionError : public NembaError
{
public:
    enum class Case { missingBackend };

    explicit BackendSelectionError(Case errorCase = Case::missingBackend)
        : m_case(errorCase)
    {
    }

    [[nodiscard]] Case errorCase() const { return m_case; }
    [[nodiscard]] QString description() const override;

private:
    Case m_case;
};

// Picks the bot that answers a message from two or more candidates. One
// selector serves one choice. Main thread.
class BackendSelecting
{
public:
    virtual ~BackendSelecting() = default;

    // Gets the underlying model session ready ahead of the next choice.
    virtual void prewarm() = 0;

    // One of the candidates (at least two). Throws when no usable choice came
    // back; once `token` is cancelled it stops reading and gives the first candidate.
    [[nodiscard]] virtual QCoro::Task<BackendCandidate> select(QString requestText, MessageList messages,
                                                               QList<BackendCandidate> candidates,
                                                               CancellationToken token) = 0;

protected:
    BackendSelecting() = default;
    BackendSelecting(const BackendSelecting &) = delete;
    BackendSelecting &operator=(const BackendSelecting &) = delete;
};

// A selector over a fresh session of the given on-device model, or none when
// that model is not available (always so on Linux).
[[nodiscard]] std::unique_ptr<BackendSelecting> makeOnDeviceSelector(LanguageModel &model);

// What the on-device selector's session is told before any prompt.
[[nodiscard]] const QString &onDeviceSelectorInstructions();

} // namespace nemba
