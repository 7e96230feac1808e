/*
 * Copies a message into attributed text piece by piece, with a styled name in place of each
 * mention link. The cursor marks the end of what has been copied, so the links must come in text
 * order without overlapping.
 */
#include "MessageMentions.h"

#include "AgentMention.h"
#include "AppFont.h"

namespace nemba {

AttributedText MessageMentions::attributedText(const QString &text, const QList<BackendConfiguration> &roster,
                                               const Color &highlight, double interfaceScale)
{
    const QList<AgentMention::Link> links = AgentMention::links(text);
    if (links.isEmpty())
        return AttributedText(text, {});

    TextAttributes mention;
    mention.font = FontDescription::systemFont(textStyleMetrics(TextStyle::body).size * interfaceScale,
                                               QFont::DemiBold);
    mention.foregroundColor = highlight;

    AttributedTextBuilder result;
    qsizetype cursor = 0;
    for (const AgentMention::Link &link : links) {
        // Two adjacent links have no text between them, so no empty run is added.
        if (link.range.lower > cursor)
            result.append(text.mid(cursor, link.range.lower - cursor), {});
        // The label stands unless the roster has the link's backend id; the first match gives the
        // current name.
        QString shown = link.label;
        for (const BackendConfiguration &bot : roster) {
            if (bot.id == link.backendID) {
                shown = QLatin1Char('@') + bot.name;
                break;
            }
        }
        result.append(shown, mention);
        cursor = link.range.upper;
    }
    if (cursor < text.size())
        result.append(text.sliced(cursor), {});
    return result.build();
}

} // namespace nemba
