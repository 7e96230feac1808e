#pragma once

#include "foundation/time/Clock.h"
#include "foundation/time/ClockTimer.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace nemba {

// When a button's press is shown: from the press until 0.14 s after the last
// release, however short the click; a new press in between keeps it on.
class LatchedPress : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool pressed READ isPressed WRITE setPressed NOTIFY pressedChanged)
    Q_PROPERTY(bool showingPress READ isShowingPress NOTIFY showingPressChanged)

public:
    static constexpr Duration releaseDelay = std::chrono::milliseconds(140);

    explicit LatchedPress(QObject *parent = nullptr);
    LatchedPress(Clock &clock, QObject *parent = nullptr);

    [[nodiscard]] bool isPressed() const { return m_pressed; }
    void setPressed(bool pressed);
    [[nodiscard]] bool isShowingPress() const { return m_showingPress; }
    // Drops a pending release (the row left the screen); the shown state stays.
    Q_INVOKABLE void cancel();
    // Tests run the release on their own clock.
    void setClock(Clock &clock);

Q_SIGNALS:
    void pressedChanged();
    void showingPressChanged();

private:
    void setShowingPress(bool showing);

    std::unique_ptr<ClockTimer> m_release;
    bool m_pressed = false;
    bool m_showingPress = false;
};

} // namespace nemba
