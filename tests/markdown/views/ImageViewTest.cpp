/*
 * Shows Markdown images in a real window and checks what loads, what fails, how high the blocks
 * become and what a tap reports. Pictures come from a local HTTPS server, from files the listener
 * finds in a temporary folder, or from compiled resources. A test sets up its routes or files
 * first, then calls loadImages(), polls settled() until a picture has loaded or failed, and reads
 * the result through pictureOf() and block(). One test leaves the window out and calls an
 * ImageLoader with small limits directly.
 */
#include "BlockImagePicture.h"
#include "DocumentViewModel.h"
#include "FakeHttpServer.h"
#include "ImageLoader.h"
#include "MarkdownViewValues.h"
#include "ViewsFixture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <variant>

namespace nemba {
namespace {

using namespace std::chrono_literals;
using test::FakeHttpResponse;
using test::FakeHttpServer;

// Encodes a picture of one colour in memory. PNG loses nothing and one flat colour survives
// scaling, so the default colour can be looked for exactly in a grabbed window.
QByteArray png(QSize size, QColor color = QColor(0x30, 0x90, 0x60))
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

FakeHttpResponse picture(QSize size)
{
    return FakeHttpResponse::bytes(200, png(size), "image/png");
}

// Hears taps and finds resource files in a folder of its own.
class ImageListener : public test::RecordingListener
{
public:
    // Keeps taps in the order they arrive, so a test can compare them by index, and finishes at
    // once without suspending.
    QCoro::Task<> didTapImage(MarkdownImage image) override
    {
        tapped.append(image);
        co_return;
    }
    // Looks at the disk on every call, so a file rewritten or removed during a test is noticed the
    // next time the view asks. A missing file gives nullopt rather than a URL that cannot be
    // opened.
    std::optional<QUrl> urlForResource(const QString &fileName, const QString &ext) override
    {
        const QString path = folder.filePath(fileName + QLatin1Char('.') + ext);
        return QFile::exists(path) ? std::optional(QUrl::fromLocalFile(path)) : std::nullopt;
    }

    QTemporaryDir folder;
    QList<MarkdownImage> tapped;
};

class ImageViewTest : public test::ViewsFixture
{
protected:
    // GoogleTest builds a new fixture for each test, so routes, recorded requests and taps do not
    // carry over from one test to the next.
    FakeHttpServer server{FakeHttpServer::Scheme::https};
    std::shared_ptr<ImageListener> listener = std::make_shared<ImageListener>();

    // Allows three kinds of source. An ftp address is none of them, which the tap test relies on
    // for its refused image.
    static MarkdownRenderConfig imagesOn()
    {
        ImageConfig images{true,
                           {ImageConfig::ImageType::remote(), ImageConfig::ImageType::assetCatalog(),
                            ImageConfig::ImageType::bundledResource()},
                           true};
        return MarkdownRenderConfig::defaultValue().withImageConfig(images);
    }

    // Each of `markdownImages` a block of its own, with ids 0, 1, ...; the
    // document shows while the window's `shown` is true.
    void loadImages(const QStringList &markdownImages, bool shown = true)
    {
        // The parser and the view get the same image settings; the config set on the view below
        // must stay in step with this one.
        const RenderableDocument document = parsed(markdownImages.join(QStringLiteral("\n\n")), imagesOn());
        load("property var doc\nproperty var renderConfig\nproperty var renderListener\nproperty bool shown\n"
             "Rectangle { anchors.fill: parent; color: Theme.dark ? '#1e1e1e' : 'white' }\n"
             "DocumentView { objectName: 'doc'; x: 20; y: 20; width: 400; visible: root.shown;"
             " context: root.hostContext; document: root.doc; config: root.renderConfig; listener: root.renderListener }",
             {{QStringLiteral("shown"), shown},
              {QStringLiteral("doc"), QVariant::fromValue(document)},
              {QStringLiteral("renderConfig"), QVariant::fromValue(RenderConfigValue{imagesOn()})},
              {QStringLiteral("renderListener"), QVariant::fromValue(ListenerValue{listener})}});
    }

    QString remote(const QString &path) const { return server.url(path).toString(); }

    QQuickItem *block(int index) { return find(QStringLiteral("image-%1").arg(index)); }
    // Null while the block does not exist yet, which lets settled() be polled from the moment the
    // document is loaded.
    BlockImagePicture *pictureOf(int index)
    {
        QQuickItem *view = block(index);
        return view ? view->property("picture").value<BlockImagePicture *>() : nullptr;
    }
    // Renders a frame before looking, so polling it also moves the window on. A failed picture
    // counts as settled too, so callers still have to check isFailed().
    bool settled(int index)
    {
        frame();
        const auto *picture = pictureOf(index);
        return picture && !picture->isLoading();
    }

    // The point is in the item's own coordinates and is mapped to the scene, so it stays right
    // wherever the document places the block.
    void tapAt(QQuickItem *item, QPointF point)
    {
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, item->mapToScene(point).toPoint());
        frame();
    }
};

TEST_F(ImageViewTest, RemotePicturesLoadOnlyFromTheirOriginAndFailVisibly)
{
    // A second server has an origin of its own, so a redirect to it leaves the origin of the
    // first. It has a good picture ready: if /away.png fails, that is not for want of one.
    FakeHttpServer elsewhere{FakeHttpServer::Scheme::https};
    elsewhere.route("GET", "/moved.png", picture(QSize(10, 10)));
    server.route("GET", "/wide.png", picture(QSize(80, 40)).header("Set-Cookie", "session=1; Path=/"));
    server.route("GET", "/same.png", FakeHttpResponse::empty(302).header("Location", "/wide.png"));
    server.route("GET", "/away.png",
                 FakeHttpResponse::empty(302).header("Location", elsewhere.url(QStringLiteral("/moved.png")).toEncoded()));
    // The status and the content type promise a picture, but the body cannot be decoded as one.
    server.route("GET", "/text.png", FakeHttpResponse::bytes(200, "not a picture", "image/png"));
    // One byte past the shared loader's limit: 16 × 1024 × 1024 is 16,777,216. The body is a tiny
    // picture, so it is the declared length alone that is too large.
    server.route("GET", "/huge.png", picture(QSize(4, 4)).header("Content-Length", "16777217"));

    struct Case
    {
        const char *path;
        bool shown;
    };
    // /missing.png has no route above. /same.png redirects to /wide.png on the same server, so it
    // ends with the same 80 × 40 picture.
    const Case cases[] = {
        {"/wide.png", true},  {"/missing.png", false}, {"/same.png", true},
        {"/away.png", false}, {"/text.png", false},    {"/huge.png", false},
    };
    QStringList images;
    for (const Case &c : cases)
        images.append(QStringLiteral("![](%1)").arg(remote(QString::fromLatin1(c.path))));
    loadImages(images);
    for (int i = 0; i < int(std::size(cases)); ++i) {
        SCOPED_TRACE(cases[i].path);
        ASSERT_TRUE(test::waitUntil([&] { return settled(i); }));
        const BlockImagePicture *picture = pictureOf(i);
        QQuickItem *view = block(i);
        EXPECT_EQ(picture->isFailed(), !cases[i].shown);
        EXPECT_EQ(view->width(), 400);
        if (cases[i].shown) {
            // Scale 1 and the column's width: 80 × 40 pixels fill 400 × 200.
            EXPECT_EQ(picture->pictureSize(), QSize(80, 40));
            EXPECT_EQ(view->height(), 200);
        } else {
            auto *symbol = find(QStringLiteral("imageFailureSymbol"));
            ASSERT_TRUE(symbol);
            // A failed block keeps room for its symbol, but less than half the 200 that a loaded
            // picture takes here.
            EXPECT_GE(view->height(), 44);
            EXPECT_LT(view->height(), 100);
        }
    }
    // The redirect was not merely discarded after the fact: no request reached the other origin at
    // all.
    EXPECT_TRUE(elsewhere.requests().isEmpty());

    // A re-parse that keeps the blocks in place (a growing reply) loads nothing again.
    const qsizetype requests = server.requests().size();
    // Adds a paragraph after the six images, whose blocks keep the ids 0 to 5, so the new one
    // becomes paragraph-6.
    window->setProperty("doc", QVariant::fromValue(parsed(images.join(QStringLiteral("\n\n")) + QStringLiteral("\n\nMore"),
                                                          imagesOn())));
    frame();
    find(QStringLiteral("doc"))->property("viewModel").value<DocumentViewModel *>()->applyPending();
    frame();
    EXPECT_EQ(server.requests().size(), requests);
    EXPECT_EQ(pictureOf(0)->pictureSize(), QSize(80, 40));
    // Proves that the longer document reached the view. Without this, an unchanged request count
    // could just mean that nothing had been updated.
    ASSERT_TRUE(find(QStringLiteral("paragraph-6")));

    // The cookie set by the first answer never goes back.
    for (const auto &request : server.requests())
        EXPECT_FALSE(request.header("Cookie").has_value()) << request.line().toStdString();
}

TEST_F(ImageViewTest, ARemotePictureLoadsOnceShownShowsThePlaceholderMeanwhileAndAbortsWhenTheViewGoes)
{
    const QByteArray body = png(QSize(50, 100));
    FakeHttpResponse slow = FakeHttpResponse::bytes(200, {}, "image/png");
    // The first 20 bytes end inside the PNG header, so nothing can be decoded until the rest
    // follows 600 ms later. The checks of the loading state have to fit into that gap.
    slow.chunks = {{body.left(20), 0ms}, {body.mid(20), 600ms}};
    server.route("GET", "/slow.png", slow);
    server.route("GET", "/never.png", FakeHttpResponse::noAnswer());
    // Nothing is asked for before the block first shows.
    loadImages({QStringLiteral("![](%1)").arg(remote(QStringLiteral("/slow.png")))}, false);
    ASSERT_TRUE(block(0));
    // Waits the full 300 ms and expects no request, as the document is still hidden.
    EXPECT_FALSE(server.waitForRequests(1, 300ms));
    window->setProperty("shown", true);
    ASSERT_TRUE(server.waitForRequests(1));
    frame();

    // The same picture object is read again after the load: it changes state in place and is not
    // replaced.
    const BlockImagePicture *picture = pictureOf(0);
    auto *placeholder = find<QObject>(QStringLiteral("placeholderSweep"));
    ASSERT_TRUE(picture && placeholder);
    EXPECT_TRUE(picture->isLoading());
    EXPECT_EQ(block(0)->height(), 200);
    EXPECT_TRUE(placeholder->property("running").toBool());
    test::saveShot(*window, QStringLiteral("image-loading"));

    ASSERT_TRUE(test::waitUntil([&] { return settled(0); }));
    EXPECT_FALSE(picture->isFailed());
    EXPECT_EQ(block(0)->height(), 800); // 400 wide, twice as high
    EXPECT_FALSE(placeholder->property("running").toBool());

    // A load still under way ends with its view.
    server.clearRequests();
    loadImages({QStringLiteral("![](%1)").arg(remote(QStringLiteral("/never.png")))});
    ASSERT_TRUE(server.waitForRequests(1));
    // Counted before the window goes. The check is for fewer connections rather than none, since
    // others may stay open after their answers.
    const int open = server.connectionCount();
    window.reset();
    EXPECT_TRUE(test::waitUntil([&] { return server.connectionCount() < open; }));
}

TEST(ImageLoaderTest, BodiesPastTheCapAndStalledTransfersGiveNoPicture)
{
    FakeHttpServer server{FakeHttpServer::Scheme::https};
    FakeHttpResponse chunked = FakeHttpResponse::bytes(200, {}, "image/png");
    chunked.framing = FakeHttpResponse::Framing::chunked;
    // Eight chunks of 512 bytes make 4,096, past the cap of 1,024 set below. A chunked answer
    // declares no length in advance, so the loader has to notice while the body arrives.
    for (int i = 0; i < 8; ++i)
        chunked.chunks.append({QByteArray(512, 'x'), 0ms});
    server.route("GET", "/long", chunked);
    server.route("GET", "/small", picture(QSize(3, 2)));
    server.route("GET", "/stalled", FakeHttpResponse::noAnswer());

    ImageLoader loader({1024, 300ms});
    EXPECT_EQ(test::runSync(loader.loadRemote(server.url(QStringLiteral("/long")))), std::nullopt);
    EXPECT_EQ(test::runSync(loader.loadRemote(server.url(QStringLiteral("/stalled")))), std::nullopt);
    // Comes last on the same loader, so it also shows that an oversized body and a timeout leave
    // it able to load.
    const auto small = test::runSync(loader.loadRemote(server.url(QStringLiteral("/small"))));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), QSize(3, 2));

    // The program's loader: 16 MiB, 60 s.
    EXPECT_EQ(ImageLoader::shared().limits().maximumBytes, 16 * 1024 * 1024);
    EXPECT_EQ(ImageLoader::shared().limits().transferTimeout, 60s);
}

TEST_F(ImageViewTest, ResourceFilesComeThroughTheListenerAndReloadOnEachAppearance)
{
    const QString chart = listener->folder.filePath(QStringLiteral("chart.png"));
    // A failed ASSERT_TRUE in here leaves the lambda, not the test. The file closes as the lambda
    // returns, so its bytes are on disk before a view reads them.
    const auto write = [](const QString &path, const QByteArray &bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    write(chart, png(QSize(40, 10)));
    // Two ways to fail: this file exists but holds no picture, while absent.png is never written,
    // so the listener finds no URL for it.
    write(listener->folder.filePath(QStringLiteral("notes.png")), "just words");
    loadImages({QStringLiteral("![A chart](chart.png)"), QStringLiteral("![](./notes.png)"),
                QStringLiteral("![](absent.png)")});
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(test::waitUntil([&] { return settled(i); }));
    BlockImagePicture *shown = pictureOf(0);
    EXPECT_EQ(shown->pictureSize(), QSize(40, 10));
    // 40 × 10 pixels across the 400 wide column come out 100 high.
    EXPECT_EQ(block(0)->height(), 100);
    EXPECT_TRUE(pictureOf(1)->isFailed());
    EXPECT_TRUE(pictureOf(2)->isFailed());

    // Coming back on screen reads the file again; the picture stays meanwhile.
    write(chart, png(QSize(20, 10)));
    // Hiding and showing again counts as a new appearance, even with no frame rendered in between.
    block(0)->setVisible(false);
    block(0)->setVisible(true);
    // A reload behind a picture already shown does not count as loading, so settled() would be
    // true at once. The wait below therefore looks for the new size.
    EXPECT_FALSE(shown->isLoading());
    EXPECT_FALSE(shown->pictureSize().isEmpty()); // the old one, or already the new
    ASSERT_TRUE(test::waitUntil([&] {
        frame();
        return shown->pictureSize() == QSize(20, 10);
    }));
    QFile::remove(chart);
    block(0)->setVisible(false);
    block(0)->setVisible(true);
    // The old picture stays during a reload but not after a failed one: with the file gone, the
    // block turns to failed.
    ASSERT_TRUE(test::waitUntil([&] { return shown->isFailed(); }));
}

TEST_F(ImageViewTest, AssetsComeFromTheCompiledResourcesUnderTheirPrefix)
{
    EXPECT_EQ(ImageLoader::assetPath(QStringLiteral("test/star")), ":/nemba/assets/test/star.svg");
    // Refused are an empty name, dot segments, a leading or doubled slash, and a name with no file
    // behind it. "test/../test/star" would lead to a real asset, so the form of the name counts,
    // not just whether the file exists.
    for (const char *name : {"", "../assets/test/star", "test/../test/star", "/test/star", "test//star", "test/none"})
        EXPECT_EQ(ImageLoader::assetPath(QString::fromLatin1(name)), QString()) << name;

    loadImages({QStringLiteral("![Star](assets://test/star)"), QStringLiteral("![](assets://test/none)")});
    ASSERT_TRUE(test::waitUntil([&] { return settled(0) && settled(1); }));
    EXPECT_EQ(pictureOf(0)->pictureSize(), QSize(30, 20));
    // A missing asset takes no room and shows no failure symbol.
    EXPECT_FALSE(pictureOf(1)->isFailed());
    EXPECT_EQ(block(1)->height(), 0);
}

TEST_F(ImageViewTest, ATapAnywhereAcrossTheBlockHandsTheImageToTheListener)
{
    server.route("GET", "/gone.png", FakeHttpResponse::empty(404));
    const QByteArray bytes = png(QSize(8, 8));
    QFile file(listener->folder.filePath(QStringLiteral("dot.png")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // Closing writes out what QFile still buffers; otherwise the view could read an incomplete
    // file.
    file.close();
    // The third source is refused by the settings (no scheme we show).
    loadImages({QStringLiteral("![Gone](%1)").arg(remote(QStringLiteral("/gone.png"))), QStringLiteral("![](dot.png)"),
                QStringLiteral("![a11y_image](ftp://example.com/x.png)")});
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(test::waitUntil([&] { return settled(i); }));
    // The label is the image's alt text, taken as it stands, or "Image" where the alt text is
    // empty.
    EXPECT_EQ(pictureOf(0)->accessibleLabel(), "Gone");
    EXPECT_EQ(pictureOf(1)->accessibleLabel(), "Image");
    EXPECT_EQ(pictureOf(2)->accessibleLabel(), "a11y_image");

    // Beside the centred failure symbol, near the right edge.
    tapAt(block(0), QPointF(block(0)->width() - 5, 5));
    tapAt(block(1), QPointF(5, 5));
    // The refused image is tapped last and must not reach the listener.
    tapAt(block(2), QPointF(block(2)->width() / 2, 5));
    ASSERT_TRUE(test::waitUntil([&] { return listener->tapped.size() >= 2; }));
    // The wait above ends as soon as two taps are in. Events are pumped once more so that a late
    // third tap would show up in the exact count below.
    test::pumpEvents();
    ASSERT_EQ(listener->tapped.size(), 2);
    // A remote image is handed over by its address, even though loading it failed.
    EXPECT_EQ(listener->tapped[0],
              (MarkdownImage{ImageSourceRemote{server.url(QStringLiteral("/gone.png"))}, QStringLiteral("Gone")}));
    // A resource file is handed over as its bytes, not its path. The alt text stays empty; "Image"
    // is just the spoken label.
    EXPECT_EQ(listener->tapped[1], (MarkdownImage{MarkdownImage::BundledData{bytes}, QString()}));
}

TEST_F(ImageViewTest, GrabsImagesLightAndDark)
{
    server.route("GET", "/photo.png", picture(QSize(120, 45)));
    server.route("GET", "/never.png", FakeHttpResponse::noAnswer());
    server.route("GET", "/gone.png", FakeHttpResponse::empty(404));
    for (bool dark : {false, true}) {
        // The theme is set before the window is loaded, so the whole document is built in the
        // scheme being grabbed.
        theme.setColorSchemeName(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        loadImages({QStringLiteral("![](%1)").arg(remote(QStringLiteral("/photo.png"))),
                    QStringLiteral("![](%1)").arg(remote(QStringLiteral("/never.png"))),
                    QStringLiteral("![](%1)").arg(remote(QStringLiteral("/gone.png"))),
                    QStringLiteral("![](assets://test/star)")});
        // Index 1 is left out because its server never answers: that block is grabbed while still
        // loading, beside a loaded picture, a failed one and an asset.
        ASSERT_TRUE(test::waitUntil([&] { return settled(0) && settled(2) && settled(3); }));
        frame();
        const QImage shot = test::saveShot(*window, dark ? QStringLiteral("images-dark") : QStringLiteral("images-light"));
        shot.save(QDir(QStringLiteral(NEMBA_TEST_OUTPUT)).filePath(dark ? QStringLiteral("images-dark.png")
                                                                          : QStringLiteral("images-light.png")));
        // The picture fills the column: its middle has the picture's colour.
        const QPointF middle = block(0)->mapToScene(QPointF(200, block(0)->height() / 2));
        // 120 × 45 pixels fill 400 × 150, so the point lies at (200, 75) in the block. The colour
        // is the default of png() and must be the same in light and dark.
        EXPECT_EQ(shot.pixelColor(middle.toPoint()), QColor(0x30, 0x90, 0x60));
    }
}

} // namespace
} // namespace nemba
