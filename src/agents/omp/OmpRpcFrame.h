#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace nemba {

// The agent's first line: what it speaks and how large its frames may be.
struct OmpReadyFrame
{
    static constexpr qint64 defaultMaxFrameBytes = 1'048'576;
    static constexpr qint64 defaultMaxReassembledFrameBytes = 67'108'864;

    qint64 protocolVersion = 1;
    QList<qint64> supportedProtocolVersions{1};
    // The agent's own largest line; kept, never used to limit ours.
    qint64 maxFrameBytes = defaultMaxFrameBytes;
    // The limit of a frame put back together from chunks.
    qint64 maxReassembledFrameBytes = defaultMaxReassembledFrameBytes;

    friend bool operator==(const OmpReadyFrame &, const OmpReadyFrame &) = default;
};

// The reply to a request.
struct OmpRpcResponse
{
    std::optional<QString> id;
    QString command;
    bool success = false;
    // The JSON text of "data", top-level scalars included; empty when it is
    // missing or null.
    QByteArray data;
    std::optional<QString> error;
    std::optional<QString> code;

    friend bool operator==(const OmpRpcResponse &, const OmpRpcResponse &) = default;
};

// One of the agent's session events; `payload` is the whole line as received.
struct OmpSessionEvent
{
    QString type;
    QByteArray payload;

    friend bool operator==(const OmpSessionEvent &, const OmpSessionEvent &) = default;
};

// A question the agent asks through the user interface, or ("cancel") its
// withdrawal of an earlier one named by `targetId`.
struct OmpUIRequest
{
    QString id;
    QString method;
    std::optional<QString> title;
    std::optional<QString> message;
    std::optional<QStringList> options;
    // Each option's description, "" where it has none.
    std::optional<QStringList> optionDetails;
    std::optional<QString> placeholder;
    std::optional<QString> targetId;

    friend bool operator==(const OmpUIRequest &, const OmpUIRequest &) = default;
};

// The end of a prompt; agentInvoked false means it was handled without the agent.
struct OmpPromptResult
{
    std::optional<QString> id;
    bool agentInvoked = true;

    friend bool operator==(const OmpPromptResult &, const OmpPromptResult &) = default;
};

// The slash commands changed; `payload` is the whole line as received.
struct OmpAvailableCommands
{
    QByteArray payload;

    friend bool operator==(const OmpAvailableCommands &, const OmpAvailableCommands &) = default;
};

// One piece of a frame too large for one line.
struct OmpRpcChunk
{
    QString chunkId;
    // From 0.
    qint64 index = 0;
    // The number of chunks of the frame.
    qint64 count = 0;
    // The size of this chunk's decoded data.
    qint64 byteLength = 0;
    // Standard Base64 of this chunk's bytes.
    QString data;

    friend bool operator==(const OmpRpcChunk &, const OmpRpcChunk &) = default;
};

// One line from the agent, classified.
class OmpRpcFrame
{
public:
    // In case order.
    enum class Kind { ready, response, event, uiRequest, promptResult, availableCommands, chunk, malformedChunk, ignored };

    [[nodiscard]] static OmpRpcFrame ready(OmpReadyFrame frame) { return OmpRpcFrame(std::move(frame)); }
    [[nodiscard]] static OmpRpcFrame response(OmpRpcResponse response) { return OmpRpcFrame(std::move(response)); }
    [[nodiscard]] static OmpRpcFrame event(OmpSessionEvent event) { return OmpRpcFrame(std::move(event)); }
    [[nodiscard]] static OmpRpcFrame uiRequest(OmpUIRequest request) { return OmpRpcFrame(std::move(request)); }
    [[nodiscard]] static OmpRpcFrame promptResult(std::optional<QString> id, bool agentInvoked)
    {
        return OmpRpcFrame(OmpPromptResult{std::move(id), agentInvoked});
    }
    [[nodiscard]] static OmpRpcFrame availableCommands(QByteArray payload)
    {
        return OmpRpcFrame(OmpAvailableCommands{std::move(payload)});
    }
    [[nodiscard]] static OmpRpcFrame chunk(OmpRpcChunk chunk) { return OmpRpcFrame(std::move(chunk)); }
    [[nodiscard]] static OmpRpcFrame malformedChunk() { return OmpRpcFrame(MalformedChunk{}); }
    [[nodiscard]] static OmpRpcFrame ignored() { return OmpRpcFrame(Ignored{}); }

    // The frame one line (without its line feed) holds; none when the line is
    // not a JSON object with a string "type". Never throws.
    [[nodiscard]] static std::optional<OmpRpcFrame> decode(const QByteArray &line);

    [[nodiscard]] Kind kind() const { return Kind(m_value.index()); }

    // The payload of the matching case; null for every other case.
    [[nodiscard]] const OmpReadyFrame *asReady() const { return std::get_if<OmpReadyFrame>(&m_value); }
    [[nodiscard]] const OmpRpcResponse *asResponse() const { return std::get_if<OmpRpcResponse>(&m_value); }
    [[nodiscard]] const OmpSessionEvent *asEvent() const { return std::get_if<OmpSessionEvent>(&m_value); }
    [[nodiscard]] const OmpUIRequest *asUIRequest() const { return std::get_if<OmpUIRequest>(&m_value); }
    [[nodiscard]] const OmpPromptResult *asPromptResult() const { return std::get_if<OmpPromptResult>(&m_value); }
    [[nodiscard]] const OmpAvailableCommands *asAvailableCommands() const
    {
        return std::get_if<OmpAvailableCommands>(&m_value);
    }
    [[nodiscard]] const OmpRpcChunk *asChunk() const { return std::get_if<OmpRpcChunk>(&m_value); }

    friend bool operator==(const OmpRpcFrame &, const OmpRpcFrame &) = default;

private:
    struct MalformedChunk
    {
        friend bool operator==(const MalformedChunk &, const MalformedChunk &) = default;
    };
    struct Ignored
    {
        friend bool operator==(const Ignored &, const Ignored &) = default;
    };

    // Built in place: a variant temporary trips GCC's maybe-uninitialized analysis.
    template<typename T>
    explicit OmpRpcFrame(T value)
        : m_value(std::in_place_type<T>, std::move(value))
    {
    }

    std::variant<OmpReadyFrame, OmpRpcResponse, OmpSessionEvent, OmpUIRequest, OmpPromptResult, OmpAvailableCommands,
                 OmpRpcChunk, MalformedChunk, Ignored>
        m_value;
};

// The 16 session event types; any other unknown "type" is ignored.
[[nodiscard]] bool isOmpSessionEventType(QStringView type);

} // namespace nemba
