#pragma once

#include "OmpRpcFrame.h"

#include "BackendInteraction.h"
#include "BackendResult.h"
#include "BackendUpdate.h"
#include "foundation/async/Channel.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <mutex>
#include <optional>

namespace nemba {

// Turns the frames of one omp turn into updates and the turn's result. The
// back end makes one per turn, yields the turn's frames into sink() in order
// (finishing it when the turn cannot go on) and runs run() in a task of its
// own. Each update is awaited before the next frame is read.
class OmpTurnSink
{
public:
    // Delivers one update to whoever runs the turn; does not fail.
    using Update = std::function<QCoro::Task<>(BackendUpdate)>;
    // Registers a user-interface request; gives the interaction to show, or none.
    using UIRequest = std::function<QCoro::Task<std::optional<BackendInteraction>>(OmpUIRequest)>;
    // The agent withdrew the request with this id; gives the updated
    // interaction, or none.
    using UICancelled = std::function<QCoro::Task<std::optional<BackendInteraction>>(QString)>;

    // `provider` and `model` are the session's current model as the back end knows it.
    OmpTurnSink(Update update, UIRequest uiRequest, UICancelled uiCancelled, std::optional<QString> provider,
                std::optional<QString> model);
    OmpTurnSink(const OmpTurnSink &) = delete;
    OmpTurnSink &operator=(const OmpTurnSink &) = delete;

    // Where the back end yields the turn's frames; unbounded.
    [[nodiscard]] const Channel<OmpRpcFrame> &sink() const { return m_frames; }

    // The session's model once the back end has refreshed it; both together.
    void setModel(std::optional<QString> provider, std::optional<QString> model);

    // Reads frames until one ends the turn. Throws BackendError::unreachable
    // when the frames end first. Call once; the sink must outlive it.
    [[nodiscard]] QCoro::Task<BackendResult> run();

private:
    struct TurnState;

    // The turn's result once `frame` ended it; none while it goes on.
    QCoro::Task<std::optional<BackendResult>> take(const OmpRpcFrame &frame, TurnState &state);
    QCoro::Task<std::optional<BackendResult>> takeEvent(const OmpSessionEvent &event, TurnState &state);
    [[nodiscard]] BackendModelCall modelCall(BackendModelCall::Phase phase, const QJsonObject &message) const;

    const Channel<OmpRpcFrame> m_frames;
    const Update m_update;
    const UIRequest m_uiRequest;
    const UICancelled m_uiCancelled;
    mutable std::mutex m_lock;
    std::optional<QString> m_provider;
    std::optional<QString> m_model;
};

} // namespace nemba
