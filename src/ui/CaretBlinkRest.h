#pragma once

#include "foundation/time/Clock.h"
#include "foundation/time/ClockTimer.h"

#include <QObject>

class QStyleHints;

namespace nemba {

// Lets text carets stop blinking once the person has left the keyboard and
// mouse alone for a while, as GTK's cursor blink time-out does, and blink
// again at the next key, click or focus change. A blinking caret redraws its
// window twice a second, which under a software renderer costs a few percent
// of a core for as long as a chat sits open.
class CaretBlinkRest : public QObject
{
    Q_OBJECT

public:
    static constexpr Duration restAfter = std::chrono::seconds(10);

    // Watches every input event of the application. Restores the flash time it
    // found when destroyed.
    explicit CaretBlinkRest(Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~CaretBlinkRest() override;

    [[nodiscard]] bool isResting() const { return m_resting; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void noticeInput();
    void restIfIdle();

    QStyleHints *m_hints;
    int m_flashTime;
    Instant m_lastInput;
    ClockTimer m_timer;
    bool m_resting = false;
};

} // namespace nemba
