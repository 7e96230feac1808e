#include "foundation/Log.h"

#include <gtest/gtest.h>

using namespace nemba;

namespace {
NEMBA_LOGGING_CATEGORY(lcTest, "test")
}

TEST(Log, ForwardsEveryLineScrubbed)
{
    struct Line
    {
        LogLevel level;
        QString category;
        QString message;
    };
    QList<Line> lines;
    LogForwarding::install([](const QString &text) { return QString(text).replace(QStringLiteral("sk-123"), QStringLiteral("<redacted>")); },
                           [&](LogLevel level, const char *category, const QString &message) {
                               lines.append({level, QString::fromUtf8(category), message});
                           });
    logError(QStringLiteral("key sk-123 rejected"), lcTest());
    logInfo(QStringLiteral("hello"), lcTest());
    logWarning(QStringLiteral("careful"), lcTest());
    LogForwarding::install({}, {});
    logError(QStringLiteral("not forwarded"), lcTest());

    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0].level, LogLevel::error);
    EXPECT_EQ(lines[0].category, QStringLiteral("com.quellbrook.nemba.test"));
    EXPECT_EQ(lines[0].message, QStringLiteral("key <redacted> rejected"));
    EXPECT_EQ(lines[1].level, LogLevel::info);
    EXPECT_EQ(lines[2].level, LogLevel::warning);
}
