#pragma once

#include "AttributedText.h"
#include "BackendConfiguration.h"

#include <QList>
#include <QString>

namespace nemba {

// A user's message as shown: every mention link reads "@" and the bot's
// current name (its label when the bot is gone) in the semibold body face and
// the highlight colour; the rest is plain text without attributes.
struct MessageMentions
{
    MessageMentions() = delete;

    [[nodiscard]] static AttributedText attributedText(const QString &text, const QList<BackendConfiguration> &roster,
                                                       const Color &highlight, double interfaceScale);
};

} // namespace nemba
