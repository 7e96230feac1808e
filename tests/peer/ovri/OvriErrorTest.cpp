#include "CallbackTraits.h"
#include "LogLevel.h"
#include "OvriError.h"
#include "SecretKey.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace nemba::ovri {
namespace {

TEST(OvriErrorTest, DescriptionIsARecordLineWithEscapedTexts)
{
    const OvriError error(OvriErrorKind::Timeout, QStringLiteral("said \"no\"\nthen left"),
                          QStringLiteral("C:\\path\ttab\x01"));
    EXPECT_EQ(error.description(),
              QStringLiteral("OvriError { kind: Timeout, message: \"said \\\"no\\\"\\nthen left\", "
                             "debug_message: \"C:\\\\path\\ttab\\u{1}\" }"));
}

TEST(OvriErrorTest, IsKindAnswersOnlyForItsOwnKind)
{
    for (int own = 1; own <= 14; ++own) {
        const OvriError error(OvriErrorKind(own), QStringLiteral("x"));
        EXPECT_EQ(int(error.kind()), own);
        for (int other = 1; other <= 14; ++other)
            EXPECT_EQ(error.is_kind(OvriErrorKind(other)), own == other) << own << " " << other;
    }
    EXPECT_EQ(kindName(OvriErrorKind::InvalidInput), QStringLiteral("InvalidInput"));
    EXPECT_EQ(kindName(OvriErrorKind::Internal), QStringLiteral("Internal"));
}

template<typename Error, typename F>
std::optional<Error> failureOf(F f)
{
    try {
        f();
    } catch (const Error &error) {
        return error;
    }
    return std::nullopt;
}

TEST(OvriErrorTest, ArgumentChecksRepeatTheMessageAsDebugMessage)
{
    const auto error = failureOf<OvriError>([] { (void)SecretKey::from_bytes(QByteArray(31, 'k')); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), OvriErrorKind::InvalidInput);
    EXPECT_EQ(error->message(), QStringLiteral("SecretKey requires exactly 32 bytes"));
    EXPECT_EQ(error->debug_message(), error->message());
}

class FailingHandler final : public ProtocolHandler
{
public:
    QCoro::Task<> accept(std::shared_ptr<Connection>) override
    {
        throw std::runtime_error("the host broke");
        co_return;
    }
    QCoro::Task<> shutdown() override { co_return; }
};

TEST(OvriErrorTest, AnyHostCallbackFailureBecomesCallbackError)
{
    auto handler = std::make_shared<FailingHandler>();
    EXPECT_THROW(test::runSync(guardedCallback([handler] { return handler->accept(nullptr); })), CallbackError);
    EXPECT_NO_THROW(test::runSync(guardedCallback([handler] { return handler->shutdown(); })));
    EXPECT_EQ(CallbackError().description(), QStringLiteral("OvriLib.CallbackError.Error"));
}

TEST(OvriErrorTest, LogOutputFiltersByLevel)
{
    const LogLevel all[] = {LogLevel::Trace, LogLevel::Debug, LogLevel::Info, LogLevel::Warn, LogLevel::Error};
    const struct
    {
        LogLevel level;
        int written;
    } cases[] = {{LogLevel::Trace, 5}, {LogLevel::Warn, 2}, {LogLevel::Error, 1}, {LogLevel::Off, 0}};
    for (const auto &c : cases) {
        QByteArrayList lines;
        const LogOutput output(c.level, false, [&lines](const QByteArray &line) { lines.append(line); });
        for (const LogLevel level : all)
            output.write(level, QStringLiteral("ovri::endpoint"), QStringLiteral("bound"));
        EXPECT_EQ(lines.size(), c.written) << int(c.level);
        for (const QByteArray &line : lines) {
            EXPECT_TRUE(line.endsWith(" ovri::endpoint: bound\n")) << line.constData();
            EXPECT_FALSE(line.contains('\x1b'));
        }
    }
    QByteArray coloured;
    LogOutput(LogLevel::Info, true, [&coloured](const QByteArray &line) { coloured = line; })
        .write(LogLevel::Error, QStringLiteral("t"), QStringLiteral("m"));
    EXPECT_TRUE(coloured.contains("\x1b[31mERROR\x1b[0m")) << coloured.constData();
}

// The only test that installs the process-wide output: it installs once.
TEST(OvriErrorTest, TheLogOutputInstallsOnce)
{
    EXPECT_NO_THROW(set_log_level(LogLevel::Off));
    const auto second = failureOf<BindingInternalError>([] { set_log_level(LogLevel::Trace); });
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->text().startsWith(QStringLiteral("failed to set global default subscriber")));
    testing::internal::CaptureStdout();
    logRecord(LogLevel::Error, QStringLiteral("t"), QStringLiteral("not shown"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

} // namespace
} // namespace nemba::ovri
