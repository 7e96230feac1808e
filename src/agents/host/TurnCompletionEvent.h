#pragma once

#include "ChatIdentity.h"

#include <QString>

namespace nemba {

// A finished turn of a local agent, as the turn-completion hook receives it.
// It names no owner: turns of this computer's chats and of paired devices are
// announced alike.
struct TurnCompletionEvent
{
    QString agentName;
    QString chatTitle;
    ChatIdentity chat;
    QString replyText;
    bool succeeded = false;

    friend bool operator==(const TurnCompletionEvent &, const TurnCompletionEvent &) = default;
};

} // namespace nemba
