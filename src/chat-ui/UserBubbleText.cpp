/*
 * Turns a message, its mention roster, accent and scale into styled text and the width its bubble
 * should take. Each input property's change signal runs refresh(), which rebuilds both outputs and
 * then emits outputChanged(). measure() lays text out in a throwaway document and serves the
 * balanced layout as its measuring callback.
 */
#include "UserBubbleText.h"

#include "AppFont.h"
#include "ChatMarkdownConfig.h"
#include "ChatTranscriptModel.h"
#include "MessageMentions.h"
#include "ParagraphText.h"

#include <QTextDocument>

#include <cmath>

namespace nemba {

UserBubbleText::UserBubbleText(QObject *parent)
    : QObject(parent)
{
    connect(this, &UserBubbleText::inputsChanged, this, &UserBubbleText::refresh);
}

QSizeF UserBubbleText::measure(const AttributedText &text, std::optional<double> width)
{
    QTextDocument document;
    // QTextDocument has a margin by default, which would add to the measured size.
    document.setDocumentMargin(0);
    paragraphText::fill(document, text, std::nullopt, AppAppearance::light);
    if (!width)
        return {std::ceil(document.idealWidth()), document.size().height()};
    document.setTextWidth(*width);
    // Rounded up so a fractional width is not cut short: an ideal width of 80.2 gives 81, but
    // never more than the width asked for.
    return {std::min(*width, std::ceil(document.idealWidth())), document.size().height()};
}

void UserBubbleText::refresh()
{
    const AppAccent accent = accentFromRaw(m_accent).value_or(appearance::defaultAccent);
    const QList<BackendConfiguration> roster = m_transcript ? m_transcript->mentionRoster() : QList<BackendConfiguration>{};
    AttributedText text = MessageMentions::attributedText(m_text, roster, accentThemeColor(accent), m_scale);
    // The plain pieces in the scaled body face, so measuring matches what is drawn.
    TextAttributes body;
    body.font = FontDescription::systemFont(textStyleMetrics(TextStyle::body).size * m_scale);
    AttributedTextBuilder builder;
    for (const AttributedText::Run &run : text.runs()) {
        const QString piece = text.string().mid(run.start, run.length);
        builder.append(piece, run.attributes.font ? run.attributes : body);
    }
    const AttributedText shown = builder.build();
    m_contents = shown;
    const BalancedBubbleLayout layout;
    // A proposed width of zero or less means no limit.
    m_textWidth = layout.size(m_proposedWidth > 0 ? std::optional(m_proposedWidth) : std::nullopt,
                              [&shown](std::optional<double> width) { return measure(shown, width); })
                      .width();
    Q_EMIT outputChanged();
}

} // namespace nemba
