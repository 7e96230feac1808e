/*
 * Gathers the pieces of a reply into one answer and returns, for each piece, the text that can
 * still be added to what was shown. While no marker is in the answer, append works with lengths
 * and looks only at its end; after that it cleans the whole answer and leaves the comparison to
 * showCleaned. Both paths share the record of the shown text, which is either a length into the
 * answer or a text of its own.
 */
#include "HermesReplyStream.h"

#include "HermesContent.h"

#include <algorithm>

namespace nemba {

QString HermesReplyStream::cleanedStreamingText(const QString &answer)
{
    return HermesContent::extractMedia(HermesContent::streamingText(answer)).text;
}

QString HermesReplyStream::append(const QString &piece)
{
    // Looks back over the end of the old answer, so that a marker split across two pieces is still
    // found without a search of the whole answer.
    const qsizetype searchFrom = std::max<qsizetype>(0, m_answer.size() - HermesContent::markerOverlap);
    m_answer += piece;
    if (!m_mayHoldMedia)
        m_mayHoldMedia = HermesContent::mayHoldMedia(QStringView(m_answer).sliced(searchFrom));
    if (m_mayHoldMedia)
        return showCleaned(cleanedStreamingText(m_answer));

    // Without a marker the cleaned text is the answer, or, behind a partial
    // "MEDIA", the answer cut before it and trimmed.
    qsizetype start = 0;
    qsizetype end = m_answer.size();
    if (const qsizetype partial = HermesContent::partialMarkerLength(m_answer); partial > 0) {
        end -= partial;
        while (start < end && m_answer.at(start).isSpace())
            ++start;
        while (end > start && m_answer.at(end - 1).isSpace())
            --end;
    }
    if (start > 0)
        return showCleaned(m_answer.sliced(start, end - start));
    // The answer only grows, so for a shown prefix comparing lengths is enough: with 5 units shown
    // and the end cut back to 3, nothing new goes out.
    const bool extendsShown = m_emittedIsAnswerPrefix ? m_emittedLength <= end
                                                      : QStringView(m_answer).first(end).startsWith(m_emittedText);
    if (!extendsShown)
        return {};
    const qsizetype shown = m_emittedIsAnswerPrefix ? m_emittedLength : m_emittedText.size();
    QString newPart = m_answer.sliced(shown, end - shown);
    m_emittedIsAnswerPrefix = true;
    m_emittedLength = end;
    m_emittedText.clear();
    return newPart;
}

QString HermesReplyStream::showCleaned(const QString &cleaned)
{
    const QString shown = emitted();
    if (!cleaned.startsWith(shown))
        return {};
    QString newPart = cleaned.sliced(shown.size());
    m_emittedIsAnswerPrefix = m_answer.startsWith(cleaned);
    m_emittedLength = cleaned.size();
    m_emittedText = m_emittedIsAnswerPrefix ? QString() : cleaned;
    return newPart;
}

QString HermesReplyStream::emitted() const
{
    return m_emittedIsAnswerPrefix ? m_answer.first(m_emittedLength) : m_emittedText;
}

void HermesReplyStream::reset()
{
    m_answer.clear();
    m_mayHoldMedia = false;
    m_emittedIsAnswerPrefix = true;
    m_emittedLength = 0;
    m_emittedText.clear();
}

} // namespace nemba
