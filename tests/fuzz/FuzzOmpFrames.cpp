// The omp agent's RPC lines: split into lines, classified, chunked frames put
// back together and classified again, as the connection's reader does.

#include "FuzzInput.h"

#include "OmpChunkAssembler.h"
#include "OmpRpcFrame.h"
#include "services/JSONLineBuffer.h"

using namespace nemba;

namespace {

// Far below the agents' own bound, so reassembly runs fast.
constexpr qint64 fuzzOmpReassemblyLimit = 64 * 1024;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const fuzz::FuzzChunks input(fuzz::inputBytes(data, size));
    JSONLineBuffer buffer;
    OmpChunkAssembler assembler(fuzzOmpReassemblyLimit);
    for (const QByteArrayView chunk : input.chunks) {
        for (const QByteArray &line : buffer.append(chunk)) {
            std::optional<OmpRpcFrame> frame = OmpRpcFrame::decode(line);
            if (!frame)
                continue;
            if (const OmpRpcChunk *piece = frame->asChunk()) {
                try {
                    if (const std::optional<QByteArray> whole = assembler.accept(*piece))
                        (void)OmpRpcFrame::decode(*whole);
                } catch (const OmpRpcFramingError &) {
                }
            }
        }
    }
    return 0;
}
