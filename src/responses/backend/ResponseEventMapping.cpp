/*
 * Translates one stream event at a time into backend updates, awaiting the sink for each before
 * going on. The shared run state outlasts a single event and decides whether a queued change, a
 * snapshot's configuration, a tool or a media file is still to be reported. Text, interactions and
 * explicit configuration events go to the sink without asking it. An event type that is not
 * matched yields at most a queued update.
 */
#include "ResponseEventMapping.h"

#include "ResponseItemConversions.h"

#include "foundation/text/Text.h"

namespace nemba {

namespace {

const QString toolCallType = QStringLiteral("nemba:agent_tool_call");
const QString fileType = QStringLiteral("nemba:file");

// A configuration the event carries under "configuration", read in the
// record's own coding; none when it is missing or does not read.
template<typename T>
std::optional<T> carriedConfiguration(const ResponseStreamEvent &event)
{
    const auto it = event.fields.constFind(QStringLiteral("configuration"));
    if (it == event.fields.constEnd())
        return std::nullopt;
    // A configuration that fails to decode drops only this update; uncaught, the NembaError would
    // leave through the coroutine that maps the event.
    try {
        return decoded<T>(it.value());
    } catch (const NembaError &) {
        return std::nullopt;
    }
}

// The arguments are taken by value because the coroutine suspends at each co_await: its frame then
// owns them, where references could dangle.
QCoro::Task<> mapSnapshot(OpenResponse response, std::shared_ptr<ResponseRunState> state,
                          bool includeSnapshotInteractions, BackendUpdateSink sink)
{
    if (response.model && !isBlank(*response.model)) {
        // A bare model name becomes a configuration whose other value is unknown. It goes out
        // before the fuller configuration below, so when both are sent the fuller one comes last.
        const BackendSessionConfiguration reported{BackendConfiguredValue::known(*response.model),
                                                   BackendConfiguredValue::unknown()};
        if (state->insertConfiguration(reported))
            co_await sink(BackendUpdate::sessionConfiguration(reported));
    }
    if (response.configuration && state->insertConfiguration(*response.configuration))
        co_await sink(BackendUpdate::sessionConfiguration(*response.configuration));
    // Sent as a whole answer, not as a delta. An empty text is skipped, so a snapshot without text
    // sends no answer update.
    if (const QString text = assistantText(response); !text.isEmpty())
        co_await sink(BackendUpdate::answer(text));
    for (const ResponseItem &item : std::as_const(response.output)) {
        if (item.type == toolCallType) {
            const BackendToolEvent tool = toolEvent(item);
            // Snapshots and item events both record tools in the same state, and a tool it turns
            // down is not sent.
            if (state->recordTool(tool))
                co_await sink(BackendUpdate::tool(tool));
        } else if (includeSnapshotInteractions) {
            if (auto interaction = item.interaction())
                co_await sink(BackendUpdate::interaction(std::move(*interaction)));
        }
    }
}

QCoro::Task<> mapItem(ResponseItem item, std::shared_ptr<ResponseRunState> state, BackendUpdateSink sink)
{
    if (item.type == toolCallType) {
        const BackendToolEvent tool = toolEvent(item);
        if (state->recordTool(tool))
            co_await sink(BackendUpdate::tool(tool));
        // A tool call ends here even when it was not recorded, so it is never tried as an
        // interaction or a file.
        co_return;
    }
    if (auto interaction = item.interaction()) {
        co_await sink(BackendUpdate::interaction(std::move(*interaction)));
        co_return;
    }
    if (item.type == fileType) {
        auto file = backendFile(item);
        // Added and done events both lead here, so the file's id is checked against the run state
        // before the file is sent.
        if (file && state->insertMediaID(file->id))
            co_await sink(BackendUpdate::media(std::move(*file)));
    }
}

} // namespace

QCoro::Task<> mapResponseEvent(ResponseStreamEvent event, std::shared_ptr<ResponseRunState> state,
                               bool includeSnapshotInteractions, BackendUpdateSink sink)
{
    // Refers into the coroutine's own copy of the event; the moves below take other members, so
    // the type stays valid for each comparison.
    const QString &type = event.type;
    // A response waits while the agent finishes another turn of its own, then starts.
    if (event.response) {
        // Checked for any event that carries a response, whatever its type, and before the
        // snapshot branch moves that response away. A status of "queued" notes true, any other
        // status false.
        const bool queued = event.response->status == QLatin1String("queued");
        if (state->noteQueued(queued))
            co_await sink(BackendUpdate::queued(queued));
    }
    if (type == QLatin1String("response.created") || type == QLatin1String("response.in_progress")) {
        if (event.response)
            co_await mapSnapshot(std::move(*event.response), std::move(state), includeSnapshotInteractions,
                                 std::move(sink));
    } else if (type == QLatin1String("response.output_text.delta")) {
        if (event.delta && !event.delta->isEmpty())
            co_await sink(BackendUpdate::delta(*event.delta));
    } else if (type == QLatin1String("nemba:output_text.replaced")) {
        // Unlike an empty delta, an empty replacement is passed on, since it changes the answer to
        // nothing.
        if (event.text)
            co_await sink(BackendUpdate::answer(*event.text));
    } else if (type == QLatin1String("response.output_item.added") || type == QLatin1String("response.output_item.done")) {
        // includeSnapshotInteractions has no say here: an interaction that arrives as an item of
        // its own is sent either way.
        if (event.item)
            co_await mapItem(std::move(*event.item), std::move(state), std::move(sink));
    } else if (type == QLatin1String("nemba:session_configuration")) {
        // Reported as often as it comes: the agent says what is in force now.
        if (auto configuration = carriedConfiguration<BackendSessionConfiguration>(event))
            co_await sink(BackendUpdate::sessionConfiguration(std::move(*configuration)));
    } else if (type == QLatin1String("nemba:configuration_accepted")) {
        if (auto change = carriedConfiguration<BackendSessionConfigurationChange>(event))
            co_await sink(BackendUpdate::configurationAccepted(std::move(*change)));
    }
}

} // namespace nemba
