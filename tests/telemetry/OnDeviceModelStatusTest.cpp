/*
 * Checks how a model's availability becomes a status word and a detail text, and when that
 * availability is read again. The tests put a scripted model and a hand-moved clock under an
 * OnDeviceModelStatus, set what the model answers next, and then cause a read by showing the row,
 * running the kept refresh callback, advancing the clock or calling reread. Counting the reads
 * shows when polling runs and when it stops, without any real waiting.
 */
#include "OnDeviceModelStatus.h"

#include "foundation/time/ManualClock.h"

#include <gtest/gtest.h>

namespace nemba {
namespace {

using Reason = LanguageModelAvailability::UnavailableReason;

// Answers with whatever the test last put in `next` and counts how often it was asked. The counter
// and the callback are mutable because the overridden methods are const.
class ScriptedModel final : public LanguageModel
{
public:
    LanguageModelAvailability next;
    mutable int reads = 0;

    [[nodiscard]] LanguageModelAvailability availability() const override
    {
        ++reads;
        return next;
    }
    [[nodiscard]] QCoro::Task<QJsonObject> respond(GuidedGenerationRequest) override { co_return QJsonObject(); }

    // Kept instead of called, so the test decides when a refresh finishes. A later request
    // replaces the one before it.
    mutable std::function<void()> whenRefreshed;
    void refreshAvailability(std::function<void()> whenRead) const override { whenRefreshed = std::move(whenRead); }
};

TEST(OnDeviceModelStatusTest, StatusWords)
{
    const std::pair<LanguageModelAvailability, const char *> cases[] = {
        {LanguageModelAvailability::available(), "On"},
        {LanguageModelAvailability::unavailable(Reason::deviceNotEligible), "Not supported"},
        {LanguageModelAvailability::unavailable(Reason::notEnabled), "Off"},
        {LanguageModelAvailability::unavailable(Reason::modelNotReady), "Getting ready"},
        {LanguageModelAvailability::unavailable(Reason::notRunning, QStringLiteral("No one there.")), "Not running"},
        {LanguageModelAvailability::unavailable(Reason::other), "Unavailable"},
    };
    ManualClock clock;
    for (const auto &[availability, word] : cases) {
        ScriptedModel model;
        model.next = availability;
        OnDeviceModelStatus status(model, clock);
        EXPECT_EQ(status.statusText(), QString::fromUtf8(word));
        EXPECT_EQ(status.detail(), availability.detail);
    }
}

TEST(OnDeviceModelStatusTest, TheRowAppearingReadsTheStateAgainAndShowsItOnceRead)
{
    ManualClock clock;
    ScriptedModel model;
    model.next = LanguageModelAvailability::unavailable(Reason::deviceNotEligible);
    OnDeviceModelStatus status(model, clock);
    // Creating the status asks for no refresh; only showing the row does.
    EXPECT_FALSE(model.whenRefreshed);
    status.setShown(true);
    ASSERT_TRUE(model.whenRefreshed);
    // Until the refresh reports back, the word from the earlier read stays.
    EXPECT_EQ(status.statusText(), QStringLiteral("Not supported"));
    model.next = LanguageModelAvailability::available();
    model.whenRefreshed();
    EXPECT_EQ(status.statusText(), QStringLiteral("On"));

    // A read that comes back after the row has gone writes nothing.
    auto gone = std::make_unique<OnDeviceModelStatus>(model, clock);
    gone->setShown(true);
    // The copy holds the second status's callback, which replaced the first one's in the model,
    // and keeps it callable after that status is destroyed. Running it must not touch the dead
    // object.
    const std::function<void()> late = model.whenRefreshed;
    gone.reset();
    late();
}

TEST(OnDeviceModelStatusTest, PollsEveryTwoSecondsWhileGettingReadyAndShown)
{
    ManualClock clock;
    ScriptedModel model;
    model.next = LanguageModelAvailability::unavailable(Reason::modelNotReady);
    OnDeviceModelStatus status(model, clock);
    EXPECT_FALSE(status.isPolling()) << "not before the row is on screen";
    status.setShown(true);
    EXPECT_TRUE(status.isPolling());
    // Counted from here, since showing the row may itself read the model.
    const int before = model.reads;
    // One millisecond short of the period: no read yet. The next step reaches 2000 ms and gives
    // exactly one.
    clock.advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(model.reads, before);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(model.reads, before + 1);
    EXPECT_TRUE(status.isPolling()) << "still getting ready: again";
    model.next = LanguageModelAvailability::available();
    // The read that finds the model ready also ends the poll.
    clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(status.statusText(), QStringLiteral("On"));
    EXPECT_FALSE(status.isPolling());

    model.next = LanguageModelAvailability::unavailable(Reason::modelNotReady);
    status.reread();
    EXPECT_TRUE(status.isPolling()) << "back to getting ready restarts the poll";
    status.setShown(false);
    EXPECT_FALSE(status.isPolling());
    const int hidden = model.reads;
    // Time for five polls, yet a hidden row causes none.
    clock.advance(std::chrono::seconds(10));
    EXPECT_EQ(model.reads, hidden);
}

} // namespace
} // namespace nemba
