// How fast omp's output goes from bytes to frames: lines cut and classified
// over a 10 MB stream shaped like a long turn, and chunked frames put back
// together over a 10 MB stream of large replies sent in chunks. Both feed the
// stream in 64 KiB blocks, as the child's pipe delivers it.

#include "OmpChunkAssembler.h"
#include "OmpRpcFrame.h"

#include "services/JSONLineBuffer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <benchmark/benchmark.h>

using namespace nemba;

namespace {

constexpr qsizetype streamSize = 10 * 1024 * 1024;
constexpr qsizetype blockSize = 64 * 1024;
// Counted before base64: a full chunk of 262,144 bytes becomes 349,528 characters, so its line
// spans more than five blocks of 64 KiB and the line buffer has to hold the start of it across
// several appends.
constexpr qsizetype chunkBytes = 256 * 1024;

void appendLine(QByteArray &stream, const QJsonObject &frame)
{
    // Compact JSON has no raw line breaks, so the newline added here is the only one and marks the
    // end of the frame.
    stream += QJsonDocument(frame).toJson(QJsonDocument::Compact) + '\n';
}

QJsonObject toolEvent(const char *type, qint64 index)
{
    QJsonObject event{{QStringLiteral("type"), QString::fromLatin1(type)},
                      {QStringLiteral("toolCallId"), QStringLiteral("call_%1").arg(index)},
                      {QStringLiteral("toolName"), QStringLiteral("read")},
                      {QStringLiteral("args"), QJsonObject{{QStringLiteral("path"), QStringLiteral("src/file%1.cpp").arg(index)}}}};
    if (QLatin1StringView(type) == QLatin1StringView("tool_execution_end")) {
        event.insert(QStringLiteral("result"),
                     QJsonObject{{QStringLiteral("content"),
                                  QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                                         {QStringLiteral("text"), QString(2000, QLatin1Char('c'))}}}}});
    }
    return event;
}

// A recorded-like turn: mostly text deltas, a tool call every 40 of them.
QByteArray makeTurnStream()
{
    QByteArray stream;
    appendLine(stream, {{QStringLiteral("type"), QStringLiteral("ready")},
                        {QStringLiteral("supportedProtocolVersions"), QJsonArray{1, 2}}});
    // The text has 67 characters: the highest offset taken below is 8 * 5 = 40, and 40 + 20 = 60
    // still fits, so each delta is a full 20 characters. A shorter text could cut some deltas
    // short.
    const QString words = QStringLiteral("The reader cuts lines, classifies each one and hands the frame on. ");
    qint64 index = 0;
    // The size is checked between rounds, so the stream ends a little past 10 MiB but always on a
    // whole line.
    while (stream.size() < streamSize) {
        ++index;
        appendLine(stream, {{QStringLiteral("type"), QStringLiteral("message_update")},
                            {QStringLiteral("assistantMessageEvent"),
                             QJsonObject{{QStringLiteral("type"), QStringLiteral("text_delta")},
                                         {QStringLiteral("delta"), words.mid(int(index % 9) * 5, 20)}}},
                            {QStringLiteral("message"), QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")}}}});
        if (index % 40 == 0) {
            appendLine(stream, toolEvent("tool_execution_start", index));
            appendLine(stream, toolEvent("tool_execution_end", index));
        }
    }
    return stream;
}

// Large replies (a long history) of about 1 MB each, sent in 256 KiB chunks.
QByteArray makeChunkedStream()
{
    // 500 messages of 2,000 characters plus their keys make about 1,017,000 bytes. The array is
    // built once and shared by the frames, which differ only in their id.
    QJsonArray messages;
    for (int i = 0; i < 500; ++i) {
        messages.append(QJsonObject{{QStringLiteral("role"), QStringLiteral("assistant")},
                                    {QStringLiteral("content"), QString(2000, QLatin1Char('a' + i % 26))}});
    }
    QByteArray stream;
    qint64 frameIndex = 0;
    // Whole frames are added until 10 MiB is passed, so the last one has all its chunks. Base64
    // brings each to about 1.36 MB, which gives 8 frames.
    while (stream.size() < streamSize) {
        ++frameIndex;
        const QByteArray frame = QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("response")},
                                                           {QStringLiteral("id"), QStringLiteral("req_%1").arg(frameIndex)},
                                                           {QStringLiteral("command"), QStringLiteral("get_messages")},
                                                           {QStringLiteral("success"), true},
                                                           {QStringLiteral("data"), QJsonObject{{QStringLiteral("messages"), messages}}}})
                                     .toJson(QJsonDocument::Compact);
        // Rounds up: a frame of about 1,017,000 bytes needs 4 chunks, three full and one of about
        // 230,000 that mid cuts short at the frame's end.
        const qsizetype count = (frame.size() + chunkBytes - 1) / chunkBytes;
        for (qsizetype i = 0; i < count; ++i) {
            const QByteArray piece = frame.mid(i * chunkBytes, chunkBytes);
            // The byteLength is the size of the piece before base64. The encoding lets a cut fall
            // anywhere in the frame's bytes, and being plain ASCII it passes through fromLatin1
            // unchanged.
            appendLine(stream, {{QStringLiteral("type"), QStringLiteral("rpc_chunk")},
                                {QStringLiteral("chunkId"), QStringLiteral("chunk_%1").arg(frameIndex)},
                                {QStringLiteral("index"), i},
                                {QStringLiteral("count"), count},
                                {QStringLiteral("byteLength"), piece.size()},
                                {QStringLiteral("data"), QString::fromLatin1(piece.toBase64())}});
        }
    }
    return stream;
}

void BM_LineDecoding(benchmark::State &state)
{
    const QByteArray stream = makeTurnStream();
    qint64 frames = 0;
    for (auto _ : state) {
        JSONLineBuffer buffer;
        for (qsizetype offset = 0; offset < stream.size(); offset += blockSize) {
            for (const QByteArray &line : buffer.append(QByteArrayView(stream).sliced(offset, qMin(blockSize, stream.size() - offset)))) {
                auto frame = OmpRpcFrame::decode(line);
                benchmark::DoNotOptimize(frame);
                // Counts each line, whatever decode returned for it. The total already spans the
                // passes, so unlike the byte count it is not multiplied by the iterations.
                ++frames;
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_LineDecoding)->Unit(benchmark::kMillisecond);

void BM_ChunkReassembly(benchmark::State &state)
{
    const QByteArray stream = makeChunkedStream();
    qint64 frames = 0;
    for (auto _ : state) {
        JSONLineBuffer buffer;
        // Made anew for each pass because the same chunk ids come round again with each replay of
        // the stream.
        OmpChunkAssembler assembler(OmpReadyFrame::defaultMaxReassembledFrameBytes);
        for (qsizetype offset = 0; offset < stream.size(); offset += blockSize) {
            for (const QByteArray &line : buffer.append(QByteArrayView(stream).sliced(offset, qMin(blockSize, stream.size() - offset)))) {
                const auto frame = OmpRpcFrame::decode(line);
                if (!frame || !frame->asChunk())
                    continue;
                // Frames are counted per rebuilt reply rather than per line, so a pass over 32
                // chunk lines adds 8. The rebuilt bytes are a frame of their own, hence the second
                // decode.
                if (const auto whole = assembler.accept(*frame->asChunk())) {
                    auto reply = OmpRpcFrame::decode(*whole);
                    benchmark::DoNotOptimize(reply);
                    ++frames;
                }
            }
        }
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.counters["frames"] = benchmark::Counter(double(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ChunkReassembly)->Unit(benchmark::kMillisecond);

} // namespace

// Supplies main, so it has to stand outside the unnamed namespace. No application object is made
// here; neither benchmark runs an event loop.
BENCHMARK_MAIN();
