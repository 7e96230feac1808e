/*
 * Tests how a picture attachment opens: the coroutine behind a click, which ends with a path or
 * with none while it switches a loading indicator, and the card state that decides whether a click
 * opens, retries or does nothing. The coroutine is driven in 10 ms steps of the fixture's manual
 * clock, so the indicator times can be compared exactly. What a fetch answers comes from the
 * fixture's `served` entries, which are filled in before the load that uses them. The card test
 * moves one card through a file on disk, one still loading and one that failed.
 */
#include "AttachmentViewsFixture.h"

#include "AttachmentImageTile.h"
#include "ImageOpening.h"

#include <QSignalSpy>

namespace nemba {
namespace {

using namespace std::chrono_literals;
using namespace test;

class ImageCardTest : public AttachmentViewsFixture
{
protected:
    // A bot's image whose preview is on disk and whose original takes `delay` to arrive.
    FileReference previewedImage(std::chrono::milliseconds delay)
    {
        const FileReference reference = botImage(QStringLiteral("photo"));
        writeTestFile(cachePath(reference, FileRepresentation::preview), encodedImage(twoColourImage(40, 30), "png"));
        served.insert(QStringLiteral("photo"), {encodedImage(twoColourImage(400, 300), "png"), delay});
        return reference;
    }

    struct Opening
    {
        // Time since the opening began, with the state the indicator was switched to.
        QList<std::pair<Duration, bool>> indicator;
        // Two layers: the outer one is empty until the coroutine ends, the inner one is empty if
        // it ended without a path. Tests therefore check `path` before `*path`.
        std::optional<std::optional<QString>> path;
    };

    // Runs the opening to its end on the manual clock, noting when the
    // indicator changed. Once the fetch's delay has passed, time stands still
    // until the repository has stored what it fetched.
    Opening open(const FileReference &reference, std::chrono::milliseconds fetchDelay = 0ms)
    {
        Opening opening;
        openInto(opening, reference, fetchDelay);
        return opening;
    }

    // Returns void because ASSERT_TRUE leaves with a plain return; the result goes out through
    // `opening`.
    void openInto(Opening &opening, const FileReference &reference, std::chrono::milliseconds fetchDelay)
    {
        const Instant start = clock.now();
        auto setOpening = [&](bool on) { opening.indicator.append({clock.now() - start, on}); };
        // Both values are parameters, not captures, so the coroutine frame keeps them itself.
        // `into` is still a reference and must outlive the task.
        auto run = [](Opening &into, QCoro::Task<std::optional<QString>> task) -> QCoro::Task<> {
            into.path = co_await std::move(task);
        };
        QCoro::Task<> task = run(opening, openableImagePath(reference, setOpening, environment.loadFile(), clock));
        // At most 100 steps, one second of manual time, so an opening that never ends fails the
        // check below instead of looping forever.
        for (int step = 0; step < 100 && !opening.path; ++step) {
            clock.advance(10ms);
            pumpEvents(3);
            if (clock.now() - start >= fetchDelay) {
                ASSERT_TRUE(waitUntil([&] { return repository.loadCount() == 0; }));
            }
        }
        EXPECT_TRUE(waitUntil([&] { return opening.path.has_value(); }));
    }
};

TEST_F(ImageCardTest, AFastFetchShowsNoIndicatorAndASlowOneShowsItAtLeastTheMinimum)
{
    const Opening fast = open(previewedImage(100ms), 100ms);
    ASSERT_TRUE(fast.path && *fast.path);
    // The original arrives at 100 ms, before the 120 ms at which the indicator would come on.
    // Switching it off without need is allowed.
    for (const auto &[at, on] : fast.indicator)
        EXPECT_FALSE(on);

    // Both halves use the file named `photo`, so the repository is reset before it is fetched a
    // second time.
    resetFileRepository();
    const Opening slow = open(previewedImage(200ms), 200ms);
    ASSERT_TRUE(slow.path && *slow.path);
    ASSERT_EQ(slow.indicator.size(), 2);
    EXPECT_TRUE(slow.indicator[0].second);
    EXPECT_EQ(slow.indicator[0].first, Duration(120ms));
    EXPECT_FALSE(slow.indicator[1].second);
    // The file is there at 200 ms, but the indicator came on at 120 ms and stays for 240 ms, so it
    // goes off at 360 ms.
    EXPECT_EQ(slow.indicator[1].first, Duration(360ms));
}

TEST_F(ImageCardTest, OpeningAnswersNoneWhenNothingIsOnDiskOrTheFetchFails)
{
    const FileReference missing = botImage(QStringLiteral("nothing"));
    // The original could be served, yet without a preview on disk the opening ends with no path
    // and asks for no load.
    served.insert(QStringLiteral("nothing"), {encodedImage(twoColourImage(4, 4), "png")});
    const Opening notLoaded = open(missing);
    ASSERT_TRUE(notLoaded.path);
    EXPECT_FALSE(*notLoaded.path);
    EXPECT_TRUE(loadsAsked.isEmpty());

    const FileReference reference = previewedImage(200ms);
    // Set after previewedImage(), which inserts the entry, and before open(), which fetches it.
    // The delay of 200 ms lets the indicator come on before the failure.
    served[QStringLiteral("photo")].fails = true;
    const Opening failed = open(reference, 200ms);
    ASSERT_TRUE(failed.path);
    EXPECT_FALSE(*failed.path);
    // The indicator never stays on.
    ASSERT_FALSE(failed.indicator.isEmpty());
    EXPECT_FALSE(failed.indicator.last().second);
}

TEST_F(ImageCardTest, ACardOpensAFileOnDiskAtOnceAndRetriesAFailureInItsDisplayForm)
{
    const FileReference onDisk = localImage(QStringLiteral("local"), encodedImage(twoColourImage(40, 30), "png"));
    ImageCardState card;
    QSignalSpy selected(&card, &ImageCardState::selected);
    card.setAttachment(item(onDisk));
    EXPECT_TRUE(card.clickable());
    EXPECT_TRUE(card.isButton());
    card.activate();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0][0].toUrl(), QUrl::fromLocalFile(*FileRepository::fileURL(onDisk)));
    EXPECT_EQ(card.accessibleName(), QStringLiteral("Image from bot"));

    // Still loading: not clickable, an image rather than a button.
    const FileReference loading = botImage(QStringLiteral("slow"));
    card.setAttachment(item(loading));
    EXPECT_FALSE(card.clickable());
    EXPECT_FALSE(card.isButton());

    // Broken: the click loads the preview again and opens nothing.
    FileReference gone = botImage(QStringLiteral("gone"));
    gone.name = QStringLiteral("gone.png");
    served.insert(QStringLiteral("gone"), {{}, 0ms, true});
    (void)environment.load(gone, FileRepresentation::preview);
    // The failure must be recorded before the card gets the attachment, because broken() is read
    // right after.
    ASSERT_TRUE(waitUntil([&] { return repository.hasFailed(gone); }));
    card.setAttachment(item(gone));
    EXPECT_TRUE(card.broken());
    EXPECT_TRUE(card.clickable());
    EXPECT_EQ(card.accessibleName(), QStringLiteral("gone.png, couldn't load. Try again"));
    // The load above asked for the same preview, so the record is emptied to count the click's
    // load alone.
    loadsAsked.clear();
    card.activate();
    EXPECT_EQ(loadsAsked.value(QStringLiteral("gone:preview")), 1);
    // Still the one signal from the file on disk.
    EXPECT_EQ(selected.size(), 1);

    card.setRespondsToTap(false);
    EXPECT_FALSE(card.clickable());
    // Without a response to taps the card can't be clicked but keeps its button role.
    EXPECT_TRUE(card.isButton());
}

} // namespace
} // namespace nemba
