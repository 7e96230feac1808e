#pragma once

#include "AttributedText.h"
#include "BalancedBubbleLayout.h"

#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace nemba {

class ChatTranscriptModel;

// The text of a user's bubble: mentions in the accent's semibold face (as
// character formats, never markup) and the balanced width of the bubble.
class UserBubbleText : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString text MEMBER m_text NOTIFY inputsChanged)
    // Names the mentioned bots.
    Q_PROPERTY(nemba::ChatTranscriptModel *transcript MEMBER m_transcript NOTIFY inputsChanged)
    Q_PROPERTY(QString accent MEMBER m_accent NOTIFY inputsChanged)
    Q_PROPERTY(double scale MEMBER m_scale NOTIFY inputsChanged)
    Q_PROPERTY(double proposedWidth MEMBER m_proposedWidth NOTIFY inputsChanged)
    // An AttributedText for the paragraph view.
    Q_PROPERTY(QVariant contents READ contents NOTIFY outputChanged)
    Q_PROPERTY(double textWidth READ textWidth NOTIFY outputChanged)

public:
    explicit UserBubbleText(QObject *parent = nullptr);

    [[nodiscard]] QVariant contents() const { return QVariant::fromValue(m_contents); }
    [[nodiscard]] double textWidth() const { return m_textWidth; }

    // The width of `text` laid out in the body font at `width` (none: unwrapped).
    [[nodiscard]] static QSizeF measure(const AttributedText &text, std::optional<double> width);

Q_SIGNALS:
    void inputsChanged();
    void outputChanged();

private:
    void refresh();

    QString m_text;
    QPointer<ChatTranscriptModel> m_transcript;
    QString m_accent;
    double m_scale = 1;
    double m_proposedWidth = 0;
    AttributedText m_contents;
    double m_textWidth = 0;
};

} // namespace nemba
