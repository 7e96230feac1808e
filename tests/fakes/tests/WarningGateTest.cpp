// The gate every test main installs: a warning from Qt or QML fails the test
// that was running, one of our own log categories does not.
#include "WarningGate.h"

#include <QLoggingCategory>
#include <QQmlComponent>
#include <QQmlEngine>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <memory>

namespace nemba::test {
namespace {

// Bears a Qt category name, so the gate takes its warnings for Qt's and not for the app's.
Q_LOGGING_CATEGORY(lcQtLike, "qt.network.ssl")
Q_LOGGING_CATEGORY(lcOurs, "com.quellbrook.nemba.gatetest")

void warnAsQt()
{
    qCWarning(lcQtLike) << "a Qt class was misused";
}

// a needs b and b needs a, so evaluating either binding comes back to itself; the engine warns of
// it while create() runs.
void makeABindingLoop()
{
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQml\nQtObject { property int a: b + 1; property int b: a + 1 }",
                      QUrl(QStringLiteral("qrc:/gate/Loop.qml")));
    const std::unique_ptr<QObject> made(component.create());
}

TEST(WarningGate, AQtWarningFailsTheRunningTest)
{
    const UnprintedFaults provoked;
    // Passes only if the call adds exactly one non-fatal failure containing this text; that
    // failure is caught and does not count against this test.
    EXPECT_NONFATAL_FAILURE(warnAsQt(), "Qt warned: a Qt class was misused");
    EXPECT_NONFATAL_FAILURE(qWarning("QObject::connect: No such signal"), "QObject::connect");
}

TEST(WarningGate, AQmlBindingLoopFailsTheRunningTest)
{
    const UnprintedFaults provoked;
    EXPECT_NONFATAL_FAILURE(makeABindingLoop(), "Binding loop detected");
}

// The log calls carry no expectation: a failure the gate added for them would fail this test by
// itself.
TEST(WarningGate, OurOwnLogLinesAndTheAllowedOnesPass)
{
    qCWarning(lcOurs) << "a failure the app logs";
    qCCritical(lcOurs) << "and one it logs as an error";
    EXPECT_FALSE(isFaultWarning("qt.gui.imageio.jpeg", QStringLiteral("JPEG datastream contains no image")));
    EXPECT_TRUE(isFaultWarning("default", QStringLiteral("qrc:/Nemba/X.qml:3: TypeError: Cannot read property")));
}

} // namespace
} // namespace nemba::test
