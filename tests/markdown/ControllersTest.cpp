/*
 * Exercises the way from streamed chat text to rendered Markdown documents: the source that hands
 * out snapshots, the controller that parses them, the controller that passes documents and user
 * actions to a listener, and the cache of finished renderings. Much of the work is asynchronous,
 * so tests send input, deliver events and then wait for a condition with a time limit. Fakes stand
 * in for the source and the listener; they record what happens and let a test decide when text
 * arrives or when a listener call returns.
 */
#include "ChatMarkdownCache.h"
#include "ChatMarkdownSource.h"
#include "DocumentDump.h"
#include "MarkdownController.h"
#include "StreamSteps.h"
#include "StreamedMarkdownController.h"
#include "TestSupport.h"
#include "foundation/async/AsyncResult.h"

#include <QElapsedTimer>
#include <QTemporaryFile>

#include <gtest/gtest.h>

namespace nemba {
namespace {

// Delivers events until `done` holds; fails after a bound instead of hanging.
template<typename F>
bool eventually(F done)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the clock, so one that already holds succeeds without
    // delivering any event.
    while (!done()) {
        if (timer.elapsed() > 10000)
            return false;
        // Each pass is capped at 5 ms so that a steady flow of events cannot keep the condition
        // from being checked again.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Hands out a fresh keep-newest stream per start and remembers them.
class FakeSource : public StreamedMarkdownSource
{
public:
    Channel<QString> textStream() override
    {
        // The stored handle and the returned one refer to the same stream, which is how a test
        // feeds the controller. With room for one value, an unread snapshot is replaced by the
        // next.
        streams.push_back(Channel<QString>::keepNewest(1));
        if (!initial.isEmpty())
            streams.back().send(initial);
        return streams.back();
    }
    // One entry per start, so index 0 belongs to the first startStreaming() call and index 1 to a
    // restart.
    std::vector<Channel<QString>> streams;
    // Sent into each new stream before the controller gets it, so the first read finds text
    // waiting.
    QString initial;
};

// Reduces a document to a short string that tests can compare. The first renderable must have
// plain text, since the result is dereferenced; a document without renderables gives a null
// string.
QString firstText(const RenderableDocument &document)
{
    return document.renderables.empty() ? QString() : *document.renderables.front().plainText();
}

// Collects the text at each change signal, so a test can check how many documents were published
// and in which order, not just the last. The connection holds this object's address, so it must
// not be copied or moved, and it has to exist before streaming starts to catch the first document.
struct Published
{
    explicit Published(StreamedMarkdownController &controller)
    {
        QObject::connect(&controller, &StreamedMarkdownController::markdownToRenderChanged, &controller,
                         [this, &controller] { texts.append(firstText(controller.markdownToRender())); });
    }
    QStringList texts;
};

// A stream that ends without having carried text must leave the controller at the empty document.
TEST(StreamedController, FinishedSourcePublishesNothing)
{
    auto source = std::make_shared<FakeSource>();
    StreamedMarkdownController controller(source, MarkdownRenderConfig::defaultValue(), nullptr);
    controller.startStreaming();
    source->streams.at(0).finish();
    test::pumpEvents();
    EXPECT_EQ(controller.markdownToRender(), RenderableDocument::empty());
}

TEST(StreamedController, PublishesNewestSnapshotAndDropsCancelledParses)
{
    auto source = std::make_shared<FakeSource>();
    StreamedMarkdownController controller(source, MarkdownRenderConfig::defaultValue(), nullptr);
    Published published(controller);
    controller.startStreaming();
    auto stream = source->streams.at(0);
    stream.send(QStringLiteral("a"));
    // The first parse is under way: three more snapshots collapse to the last.
    test::pumpEvents(1);
    // No events are delivered between these sends, so "b" and "c" are overwritten before the
    // controller can read them.
    stream.send(QStringLiteral("b"));
    stream.send(QStringLiteral("c"));
    stream.send(QStringLiteral("Some **bold"));
    ASSERT_TRUE(eventually([&] { return published.texts.size() >= 2; }));
    // Four snapshots were sent and two published. The unclosed ** stays in the text as literal
    // characters.
    EXPECT_EQ(published.texts, (QStringList{QStringLiteral("a"), QStringLiteral("Some **bold")}));

}

TEST(StreamedController, StoppingDuringAParseDropsItsResult)
{
    auto source = std::make_shared<FakeSource>();
    // Long enough that the parse cannot end before the loop waits for it.
    source->initial = QStringLiteral("word *emphasis* `code`\n\n").repeated(2000);
    StreamedMarkdownController controller(source, MarkdownRenderConfig::defaultValue(), nullptr);
    Published published(controller);
    // The snapshot is waiting, so the loop is parsing when this returns.
    controller.startStreaming();
    // Called before any event is delivered, so the parse result has had no chance to be published.
    controller.stopStreaming();
    // The finished stream shows that the loop has noticed the stop. The pump after it gives a late
    // result time to appear, without which an empty list would prove little.
    EXPECT_TRUE(eventually([&] { return source->streams.at(0).isFinished(); }));
    test::pumpEvents();
    EXPECT_TRUE(published.texts.isEmpty());
    EXPECT_EQ(controller.markdownToRender(), RenderableDocument::empty());
}

TEST(StreamedController, RestartingCancelsTheEarlierLoop)
{
    auto source = std::make_shared<FakeSource>();
    StreamedMarkdownController controller(source, MarkdownRenderConfig::defaultValue(), nullptr);
    Published published(controller);
    controller.startStreaming();
    controller.startStreaming();
    // Each start asks the source for its own stream; the second does not reuse the first.
    ASSERT_EQ(source->streams.size(), 2u);
    // The old stream gets its text first, so a loop that had survived the restart would have "old"
    // to publish ahead of "new".
    source->streams[0].send(QStringLiteral("old"));
    source->streams[1].send(QStringLiteral("new"));
    ASSERT_TRUE(eventually([&] { return !published.texts.isEmpty(); }));
    test::pumpEvents();
    EXPECT_EQ(published.texts, QStringList{QStringLiteral("new")});
}

// A fast stream parses a step after the last parse; a slow one waits a few
// steps for more of its text, unless the text is its last or another's.
TEST(StreamedController, ASlowStreamParsesLessOften)
{
    // Any starting point will do, because the expectation is an offset from it.
    const Instant started{};
    struct Case
    {
        const char *name;
        qsizetype lastLength;
        qsizetype newestLength;
        bool last;
        int steps;
    };
    // Growth of exactly kStreamGrowthPerParse already counts as fast. From 100 to 130 is slow and
    // waits kStreamStepsPerParse steps, but one step if no more text will come. From 100 to 40 the
    // text got shorter, so it cannot be the same reply grown, and it too is parsed after one step.
    for (const Case &c : {Case{"fast", 100, 100 + kStreamGrowthPerParse, false, 1},
                          Case{"slow", 100, 130, false, kStreamStepsPerParse},
                          Case{"slow, its last text", 100, 130, true, 1},
                          Case{"another reply", 100, 40, false, 1}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nextParseAt(started, c.lastLength, c.newestLength, c.last), started + c.steps * kStreamStep);
    }
}

TEST(StreamedController, StreamsAChatSourceToTheSameDocumentAsAFullParse)
{
    auto source = std::make_shared<ChatMarkdownSource>();
    const auto config = MarkdownRenderConfig::defaultValue();
    StreamedMarkdownController controller(source, config, nullptr);
    controller.startStreaming();
    QString text;
    for (const char *token : {"# Title\n\n", "Some ", "**bold** ", "text\n\n", "- a\n", "- b\n\n", "| x | y |\n", "|---|---|\n", "| 1 | 2 |"}) {
        text += QString::fromUtf8(token);
        // The source takes the whole text so far, not the new token alone.
        source->update(text);
        test::pumpEvents(2);
    }
    source->finish(text);
    // Parsing the complete text in one go gives the reference. Whole documents are compared, so
    // the heading, list and table must match as well as the words.
    const auto expected = MarkdownParserImpl().parseNow(text, config);
    EXPECT_TRUE(eventually([&] { return controller.markdownToRender() == expected; }));
}

// Records the listener's calls; the first document call can be held open.
class RecordingListener : public MarkdownListener
{
public:
    // The document is recorded before the call suspends, so a test can see it while the call is
    // still open. Later calls find more than one document and return without waiting.
    QCoro::Task<> documentDidUpdate(RenderableDocument document) override
    {
        documents.append(firstText(document));
        if (documents.size() == 1 && hold)
            co_await *hold;
    }
    // The action calls write to one list with a prefix for their kind, so a single comparison
    // checks kind, arguments and order. The co_return is what makes such a body a coroutine
    // although it awaits nothing.
    QCoro::Task<> didCopyTable(QString raw) override
    {
        events.append(QStringLiteral("copy:") + raw);
        co_return;
    }
    QCoro::Task<> didDownloadTable(QString raw) override
    {
        events.append(QStringLiteral("download:") + raw);
        co_return;
    }
    QCoro::Task<> didShowContextMenuItem(QString id, QString selected) override
    {
        events.append(QStringLiteral("shown:") + id + QLatin1Char('/') + selected);
        co_return;
    }
    QCoro::Task<> didSelectContextMenuItem(QString id, QString selected) override
    {
        events.append(QStringLiteral("selected:") + id + QLatin1Char('/') + selected);
        co_return;
    }
    QCoro::Task<> didTapImage(MarkdownImage image) override
    {
        events.append(QStringLiteral("image:") + image.alt);
        co_return;
    }
    // Gives the same answer for every name and extension; an empty optional means that the
    // resource is not found.
    std::optional<QUrl> urlForResource(const QString &, const QString &) override { return resourceURL; }

    QStringList documents;
    QStringList events;
    // Must be set before listening starts to hold the first call; left empty, no call waits.
    std::optional<AsyncResult<void>> hold;
    std::optional<QUrl> resourceURL;
};

RenderableDocument documentOf(const char *text)
{
    return test::parsed(QString::fromUtf8(text));
}

TEST(MarkdownController, WithoutListenerStaysIdle)
{
    MarkdownController controller(nullptr);
    controller.startListening(documentOf("a"));
    // With nobody to receive documents, starting opens no stream, so there is no continuation to
    // send to. Stopping and copying a table must still be harmless calls.
    EXPECT_FALSE(controller.continuation());
    EXPECT_FALSE(controller.isListening());
    controller.stopListening();
    test::runSync(controller.copyTable(QStringLiteral("| a |")));
    EXPECT_FALSE(test::runSync(MarkdownController::resourceFileData(QStringLiteral("x"), QStringLiteral("png"), &controller)));

    int notified = 0;
    QObject::connect(&controller, &MarkdownController::textSelectionRequestedChanged, [&notified] { ++notified; });
    controller.setTextSelectionRequested(true);
    controller.setTextSelectionRequested(true);
    // The second call sets the value it already has and still notifies, so a repeated request is
    // not swallowed.
    EXPECT_EQ(notified, 2);
}

TEST(MarkdownController, BusyListenerGetsOnlyTheNewestDocument)
{
    auto listener = std::make_shared<RecordingListener>();
    listener->hold = AsyncResult<void>();
    MarkdownController controller(listener);
    controller.startListening(documentOf("first"));
    // No events have been delivered yet: the first document reaches the listener within
    // startListening() itself.
    EXPECT_EQ(listener->documents, QStringList{QStringLiteral("first")});
    for (const char *text : {"A", "B", "C"})
        controller.continuation()->send(documentOf(text));
    // Until now the listener was suspended in its first call, so "A" and "B" were replaced by "C"
    // in the stream. Resolving lets it return and take the next document.
    listener->hold->resolve();
    EXPECT_TRUE(eventually([&] { return listener->documents.size() == 2; }));
    // Two documents are already there; the extra pump would bring out an unwanted third.
    test::pumpEvents();
    EXPECT_EQ(listener->documents, (QStringList{QStringLiteral("first"), QStringLiteral("C")}));

    // A second start ends the first stream before opening its own.
    const auto firstStream = *controller.continuation();
    controller.startListening(documentOf("second"));
    // The handle copied before the restart still refers to the first stream, so its end can be
    // observed after the controller has moved on.
    EXPECT_TRUE(firstStream.isFinished());
    EXPECT_EQ(listener->documents.last(), QStringLiteral("second"));
    controller.stopListening();
    EXPECT_FALSE(controller.isListening());
}

TEST(MarkdownController, ForwardsUserActionsAndFindsResources)
{
    auto listener = std::make_shared<RecordingListener>();
    MarkdownController controller(listener);
    test::runSync(controller.copyTable(QStringLiteral("t")));
    test::runSync(controller.downloadTable(QStringLiteral("t")));
    test::runSync(controller.contextMenuItemShown(QStringLiteral("id"), QStringLiteral("sel")));
    // An empty selection is still forwarded and shows as "selected:id/" with nothing after the
    // slash.
    test::runSync(controller.contextMenuItemSelected(QStringLiteral("id"), QString()));
    test::runSync(controller.imageTapped(MarkdownImage{ImageSourceAssetCatalog{QStringLiteral("n")}, QStringLiteral("alt")}));
    EXPECT_EQ(listener->events, (QStringList{QStringLiteral("copy:t"), QStringLiteral("download:t"),
                                             QStringLiteral("shown:id/sel"), QStringLiteral("selected:id/"),
                                             QStringLiteral("image:alt")}));

    // The listener has no URL to offer yet, which must give no data rather than an error.
    EXPECT_FALSE(test::runSync(MarkdownController::resourceFileData(QStringLiteral("x"), QStringLiteral("png"), &controller)));
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write("bytes");
    // The bytes are read back through the file's name, so they must leave this object's write
    // buffer first.
    file.flush();
    listener->resourceURL = QUrl::fromLocalFile(file.fileName());
    EXPECT_EQ(test::runSync(MarkdownController::resourceFileData(QStringLiteral("x"), QStringLiteral("png"), &controller)),
              QByteArray("bytes"));
    // A bundled image is resolved through the same listener lookup, and the result carries the
    // file's bytes instead of a name.
    const auto image = test::runSync(markdownImage(
        ImageData{ImageSourceBundledResource{QStringLiteral("x"), QStringLiteral("png")}, QStringLiteral("a")}, &controller));
    ASSERT_TRUE(image);
    EXPECT_EQ(std::get<MarkdownImage::BundledData>(image->source).data, QByteArray("bytes"));
    // A URL that leads to no file counts as a missing resource, just like having no URL or, below,
    // no controller.
    listener->resourceURL = QUrl::fromLocalFile(QStringLiteral("/nonexistent/file.png"));
    EXPECT_FALSE(test::runSync(MarkdownController::resourceFileData(QStringLiteral("x"), QStringLiteral("png"), &controller)));
    EXPECT_FALSE(test::runSync(MarkdownController::resourceFileData(QStringLiteral("x"), QStringLiteral("png"), nullptr)));
}

// An empty result means that the stream has ended. Each use here follows a send or an end, so
// there is something to read.
std::optional<QString> take(Channel<QString> &stream)
{
    return test::runSync(stream.next());
}

TEST(ChatMarkdownSource, StreamsStartWithTheCurrentText)
{
    ChatMarkdownSource source;
    auto early = source.textStream();
    test::pumpEvents();
    EXPECT_EQ(source.openStreamCount(), 1);
    source.update(QStringLiteral("a"));
    source.update(QStringLiteral("ab"));
    // Two updates came before the first read, and just the newer one is delivered.
    EXPECT_EQ(take(early), QStringLiteral("ab"));

    auto second = source.textStream();
    test::pumpEvents();
    // This stream was opened after the last update, so its text comes from the source's current
    // snapshot.
    EXPECT_EQ(take(second), QStringLiteral("ab"));
    second.finish();
    source.update(QStringLiteral("abc"));
    EXPECT_EQ(take(early), QStringLiteral("abc"));
    // The stream finished by its reader no longer counts, while the other one went on receiving
    // text.
    EXPECT_EQ(source.openStreamCount(), 1);

    source.finish(QStringLiteral("abcd"));
    // The first finish is final: this second one and the update after it change neither the
    // snapshot nor what readers get.
    source.finish(QStringLiteral("other"));
    source.update(QStringLiteral("x"));
    EXPECT_EQ(source.snapshot(), QStringLiteral("abcd"));
    EXPECT_EQ(take(early), QStringLiteral("abcd"));
    // The end comes after the last text, so a reader that is behind still gets "abcd" before its
    // stream closes.
    EXPECT_EQ(take(early), std::nullopt);

    // A stream opened after the finish delivers the final text once and then ends.
    auto late = source.textStream();
    test::pumpEvents();
    EXPECT_EQ(take(late), QStringLiteral("abcd"));
    EXPECT_EQ(take(late), std::nullopt);

    ChatMarkdownSource empty;
    empty.finish(QString());
    auto none = empty.textStream();
    test::pumpEvents();
    // With no text to show, the stream ends without first delivering an empty value.
    EXPECT_EQ(take(none), std::nullopt);
}

TEST(ChatMarkdownCache, PreparesSharesAndEvicts)
{
    ChatMarkdownCache cache;
    const auto config = MarkdownRenderConfig::defaultValue();
    test::runSync(cache.prepare({}, config));
    EXPECT_EQ(cache.revision(), 0);

    // The same text twice in one call is rendered once and raises the revision once.
    test::runSync(cache.prepare({QStringLiteral("a"), QStringLiteral("a")}, config));
    EXPECT_EQ(cache.renderCount(), 1);
    EXPECT_EQ(cache.revision(), 1);
    EXPECT_EQ(cache.document(QStringLiteral("a"), config), test::parsed(QStringLiteral("a")));

    // Overlapping calls for a new text share one rendering.
    auto first = cache.prepare({QStringLiteral("b")}, config);
    // Called before the first task is awaited, so the rendering of "b" is not yet in the cache
    // when it is asked for again.
    auto second = cache.prepare({QStringLiteral("b")}, config);
    test::runSync(std::move(first));
    test::runSync(std::move(second));
    // One rendering for "a" and one for "b"; the overlapping pair also raised the revision by just
    // one.
    EXPECT_EQ(cache.renderCount(), 2);
    EXPECT_EQ(cache.revision(), 2);

    // Cached texts are only touched, in call order.
    test::runSync(cache.prepare({QStringLiteral("a")}, config));
    EXPECT_EQ(cache.revision(), 2);
    EXPECT_EQ(cache.recentKeys().last().content, QStringLiteral("a"));

    // The configuration is part of the key: "a" is prepared anew for the animated one, and "b",
    // prepared under the plain one alone, is not found with it.
    const auto animated = config.withShouldAnimateText(true);
    test::runSync(cache.prepare({QStringLiteral("a")}, animated));
    EXPECT_EQ(cache.revision(), 3);
    EXPECT_FALSE(cache.document(QStringLiteral("b"), animated));

    // Thirty new texts join three entries, used in the order "b", "a", animated "a". These 33
    // exceed the limit, so the oldest goes, and "a" stays because it was touched after "b".
    QStringList many;
    for (int i = 0; i < 30; ++i)
        many.append(QString::number(i));
    test::runSync(cache.prepare(many, config));
    EXPECT_EQ(cache.recentKeys().size(), ChatMarkdownCache::kLimit);
    // "b" was the least recently used.
    EXPECT_FALSE(cache.document(QStringLiteral("b"), config));
    EXPECT_TRUE(cache.document(QStringLiteral("a"), config));

    // Equal preparations must have equal hashes. For unequal ones just the inequality is checked,
    // as hashes may collide.
    const ChatMarkdownPreparation p1{QStringLiteral("chat"), {QStringLiteral("x")}, config};
    EXPECT_EQ(qHash(p1), qHash(ChatMarkdownPreparation{QStringLiteral("chat"), {QStringLiteral("x")}, config}));
    EXPECT_NE(p1, (ChatMarkdownPreparation{QStringLiteral("chat"), {QStringLiteral("x")}, animated}));
}

TEST(ChatMarkdownCache, KeysShareOnlyTheVeryString)
{
    // A key found by sharing lends its hash unchecked: equal texts of their
    // own, and raw data that could change, are compared as texts.
    const auto config = MarkdownRenderConfig::defaultValue();
    const QString text = QString(u'x').repeated(1000);
    // Copying a QString shares its buffer, so this is the one variant below that a key may
    // recognise by address.
    const QString copy = text;
    // This constructor copies the characters into a buffer of its own.
    const QString equal(text.constData(), text.size());
    // Points at the characters of `text` without owning them, so `text` must outlive it and stay
    // unmodified.
    const QString raw = QString::fromRawData(text.constData(), text.size());
    const ChatMarkdownCache::Key key{text, config};
    const ChatMarkdownCache::Key rawKey{raw, config};
    EXPECT_TRUE(key.shares(copy));
    EXPECT_FALSE(key.shares(equal));
    EXPECT_FALSE(key.shares(raw));
    EXPECT_FALSE(rawKey.shares(raw));

    ChatMarkdownCache cache;
    test::runSync(cache.prepare({text}, config));
    // Sharing is a shortcut and not a condition for a hit: all three strings must lead to the
    // single entry.
    for (const QString &looked : {copy, equal, raw}) {
        const ChatMarkdownCache::Key found = cache.keyFor(looked, config);
        EXPECT_EQ(found.contentHash, key.contentHash);
        EXPECT_EQ(cache.document(looked, config), test::parsed(text));
    }
    // Still the one rendering from prepare(); the lookups added none.
    EXPECT_EQ(cache.renderCount(), 1);
}

} // namespace
} // namespace nemba
