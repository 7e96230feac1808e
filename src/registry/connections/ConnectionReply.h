#pragma once

namespace nemba {

// A response from the far side that was no answer.
enum class ConnectionReply {
    pendingApproval, // the computer waits for its user to approve this device
    agentStarting,   // the bot is still starting
    other,           // any other response
};

} // namespace nemba
