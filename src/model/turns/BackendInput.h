#pragma once

#include "BackendAttachment.h"
#include "BackendSessionConfigurationChange.h"

#include <QList>
#include <QString>

#include <optional>

namespace nemba {

// Everything the caller gives a back end for one turn.
struct BackendInput
{
    // The user's message.
    QString text;
    QList<BackendAttachment> attachments;
    // Extra guidance for this turn, passed on by back ends whose agents take it.
    std::optional<QString> instructions;
    // The caller's id of this turn, passed on by back ends whose agents take one.
    std::optional<QString> turnID;
    // The model and reasoning-effort change requested with this turn; the back
    // end confirms what it accepted with a configurationAccepted update.
    BackendSessionConfigurationChange configuration;

    // For back ends that chain a session's responses: the last response of the
    // session as the caller kept it (across launches too), and the conversation
    // shown so far, oldest first, to send in its place when the bot no longer
    // knows that response.
    struct PriorMessage
    {
        bool fromUser = true;
        QString text;

        friend bool operator==(const PriorMessage &, const PriorMessage &) = default;
    };
    std::optional<QString> previousResponseID;
    QList<PriorMessage> priorMessages;
};

} // namespace nemba
