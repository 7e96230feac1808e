#pragma once

#include "AttributedText.h"
#include "BalancedBubbleLayout.h"

#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace nemba {

class ChatTranscriptModel;

// The text of a user's bubble: mentions in the accent's semibold face (as
// character formats, never markup) and the balanced width of the bubble.
// Worked out once its inputs are all set, then again whenever one changes.
class UserBubbleText : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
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

    void classBegin() override;
    void componentComplete() override;

    // Measures `text` in the body font: the size laid out at a width (none:
    // unwrapped). Lays the one document out again for each width.
    [[nodiscard]] static BalancedBubbleLayout::Measure measurer(const AttributedText &text);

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
    // A row sets its inputs one by one while it is made: only the last setting counts.
    bool m_complete = true;
};

} // namespace nemba
