#pragma once

#include <QString>

namespace nemba {

// The reply text of a streaming Hermes turn and the part of it users have
// seen. Each piece gives the new text to show: the reply cleaned of media
// references, with a half-typed "MEDIA:" at its end held back, minus what
// was shown before. When cleaning rewrites text already shown, nothing more
// is shown until the cleaned text again extends it.
//
// While no reference can be in the text, cleaning leaves it as it is (bar a
// partial "MEDIA" at its very end), so the work per piece is the piece's
// own; only once a marker has arrived is the whole text cleaned each time.
class HermesReplyStream
{
public:
    // Appends `piece` and answers the text to show now; empty for nothing.
    [[nodiscard]] QString append(const QString &piece);

    // Starts a new reply; nothing shown yet.
    void reset();

    // All pieces since the start or the last reset.
    [[nodiscard]] const QString &answer() const { return m_answer; }

    // The reply cleaned as a whole, the way each piece is judged.
    [[nodiscard]] static QString cleanedStreamingText(const QString &answer);

private:
    [[nodiscard]] QString showCleaned(const QString &cleaned);
    [[nodiscard]] QString emitted() const;

    QString m_answer;
    bool m_mayHoldMedia = false;
    // What was shown: the first m_emittedLength units of m_answer, or, once
    // cleaning made it differ from the answer's start, m_emittedText.
    bool m_emittedIsAnswerPrefix = true;
    qsizetype m_emittedLength = 0;
    QString m_emittedText;
};

} // namespace nemba
