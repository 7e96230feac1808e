// How fast a streamed response goes from bytes to updates: the event-stream
// reader with event decoding, and the event mapping with a sink that does
// nothing. Both run over the same stream of about 1 MB, shaped like a long
// reply: text deltas, tool calls added and done, files, and the snapshots at
// either end.

#include "backend/ResponseEventMapping.h"
#include "backend/ResponseRunState.h"
#include "records/ResponseStreamEvent.h"

#include "services/SSEStreamReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

using namespace nemba;

namespace {

// Builds one synthetic event stream in memory and gives the same bytes to two benchmarks. The
// first times feeding them through the reader in chunks and decoding the JSON of every frame. The
// second decodes outside its timed loop and times only the recording and mapping of the finished
// events. Both divide by the size of the raw stream, so their throughput figures can be set side
// by side.
constexpr qsizetype streamSize = 1024 * 1024;
// Much smaller than the stream, so chunk borders fall wherever they happen to, also inside a line
// or a frame. A stream slightly over 1 MiB takes 64 full chunks and one short one.
constexpr qsizetype chunkSize = 16 * 1024;

// The counter is a reference shared by all calls, so sequence numbers run 0, 1, 2 and on across
// every event type. Compact JSON escapes line breaks inside strings and adds none of its own, so
// the payload fits on a single data line, and the blank line after it ends the frame.
void appendEvent(QByteArray &stream, qint64 &sequence, QJsonObject event)
{
    event.insert(QStringLiteral("sequence_number"), sequence++);
    const QByteArray data = QJsonDocument(event).toJson(QJsonDocument::Compact);
    stream += "event: " + event.value(QStringLiteral("type")).toString().toUtf8() + "\ndata: " + data + "\n\n";
}

// The ID depends on the index alone, so the added and done events of one round name the same item.
// The output key is there in both states, but holds an empty string until the status is completed.
QJsonObject toolItem(qint64 index, const char *status)
{
    return {{QStringLiteral("id"), QStringLiteral("tool-%1").arg(index)},
            {QStringLiteral("type"), QStringLiteral("nemba:agent_tool_call")},
            {QStringLiteral("status"), QString::fromUtf8(status)},
            {QStringLiteral("name"), QStringLiteral("search")},
            {QStringLiteral("arguments"), QStringLiteral(R"({"query":"streaming parsers %1","limit":10})").arg(index)},
            {QStringLiteral("output"), QString::fromUtf8(status) == QLatin1String("completed")
                                           ? QStringLiteral("Found 10 results about streaming parsers.")
                                           : QString()}};
}

// A recorded-like stream of one long turn.
QByteArray makeStream()
{
    const QJsonObject response{{QStringLiteral("id"), QStringLiteral("resp_1")},
                               {QStringLiteral("status"), QStringLiteral("in_progress")},
                               {QStringLiteral("model"), QStringLiteral("gpt-large")},
                               {QStringLiteral("output"), QJsonArray()},
                               {QStringLiteral("metadata"), QJsonObject()}};
    QByteArray stream;
    qint64 sequence = 0;
    appendEvent(stream, sequence, {{QStringLiteral("type"), QStringLiteral("response.created")},
                                   {QStringLiteral("response"), response}});
    const QString words = QStringLiteral("The reader splits lines, the frames gather data, and each event is mapped. ");
    qint64 index = 0;
    // The size is checked once a round, so the stream passes the target by part of the last round
    // plus the closing snapshot.
    while (stream.size() < streamSize) {
        ++index;
        // The text is 75 characters long and the offset runs from 0 to 60, so a delta is never
        // empty. Round 8 takes 24 characters from offset 10, while round 6 starts at 60 and gets
        // only the 15 that are left.
        appendEvent(stream, sequence,
                    {{QStringLiteral("type"), QStringLiteral("response.output_text.delta")},
                     {QStringLiteral("item_id"), QStringLiteral("msg_1")},
                     {QStringLiteral("output_index"), 0},
                     {QStringLiteral("content_index"), 0},
                     {QStringLiteral("delta"), words.mid(int(index % 7) * 10, 24)}});
        // The index starts at 1, so the first tool call comes in round 50, right after that
        // round's delta.
        if (index % 50 == 0) {
            appendEvent(stream, sequence, {{QStringLiteral("type"), QStringLiteral("response.output_item.added")},
                                           {QStringLiteral("item"), toolItem(index, "in_progress")}});
            appendEvent(stream, sequence, {{QStringLiteral("type"), QStringLiteral("response.output_item.done")},
                                           {QStringLiteral("item"), toolItem(index, "completed")}});
        }
        // Every multiple of 400 is also one of 50, so a file follows a finished tool call. It is
        // sent as done with no added event before it.
        if (index % 400 == 0) {
            appendEvent(stream, sequence,
                        {{QStringLiteral("type"), QStringLiteral("response.output_item.done")},
                         {QStringLiteral("item"), QJsonObject{{QStringLiteral("id"), QStringLiteral("file-item-%1").arg(index)},
                                                              {QStringLiteral("type"), QStringLiteral("nemba:file")},
                                                              {QStringLiteral("status"), QStringLiteral("completed")},
                                                              {QStringLiteral("file_id"), QStringLiteral("file-%1").arg(index)},
                                                              {QStringLiteral("mime_type"), QStringLiteral("image/png")}}}});
        }
    }
    // A copy of the opening response in which only the status differs; its output array is still
    // empty, so the text exists only in the deltas.
    QJsonObject completed = response;
    completed.insert(QStringLiteral("status"), QStringLiteral("completed"));
    appendEvent(stream, sequence, {{QStringLiteral("type"), QStringLiteral("response.completed")},
                                   {QStringLiteral("response"), completed}});
    return stream;
}

// The stream is built at the first call and kept for the life of the process. Both benchmarks call
// this ahead of their loops, which keeps the building out of the timings.
const QByteArray &recordedStream()
{
    static const QByteArray stream = makeStream();
    return stream;
}

// Returns the events in stream order. Frame data is turned back into UTF-8 for the decoder, so
// that conversion is part of what the first benchmark measures.
QList<ResponseStreamEvent> decodeAll(const QByteArray &stream)
{
    QList<ResponseStreamEvent> events;
    SSEStreamReader reader;
    const auto take = [&](const QList<SSEFrames::Frame> &frames) {
        for (const SSEFrames::Frame &frame : frames)
            events.append(decodeJson<ResponseStreamEvent>(frame.data.toUtf8()));
    };
    // The last slice is cut to what remains, because sliced() must not reach past the end of the
    // view. The view spares a copy of each chunk.
    for (qsizetype offset = 0; offset < stream.size(); offset += chunkSize)
        take(reader.feed(QByteArrayView(stream).sliced(offset, std::min(chunkSize, stream.size() - offset))));
    // Frames that the reader hands out only at the end of input are decoded too.
    take(reader.finish());
    return events;
}

// The co_return is what makes this empty body a coroutine, and it completes without waiting for
// anything.
QCoro::Task<> ignore(BackendUpdate)
{
    co_return;
}

void SSEParsingAndDecoding(benchmark::State &state)
{
    const QByteArray &stream = recordedStream();
    for (auto _ : state) {
        // The list is made and destroyed inside the loop, so its allocations count towards the
        // time.
        QList<ResponseStreamEvent> events = decodeAll(stream);
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
}
BENCHMARK(SSEParsingAndDecoding)->Unit(benchmark::kMillisecond);

void EventMapping(benchmark::State &state)
{
    const QByteArray &stream = recordedStream();
    // Decoded once, before the loop, so that parsing does not show in the mapping figure.
    const QList<ResponseStreamEvent> events = decodeAll(stream);
    const BackendUpdateSink sink = ignore;
    for (auto _ : state) {
        // Each replay starts with a new state, so nothing recorded in one iteration reaches the
        // next.
        auto runState = std::make_shared<ResponseRunState>();
        for (const ResponseStreamEvent &event : events) {
            // The state is given the event before the mapping that receives the same state runs.
            runState->record(event);
            // Nothing suspends, so the mapping has finished when the call returns.
            auto mapping = mapResponseEvent(event, runState, true, sink);
            benchmark::DoNotOptimize(mapping);
        }
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
}
BENCHMARK(EventMapping)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
