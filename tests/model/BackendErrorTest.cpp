/*
 * Checks the texts a user gets from BackendError and BackendConnectionStatus, and when two
 * statuses count as equal. Tables pair a value built by a named factory with the exact text
 * expected back, so a changed space or full stop fails.
 */
#include "BackendConnectionStatus.h"
#include "BackendError.h"

#include <gtest/gtest.h>

using namespace nemba;

TEST(BackendError, DescribesItselfWithTheUserSentence)
{
    // Most factories take a finished sentence and keep it as it is, even padded or null.
    // notConfigured takes a name instead and appends the rest: "Scout" becomes "Scout has no
    // credential configured.", and an empty name leaves the leading space.
    const std::pair<BackendError, QString> cases[] = {
        {BackendError::badResponse(QStringLiteral("The endpoint did not return HTTP.")), QStringLiteral("The endpoint did not return HTTP.")},
        {BackendError::server(QStringLiteral(" padded ")), QStringLiteral(" padded ")},
        {BackendError::unsupported(QStringLiteral("This bot does not list its sessions.")), QStringLiteral("This bot does not list its sessions.")},
        {BackendError::unreachable(QString()), QString()},
        {BackendError::notConfigured(QStringLiteral("Scout")), QStringLiteral("Scout has no credential configured.")},
        {BackendError::notConfigured(QString()), QStringLiteral(" has no credential configured.")},
        {BackendError::invalidEndpoint(), QStringLiteral("Enter a valid server URL.")},
    };
    for (const auto &[error, text] : cases) {
        EXPECT_EQ(error.description(), text);
        EXPECT_STREQ(error.what(), text.toUtf8().constData());
    }
}

TEST(BackendConnectionStatus, EqualityComparesCaseAndText)
{
    using S = BackendConnectionStatus;
    // One side holds é as a single code point, the other as e plus a combining accent. Plain
    // QString equality would tell them apart, so statuses must compare by canonical equivalence.
    EXPECT_EQ(S::connected(QStringLiteral("caf\u00E9")), S::connected(QStringLiteral("cafe\u0301")));
    EXPECT_NE(S::connected(QStringLiteral("a")), S::connected(QStringLiteral("b")));
    EXPECT_NE(S::offline(QStringLiteral("x")), S::unavailable(QStringLiteral("x")));
    EXPECT_EQ(S::connecting(), S::connecting());
    EXPECT_NE(S::connecting(), S::notConfigured());
}

TEST(BackendConnectionStatus, ReasonIsTheNonBlankTextOfOfflineAndUnavailable)
{
    using S = BackendConnectionStatus;
    // Blank text counts as no reason, yet other text comes back untrimmed.
    const std::pair<S, std::optional<QString>> cases[] = {
        {S::offline(QStringLiteral("Its computer is offline.")), QStringLiteral("Its computer is offline.")},
        {S::unavailable(QStringLiteral(" Busy \n")), QStringLiteral(" Busy \n")},
        {S::unavailable(QStringLiteral("  \n")), std::nullopt},
        {S::connected(QStringLiteral("gpt")), std::nullopt},
        {S::connecting(), std::nullopt},
        {S::notConfigured(), std::nullopt},
    };
    for (const auto &[status, reason] : cases)
        EXPECT_EQ(status.reason(), reason);
}
