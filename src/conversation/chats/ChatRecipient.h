#pragma once

#include "BackendID.h"

namespace nemba {

// The bot a chat or a draft is addressed to, and whether it is that bot's direct chat.
struct ChatRecipient
{
    BackendID backendID;
    bool isDM = false;

    friend bool operator==(const ChatRecipient &, const ChatRecipient &) = default;
};

} // namespace nemba
