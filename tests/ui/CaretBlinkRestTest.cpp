/*
 * Checks that the text cursor stops blinking, through a flash time of 0 in the application's style
 * hints, once ten seconds pass without input, and blinks again at the next key. The clock is
 * manual, so the waits take no real time.
 */
#include "CaretBlinkRest.h"

#include "foundation/time/ManualClock.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QStyleHints>

#include <gtest/gtest.h>

namespace nemba {
namespace {

using namespace std::chrono_literals;

// The target is a plain object that the rest is not told about, so it has to notice the key
// through the application.
void pressKey(QObject &target)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(&target, &press);
}

TEST(CaretBlinkRestTest, CaretsRestTenSecondsAfterTheLastInputAndBlinkAgainAtTheNext)
{
    QStyleHints *hints = QGuiApplication::styleHints();
    const int flashTime = hints->cursorFlashTime();
    ASSERT_GT(flashTime, 0);
    QObject target;
    ManualClock clock;
    {
        CaretBlinkRest rest(clock);
        clock.advance(9s);
        pressKey(target);
        clock.advance(9s);
        // Eighteen seconds since construction but nine since the key, so the key restarted the
        // count.
        EXPECT_FALSE(rest.isResting());
        EXPECT_EQ(hints->cursorFlashTime(), flashTime);
        clock.advance(1s);
        EXPECT_TRUE(rest.isResting());
        EXPECT_EQ(hints->cursorFlashTime(), 0);

        pressKey(target);
        EXPECT_FALSE(rest.isResting());
        EXPECT_EQ(hints->cursorFlashTime(), flashTime);
        clock.advance(10s);
        EXPECT_TRUE(rest.isResting());
    }
    // Gone, it leaves the flash time as it found it.
    EXPECT_EQ(hints->cursorFlashTime(), flashTime);
}

} // namespace
} // namespace nemba
