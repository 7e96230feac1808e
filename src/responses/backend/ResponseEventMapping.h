#pragma once

#include "ResponseRunState.h"

#include "records/ResponseStreamEvent.h"

#include "AgentBackend.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace nemba {

// Sends the updates one streamed event stands for, after the turn has booked
// it in `state`: text deltas and replacements, snapshots (model, configuration,
// text so far, tools and, when `includeSnapshotInteractions`, interactions),
// output items (tools, interactions, files) and configuration reports. Tools,
// files and snapshot configurations go through the run state so each is sent
// once (a tool again when it changed). Awaits the sink for every update; never
// fails.
[[nodiscard]] QCoro::Task<> mapResponseEvent(ResponseStreamEvent event, std::shared_ptr<ResponseRunState> state,
                                             bool includeSnapshotInteractions, BackendUpdateSink sink);

} // namespace nemba
