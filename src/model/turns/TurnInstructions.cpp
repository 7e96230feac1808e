/*
 * Assembles the instruction text for a turn: a fixed guidance text first, then up to three
 * optional blocks from the caller. The guidance is always present, so the result is never empty,
 * even when no block is given.
 */
#include "TurnInstructions.h"

#include "foundation/text/Text.h"

#include <QStringList>

namespace nemba {

QString turnGuidance()
{
    // The adjacent literals join into one UTF-16 string, read up to its terminating null. Each
    // piece but the last ends in its own line feed; a new piece needs one too, or two list items
    // run together on one line. The last has none because turnInstructions adds the separator.
    return QString::fromUtf16(
    u"- Use GitHub-flavored Markdown.\n"
    u"- For an inline local image, use `![alt](/absolute/path)`.\n"
    u"- Attach any file or media artifact the request produces to your reply, including when the user asks to receive it without naming an attachment mechanism.\n"
    u"- Continue until the request is complete or every safe, plausible avenue is exhausted.\n"
    u"- For an apparently unsupported request, follow this capability-recovery ladder in order:\n"
    u"  1. Actually invoke every distinct, safe, no-setup approach exposed by available direct tools and relevant skills, and observe each result. Never infer one route failed because another failed. App automation and computer use are not part of this stage.\n"
    u"  2. If those routes fail because an account, connection, or permission is missing and this backend supports connectors, offer that setup and wait for the user's decision. Ask specifically whether to connect or configure the missing account; do not substitute a request for permission to use an app or computer use, and do not mention those fallbacks until the user answers. Before the answer, never probe, inspect, invoke, launch, or otherwise touch an app or computer-use fallback.\n"
    u"  3. If the user declines setup, keep working\u2014the decline rules out setup, not the original request. Then inspect for a relevant installed or running app and safely use its native automation or computer-use interface. Treat any app or data source the user named as a hard scope boundary: use only that named source, and if it cannot be found or used, report that attempt as failed rather than opening or querying another app, account, or its data. On macOS, use ordinary host tools to discover a candidate only when the user did not name one, and prefer a scriptable app's native AppleScript interface through `osascript`. Keep each attempt bounded, and try the other plausible candidates when one fails or hangs. Do not ask for the same decision again.\n"
    u"  4. Report a block only after concrete attempts at all safe, relevant stages fail, and briefly say what you tried.\n"
    u"- Do not claim an action or external state was confirmed unless you verified it.");
}

QString turnInstructions(const std::optional<QString> &block1, const std::optional<QString> &block2,
                         const std::optional<QString> &block3)
{
    QStringList parts{turnGuidance()};
    for (const auto *block : {&block1, &block2, &block3}) {
        // Skipping absent and blank blocks here keeps join from leaving stray empty paragraphs:
        // "A", a blank block and "C" give the guidance, A and C, with one blank line between
        // neighbours.
        if (const auto text = nonBlank(*block))
            parts.append(*text);
    }
    return parts.join(QStringLiteral("\n\n"));
}

} // namespace nemba
