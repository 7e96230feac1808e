/*
 * Checks how chat replies get from Markdown text to something to show. A state object is fed the
 * text, a streaming flag, accent, scale and reduced motion; it either takes a finished document
 * from a shared cache or runs a stream that parses as the text grows. Later tests cover the
 * handover from stream to cache, holding a chat back until its texts are cached, the typing dots
 * and the rows of message parts. Parsing is asynchronous, so tests run the cache's task to its end
 * or wait for a condition before they look.
 */
#include "ChatMarkdownConfig.h"
#include "ChatMarkdownState.h"
#include "ChatTypingIndicator.h"
#include "MarkdownParser.h"
#include "MarkdownPreparation.h"
#include "MessagePartsModel.h"

#include "TestSupport.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace nemba {
namespace {

const QString accent = QStringLiteral("blue");

// The look under which tests fill and query the cache. It has to match what the state asks for
// with the same accent and scale, since a document cached at another scale is not found.
MarkdownRenderConfig prepared(double scale = 1)
{
    return ChatMarkdown::renderConfig(AppAccent::blue, false, scale);
}

class ChatMarkdownStateTest : public ::testing::Test
{
protected:
    // Declared before the state, which is built on its address and, as the later member, is
    // destroyed first.
    ChatMarkdownCache cache;
    ChatMarkdownState state{&cache};
};

TEST_F(ChatMarkdownStateTest, FinishedReplyShowsTheCachedDocumentOrWaitsForIt)
{
    state.update(QStringLiteral("# Title"), false, accent, 1, false);
    EXPECT_FALSE(state.hasStreamed());
    EXPECT_FALSE(state.hasDocument());
    test::runSync(cache.prepare({QStringLiteral("# Title")}, prepared()));
    // No second update is made: the state finds the document by itself once the cache has it.
    EXPECT_TRUE(state.hasDocument());

    // Another scale looks again: pending until the cache has it there too.
    state.update(QStringLiteral("# Title"), false, accent, 1.5, false);
    EXPECT_FALSE(state.hasDocument());
    test::runSync(cache.prepare({QStringLiteral("# Title")}, prepared(1.5)));
    EXPECT_TRUE(state.hasDocument());

    // The accent keeps the document; a new text drops it.
    state.update(QStringLiteral("# Title"), false, QStringLiteral("green"), 1.5, false);
    EXPECT_TRUE(state.hasDocument());
    state.update(QStringLiteral("# Other"), false, QStringLiteral("green"), 1.5, false);
    EXPECT_FALSE(state.hasDocument());
}

TEST_F(ChatMarkdownStateTest, KeptDocumentOutlivesTheCache)
{
    state.update(QStringLiteral("kept"), false, accent, 1, false);
    test::runSync(cache.prepare({QStringLiteral("kept")}, prepared()));
    ASSERT_TRUE(state.hasDocument());
    QStringList others;
    // As many other texts as the cache's limit push out the first one, which the check on the
    // cache confirms. The state still has a document because it holds on to its own.
    for (int i = 0; i < ChatMarkdownCache::kLimit; ++i)
        others.append(QStringLiteral("other %1").arg(i));
    test::runSync(cache.prepare(others, prepared()));
    EXPECT_FALSE(cache.document(QStringLiteral("kept"), prepared()));
    EXPECT_TRUE(state.hasDocument());
    state.releaseDocument();
    EXPECT_FALSE(state.hasDocument());
}

// Runs one state through a whole reply: "He" starts a stream, "Hello" grows the same source, and
// "Hello." with streaming off finishes it without swapping the stream model. A different text
// after that needs a new source, which is finished from the start.
TEST_F(ChatMarkdownStateTest, StreamingFinishingAndReplacing)
{
    state.update(QStringLiteral("He"), true, accent, 1, false);
    ASSERT_TRUE(state.hasStreamed());
    StreamedMarkdownViewModel *first = state.streamModel();
    ASSERT_TRUE(first);
    EXPECT_TRUE(state.config().shouldAnimateText);
    ChatMarkdownSource *source = state.source();
    state.update(QStringLiteral("Hello"), true, accent, 1, false);
    EXPECT_EQ(source->snapshot(), QStringLiteral("Hello"));
    state.update(QStringLiteral("Hello."), false, accent, 1, false);
    EXPECT_TRUE(source->isFinished());
    EXPECT_EQ(source->snapshot(), QStringLiteral("Hello."));
    EXPECT_EQ(state.streamModel(), first); // the streamed view stays

    // Replaced after it ended: a new, finished source and a new stream.
    QSignalSpy replaced(&state, &ChatMarkdownState::streamModelChanged);
    state.update(QStringLiteral("Replaced"), false, accent, 1, false);
    EXPECT_EQ(replaced.size(), 1);
    EXPECT_NE(state.source(), source);
    EXPECT_TRUE(state.source()->isFinished());
    EXPECT_EQ(state.source()->snapshot(), QStringLiteral("Replaced"));

    // Reduce motion: streamed without animation.
    ChatMarkdownState still(&cache);
    still.update(QStringLiteral("x"), true, accent, 1, true);
    EXPECT_FALSE(still.config().shouldAnimateText);
}

// The colour of the first link in a stream model's document.
std::optional<Color> linkColour(StreamedMarkdownViewModel *model)
{
    // Looks at top-level paragraphs only, so a link in a table or list does not count. Before a
    // link has been parsed the result is empty, which lets a test wait on it.
    for (const MarkdownRenderable &block : model->controller().markdownToRender().renderables) {
        if (const auto *paragraph = block.as<MarkdownRenderable::Paragraph>()) {
            for (const AttributedText::Run &run : paragraph->content.runs()) {
                if (run.attributes().link)
                    return run.attributes().foregroundColor;
            }
        }
    }
    return std::nullopt;
}

TEST_F(ChatMarkdownStateTest, NewLookRestylesAStreamedReplyWithoutGoingBlank)
{
    const QString text = QStringLiteral("See [the log](https://example.com/log) for");
    state.update(text, true, accent, 1, false);
    StreamedMarkdownViewModel *first = state.streamModel();
    first->setActive(true);
    ASSERT_TRUE(test::waitUntil([&] { return linkColour(first).has_value(); }));
    // True selects the streamed look, unlike in prepared(); the stream's whole config is compared
    // with it below, so the flag must match.
    const auto look = [](AppAccent accent, double scale) { return ChatMarkdown::renderConfig(accent, true, scale); };
    EXPECT_EQ(linkColour(first), look(AppAccent::blue, 1).inlineStyle.linkTextColor);

    // Another accent: the old document stays until the new one is parsed, then the new one streams on.
    QSignalSpy replaced(&state, &ChatMarkdownState::streamModelChanged);
    state.update(text, true, QStringLiteral("green"), 1, false);
    // Checked before events run: the swap must not happen inside update, when the new model has
    // nothing parsed to show.
    EXPECT_EQ(state.streamModel(), first);
    ASSERT_TRUE(test::waitUntil([&] { return replaced.size() == 1; }));
    StreamedMarkdownViewModel *green = state.streamModel();
    ASSERT_NE(green, first);
    // The test activated the first model alone, so the replacement must have taken over that
    // state.
    EXPECT_TRUE(green->isActive());
    EXPECT_EQ(green->config().value<RenderConfigValue>().config, look(AppAccent::green, 1));
    // Read without waiting: at the moment of the swap the new model must already hold a parsed
    // document.
    EXPECT_EQ(linkColour(green), look(AppAccent::green, 1).inlineStyle.linkTextColor);
    state.update(text + QStringLiteral(" details."), true, QStringLiteral("green"), 1, false);
    EXPECT_TRUE(test::waitUntil([&] {
        return green->controller().markdownToRender().plainText().endsWith(QStringLiteral("details."));
    }));

    // The end of streaming is no new look; a new scale is, after it ended too.
    state.update(text + QStringLiteral(" details."), false, QStringLiteral("green"), 1, false);
    // Gives a wrongly queued swap the chance to happen; without it the unchanged count would prove
    // little.
    test::pumpEvents();
    EXPECT_EQ(replaced.size(), 1);
    state.update(text + QStringLiteral(" details."), false, QStringLiteral("green"), 1.5, false);
    ASSERT_TRUE(test::waitUntil([&] { return replaced.size() == 2; }));
    EXPECT_EQ(state.streamModel()->config().value<RenderConfigValue>().config.paragraphStyle,
              ChatMarkdown::renderConfig(AppAccent::green, false, 1.5).paragraphStyle);
}

// The switch to streaming is one way: the same text with the flag on starts a stream, and the flag
// going off again finishes the source but leaves the stream in use.
TEST_F(ChatMarkdownStateTest, StreamingStartingLaterSwitchesForGood)
{
    state.update(QStringLiteral("Done"), false, accent, 1, false);
    EXPECT_FALSE(state.hasStreamed());
    state.update(QStringLiteral("Done"), true, accent, 1, false);
    EXPECT_TRUE(state.hasStreamed());
    state.update(QStringLiteral("Done!"), false, accent, 1, false);
    EXPECT_TRUE(state.hasStreamed());
    EXPECT_TRUE(state.source()->isFinished());
}

// A streamed reply's stream parses its finished text anyway: the cache
// takes that document, the very same blocks, rather than parsing the text
// once more (two parses of a long reply alive at once). A stream that
// stops before its last parse leaves the parse to the cache, which then
// neither waits for good nor parses twice.
TEST(ChatMarkdownHandoverTest, AFinishedStreamHandsItsDocumentToTheCache)
{
    // When the stream is deactivated, relative to the finishing update. The expected number counts
    // the cache's own parses: 0 if it received the stream's document, 1 if it had to do the work.
    enum class Stop { never, afterTheEnd, beforeTheEnd };
    const struct
    {
        const char *name;
        Stop stop;
        int parses;
    } cases[] = {
        {"shown to the end", Stop::never, 0},
        {"hidden as it ends", Stop::afterTheEnd, 1},
        {"hidden before it ends", Stop::beforeTheEnd, 1},
    };
    const QString table = QStringLiteral("| a | b |\n|---|---|\n| 1 | [x](https://example.com) |\n");
    for (const auto &c : cases) {
        ChatMarkdownCache cache;
        ChatMarkdownState state(&cache);
        // The table's first two lines take 20 characters, so 30 cuts the last row right after
        // "[x](" and the stream starts with a partial document.
        state.update(table.first(30), true, accent, 1, false);
        StreamedMarkdownViewModel *stream = state.streamModel();
        stream->setActive(true);
        ASSERT_TRUE(test::waitUntil([&] { return !stream->controller().markdownToRender().renderables.isEmpty(); }))
            << c.name;
        if (c.stop == Stop::beforeTheEnd)
            stream->setActive(false);
        state.update(table, false, accent, 1, false);
        // Prepared as the transcript does once the reply is done, at once.
        QCoro::Task<> preparing = cache.prepare({table}, prepared());
        if (c.stop == Stop::afterTheEnd)
            stream->setActive(false);
        test::runSync(std::move(preparing));
        EXPECT_EQ(cache.renderCount(), c.parses) << c.name;
        const std::optional<RenderableDocument> cached = cache.document(table, prepared());
        ASSERT_TRUE(cached) << c.name;
        EXPECT_EQ(*cached, MarkdownParserImpl().parseNow(table, prepared())) << c.name;
        if (c.stop == Stop::never) {
            const RenderableDocument &shown = stream->controller().markdownToRender();
            ASSERT_EQ(shown.renderables.size(), cached->renderables.size());
            // Stronger than equality: the cached block shares its value with the one on show, so a
            // second parse giving equal blocks would fail here.
            EXPECT_TRUE(sharesValue(shown.renderables.at(0), cached->renderables.at(0))) << c.name;
        }
        EXPECT_FALSE(cache.expects({table, prepared()})) << c.name;
    }
}

TEST(PreparationTest, PresentsOnceAllTextsAreCachedAndKeepsItForTheId)
{
    ChatMarkdownCache cache;
    MarkdownPreparation empty;
    empty.setCacheObject(&cache);
    EXPECT_TRUE(empty.presented()); // nothing to prepare

    // As QML makes it: every property set before the first check.
    MarkdownPreparation preparation;
    // No check is made until componentComplete(). Otherwise the id, set while the contents are
    // still empty, would present at once as above and then stay presented.
    preparation.classBegin();
    preparation.setCacheObject(&cache);
    preparation.setPreparationId(QStringLiteral("chat-1"));
    preparation.setContents({QStringLiteral("a"), QStringLiteral("b")});
    preparation.componentComplete();
    EXPECT_FALSE(preparation.presented());
    ASSERT_TRUE(test::waitUntil([&] { return preparation.presented(); }));
    EXPECT_EQ(cache.renderCount(), 2);

    // "c" is not cached, yet the same id keeps the contents on show; the new id below starts the
    // check over and waits for "c".
    preparation.setContents({QStringLiteral("a"), QStringLiteral("c")});
    EXPECT_TRUE(preparation.presented());
    preparation.setPreparationId(QStringLiteral("chat-2"));
    EXPECT_FALSE(preparation.presented());
    ASSERT_TRUE(test::waitUntil([&] { return preparation.presented(); }));
}

// A dot rises from 0 to 1 in 0.45 and falls back in as long, and each next dot starts 0.15 later:
// dot 1 peaks at 0.45 + 0.15 = 0.6, dot 2 at 0.75. Before its start a dot stays at 0, as dot 1
// does at 0.1.
TEST(TypingIndicatorTest, WaveFromElapsedTime)
{
    struct Case
    {
        int dot;
        double elapsed;
        double level;
    };
    for (const Case &c : {Case{0, 0, 0}, Case{0, 0.45, 1}, Case{0, 0.9, 0}, Case{1, 0.1, 0}, Case{1, 0.6, 1},
                          Case{2, 0.3, 0}, Case{2, 0.75, 1}}) {
        EXPECT_NEAR(ChatTypingIndicator::level(c.dot, c.elapsed), c.level, 1e-9) << c.dot << " at " << c.elapsed;
    }
    EXPECT_DOUBLE_EQ(ChatTypingIndicator::opacity(0), 0.3);
    EXPECT_DOUBLE_EQ(ChatTypingIndicator::size(0), 6 * 0.65);
    EXPECT_DOUBLE_EQ(ChatTypingIndicator::size(1), 6);
}

TEST(MessagePartsModelTest, GrowingReplyKeepsEarlierParts)
{
    MessagePartsModel parts;
    QAbstractItemModelTester tester(&parts, QAbstractItemModelTester::FailureReportingMode::Fatal);
    parts.setAttachments(MessagePartsModel::listOf({FileReference{QStringLiteral("img"), FileReference::Kind::image,
                                                                  QStringLiteral("image/png"), QStringLiteral("a.png"),
                                                                  FileSource::unavailable(), std::nullopt}}));
    // The link names the attachment by its id, so the text splits into three rows: text, image,
    // text.
    parts.setText(QStringLiteral("Look ![x](nemba:file/img) here"));
    ASSERT_EQ(parts.rowCount(), 3);
    QSignalSpy changed(&parts, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(&parts, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&parts, &QAbstractItemModel::rowsRemoved);
    parts.setText(QStringLiteral("Look ![x](nemba:file/img) here and more"));
    // One change in row 2, the text behind the image, and no insertion or removal means that rows
    // 0 and 1 were left alone.
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>().row(), 2);
    EXPECT_TRUE(inserted.isEmpty() && removed.isEmpty());
    EXPECT_TRUE(parts.trailingAttachments().isEmpty());

    // The text no longer places the attachment, so it moves to the trailing ones instead of
    // disappearing.
    parts.setText(QStringLiteral("No image now"));
    EXPECT_EQ(parts.rowCount(), 1);
    EXPECT_EQ(parts.trailingAttachments().size(), 1);
}

} // namespace
} // namespace nemba
