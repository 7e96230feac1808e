// The Hermes gateway's JSON-RPC lines: split as the connection splits them,
// each classified; chunking never changes the lines.

#include "FuzzInput.h"

#include "HermesTUIFrame.h"
#include "services/JSONLineBuffer.h"

#include <cstdlib>

using namespace nemba;

namespace {

// The buffer outlives the single chunk, so a line cut between two chunks is put together here.
// Bytes that no append has handed back by the end are dropped with the buffer.
QList<QByteArray> fuzzHermesLines(const QList<QByteArrayView> &chunks)
{
    JSONLineBuffer buffer;
    QList<QByteArray> lines;
    for (const QByteArrayView chunk : chunks)
        lines += buffer.append(chunk);
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const fuzz::FuzzChunks input(fuzz::inputBytes(data, size));
    const QList<QByteArray> lines = fuzzHermesLines(input.chunks);
    // The same bytes as one chunk are the reference. A first input byte of 0x00, for example, cuts
    // the stream into single bytes, so the buffer has to join lines at every position.
    if (lines != fuzzHermesLines({input.stream}))
        std::abort();
    for (const QByteArray &line : lines) {
        const std::optional<HermesTUIFrame> frame = HermesTUIFrame::decode(line);
        if (frame) {
            // The descriptions are built only to run their code on fuzzed content.
            if (const auto *unattributed = std::get_if<HermesTUIFrame::Unattributed>(&frame->value))
                (void)unattributed->failure.description();
            if (const auto *reply = std::get_if<HermesTUIFrame::Reply>(&frame->value)) {
                if (const auto *failure = std::get_if<HermesTUIFailure>(&reply->reply))
                    (void)failure->description();
            }
        }
    }
    return 0;
}
