#pragma once

#include "foundation/time/Clock.h"

#include <QObject>
#include "ChatTranscriptSession.h"
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace nemba {



// Time for the typing dots: seconds since the indicator appeared, advanced
// at most 30 times a second and only while `running` (shown, motion allowed).
class TypingIndicatorClock : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
    Q_PROPERTY(nemba::ChatTranscriptSession *session READ session WRITE setSession NOTIFY runningChanged)
    Q_PROPERTY(double elapsed READ elapsed NOTIFY elapsedChanged)
    Q_PROPERTY(int redraws READ redraws NOTIFY elapsedChanged)

public:
    explicit TypingIndicatorClock(QObject *parent = nullptr);
    ~TypingIndicatorClock() override;

    [[nodiscard]] bool running() const { return m_running; }
    void setRunning(bool running);
    [[nodiscard]] ChatTranscriptSession *session() const { return m_session; }
    void setSession(ChatTranscriptSession *session);
    [[nodiscard]] double elapsed() const { return m_elapsed; }
    [[nodiscard]] int redraws() const { return m_redraws; }

    // The level (0 to 1) of dot `index` now.
    Q_INVOKABLE double level(int index) const;
    Q_INVOKABLE static double opacityAt(double level);
    Q_INVOKABLE static double sizeAt(double level);

Q_SIGNALS:
    void runningChanged();
    void elapsedChanged();

private:
    [[nodiscard]] Clock &clock() const;
    void schedule();
    void tick();
    void stop();

    QPointer<ChatTranscriptSession> m_session;
    Clock *m_timerClock = nullptr;
    TimerId m_timer{};
    bool m_running = false;
    bool m_started = false;
    Instant m_startedAt;
    double m_elapsed = 0;
    int m_redraws = 0;
};

} // namespace nemba
