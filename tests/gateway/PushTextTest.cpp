/*
 * Checks, mostly through tables, the helpers that fit push text into a small payload: cutting text
 * to a UTF-8 byte limit, computing the room left for a reply, splitting an endpoint into host and
 * port, and dropping control characters. The loops stream the input into the failure message, so a
 * failing row can be found. The budget test also reads captured log lines, because a budget of
 * zero alone does not tell whether the warning was raised.
 */
#include "PushRecords.h"

#include "LogCapture.h"

#include <gtest/gtest.h>

namespace nemba::test {
namespace {

const QString flag = QStringLiteral("\U0001F1EB\U0001F1F7");     // 8 bytes, one character
const QString combined = QStringLiteral("e\u0301\u0323");        // 5 bytes, one character
const QString accented = QStringLiteral("\u00e9t\u00e9");        // é (2 bytes), t, é

// The ellipsis takes 3 bytes of the limit, so ten letters at limit 8 become five letters plus the
// mark. Where no whole character fits beside it, the plain prefix comes back unmarked: two 5-byte
// characters at limit 7 leave 7 - 3 = 4 bytes, too few for one.
TEST(PushTextTest, PrefixAndTruncationCutWholeCharactersWithinTheByteLimit)
{
    const struct
    {
        QString text;
        qsizetype limit;
        QString prefix;
        QString truncated;
    } cases[] = {
        {QStringLiteral("abcdefghij"), 8, QStringLiteral("abcdefgh"), QStringLiteral("abcde…")},
        {QStringLiteral("abcdefghij"), 10, QStringLiteral("abcdefghij"), QStringLiteral("abcdefghij")},
        {QStringLiteral("abcdefghij"), 3, QStringLiteral("abc"), QStringLiteral("abc")},
        {QStringLiteral("abcdefghij"), 0, QString(), QString()},
        {QString(), 0, QString(), QString()},
        {accented, 2, QStringLiteral("\u00e9"), QStringLiteral("\u00e9")},
        {accented, 1, QString(), QString()},
        {QStringLiteral("ab") + flag, 9, QStringLiteral("ab"), QStringLiteral("ab…")},
        {QStringLiteral("ab") + flag, 4, QStringLiteral("ab"), QStringLiteral("a…")},
        {QStringLiteral("ab") + flag, 3, QStringLiteral("ab"), QStringLiteral("ab")},
        {QStringLiteral("ab") + flag + QStringLiteral("c"), 10, QStringLiteral("ab") + flag, QStringLiteral("ab…")},
        {combined + combined, 9, combined, combined + QStringLiteral("…")},
        {combined + combined, 7, combined, combined},
        {QStringLiteral("xyz") + combined + QStringLiteral("q"), 7, QStringLiteral("xyz"), QStringLiteral("xyz…")},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(pushTextPrefix(c.text, c.limit), c.prefix) << c.text.toStdString() << " at " << c.limit;
        EXPECT_EQ(pushTextTruncated(c.text, c.limit), c.truncated) << c.text.toStdString() << " at " << c.limit;
        EXPECT_LE(pushTextTruncated(c.text, c.limit).toUtf8().size(), c.limit);
    }
}

// A skeleton whose JSON takes exactly `bytes` bytes.
PushNotificationContent skeletonOf(qsizetype bytes)
{
    PushNotificationContent content;
    const qsizetype frame = encodeJson(content).size();
    // An ASCII letter adds one byte to the JSON, so the padding is the target minus the size with
    // an empty title. A target below that size cannot be met and fails the next check.
    content.title = QString(bytes - frame, QLatin1Char('t'));
    EXPECT_EQ(encodeJson(content).size(), bytes);
    return content;
}

// The rows fit a ceiling of 1020: (1020 - 52) / 2 = 484. At 1019 the single byte left halves to 0
// without a warning; the warning starts at 1020, where no room is left.
TEST(PushTextTest, ReplyBudgetIsHalfTheRoomLeftUnderTheCeiling)
{
    const QString overLine = QStringLiteral("com.quellbrook.nemba.gateway.push: push content's chat identity and title "
                                            "alone exceed the pad ceiling — no reply will fit");
    const struct
    {
        qsizetype skeletonBytes;
        qsizetype budget;
        bool logs;
    } cases[] = {{52, 484, false}, {1'019, 0, false}, {1'020, 0, true}, {1'500, 0, true}};
    for (const auto &c : cases) {
        LogCapture log;
        EXPECT_EQ(pushReplyBudget(skeletonOf(c.skeletonBytes)), c.budget) << c.skeletonBytes;
        EXPECT_EQ(log.lines().contains(overLine), c.logs) << c.skeletonBytes;
    }
}

TEST(PushTextTest, EndpointHostPortNeedsAHostAndAPort)
{
    using Answer = std::optional<std::pair<QString, quint16>>;
    // Scheme and path are optional, and the brackets around an IPv6 host are dropped. 70000 gives
    // no answer because a port has to fit 16 bits, at most 65535.
    const struct
    {
        QString address;
        Answer answer;
    } cases[] = {
        {QStringLiteral("studio.local:8080"), std::pair(QStringLiteral("studio.local"), quint16(8080))},
        {QStringLiteral("ws://10.0.0.2:18789/path"), std::pair(QStringLiteral("10.0.0.2"), quint16(18789))},
        {QStringLiteral("https://[::1]:443"), std::pair(QStringLiteral("::1"), quint16(443))},
        {QStringLiteral("studio.local"), std::nullopt},
        {QStringLiteral("studio.local:70000"), std::nullopt},
        {QStringLiteral(":8080"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(endpointHostPort(c.address), c.answer) << c.address.toStdString();
}

TEST(PushTextTest, ControlCharactersGoExceptTabsAndLineBreaks)
{
    // Only the escape character of the colour sequence goes, so its printable rest, [0m, stays.
    // U+200D is a format character rather than a control one, and emoji sequences depend on it.
    EXPECT_EQ(removingControlCharacters(QStringLiteral("a\u0007b\u001b[0m\tc\nd\re\u200d\U0001F600\u007f\u0085")),
              QStringLiteral("ab[0m\tc\nd\re\u200d\U0001F600"));
}

TEST(PushTextTest, ResultsAndPatchesCompareByWhatTheyCarry)
{
    using Result = TurnCompletionPushResult;
    // Both results come from the same factory, so only the outcome inside can tell them apart.
    EXPECT_NE(Result::sent(PushRelayOutcome::sent()), Result::sent(PushRelayOutcome::unregistered()));
    EXPECT_EQ(Result::of(Result::Kind::skippedNoGrant), Result::of(Result::Kind::skippedNoGrant));
    TurnCompletionGrantPatch patch;
    TurnCompletionGrantPatch clearing = patch;
    clearing.clearsDeviceToken = true;
    EXPECT_NE(patch, clearing);
}

} // namespace
} // namespace nemba::test
