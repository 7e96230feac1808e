#pragma once

#include "foundation/time/Clock.h"

#include <QObject>
#include "ChatTranscriptSession.h"
#include <QtQml/qqmlregistration.h>

namespace nemba {



// The copy button of a finished reply: copies the text as plain text and
// shows "Copied" until 1.4 s after the last copy.
class CopyReplyState : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)
    Q_PROPERTY(int copies READ copies NOTIFY copiedChanged)
    Q_PROPERTY(QString accessibleName READ accessibleName NOTIFY copiedChanged)
    // Time comes from the transcript's session when there is one.
    Q_PROPERTY(nemba::ChatTranscriptSession *session MEMBER m_session)

public:
    static constexpr Duration kResetDelay = std::chrono::milliseconds(1400);

    explicit CopyReplyState(QObject *parent = nullptr);
    ~CopyReplyState() override;

    Q_INVOKABLE void copy(const QString &text);

    [[nodiscard]] bool copied() const { return m_copied; }
    [[nodiscard]] int copies() const { return m_copies; }
    [[nodiscard]] QString accessibleName() const
    {
        return m_copied ? QStringLiteral("Copied") : QStringLiteral("Copy reply");
    }

Q_SIGNALS:
    void copiedChanged();

private:
    [[nodiscard]] Clock &clock() const;

    ChatTranscriptSession *m_session = nullptr;
    Clock *m_timerClock = nullptr;
    TimerId m_reset{};
    int m_copies = 0;
    bool m_copied = false;
};

} // namespace nemba
