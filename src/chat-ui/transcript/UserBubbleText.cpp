/*
 * Turns a user's message into attributed text and a bubble width. An input change lands in
 * refresh(), which marks the mentions, gives the other runs the scaled body font, and lets
 * BalancedBubbleLayout try widths through measurer(). Between classBegin() and componentComplete()
 * changes are only stored, and componentComplete() then does the work once.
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
    connect(this, &UserBubbleText::inputsChanged, this, [this] {
        if (m_complete)
            refresh();
    });
}

void UserBubbleText::classBegin()
{
    m_complete = false;
}

void UserBubbleText::componentComplete()
{
    m_complete = true;
    refresh();
}

BalancedBubbleLayout::Measure UserBubbleText::measurer(const AttributedText &text)
{
    // Shared because the returned function keeps the document after this call ends.
    auto document = std::make_shared<QTextDocument>();
    document->setDocumentMargin(0);
    paragraphText::fill(*document, text, std::nullopt, AppAppearance::light);
    return [document](std::optional<double> width) {
        document->setTextWidth(width.value_or(-1));
        const double ideal = std::ceil(document->idealWidth());
        // Rounded up, then capped: at width 200 an ideal of 180.2 gives 181, and one of 200.4
        // gives 200.
        return QSizeF(width ? std::min(*width, ideal) : ideal, document->size().height());
    };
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
        // A run with a font of its own keeps all its attributes.
        builder.append(piece, run.attributes().font ? run.attributes() : body);
    }
    const AttributedText shown = builder.build();
    m_contents = shown;
    const BalancedBubbleLayout layout;
    // A proposed width of zero or less means no limit.
    m_textWidth = layout.size(m_proposedWidth > 0 ? std::optional(m_proposedWidth) : std::nullopt,
                              measurer(shown))
                      .width();
    Q_EMIT outputChanged();
}

} // namespace nemba
