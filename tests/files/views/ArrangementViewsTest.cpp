/*
 * Loads small QML scenes with the attachment views and drives them with real window events:
 * clicks, drags, wheel scrolls and file drops. The tests then read the outcome from item
 * properties, signals, item counts and, where drawing matters, the pixels of a screenshot. Two
 * fixtures carry the helpers, one for image arrangements and the composer strip, one for the drop
 * zone and the file cards. Events are sent straight to the window and the event loop is pumped
 * afterwards, so that bindings and handlers have run before anything is checked. Where pointers to
 * items are compared, equality means that the item was kept and not rebuilt.
 */
#include "AttachmentViewsFixture.h"

#include "AppAppearance.h"
#include "AttachmentImageTile.h"
#include "ImageDeckState.h"

#include <QMimeData>
#include <QQmlContext>
#include <QQmlProperty>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

namespace nemba {
namespace {

using namespace test;

// Helpers for scenes with several images: they make the pictures, find items by object name in the
// tree and send input to the middle of the deck.
class ArrangementViewsTest : public AttachmentViewsFixture
{
protected:
    // Writes the pictures as picture0, picture1 and so on; the widths run 40, 41, 42, so no two
    // have the same content.
    QVariantList localImages(int count)
    {
        QVariantList items;
        for (int i = 0; i < count; ++i)
            items.append(item(localImage(QStringLiteral("picture%1").arg(i), encodedImage(twoColourImage(40 + i, 30), "png"))));
        return items;
    }

    // Through the visual tree: loaders' and repeaters' items are not QObject children.
    template<typename T = QQuickItem>
    QList<T *> all(const QString &name = {}) const
    {
        // Walks depth first, a parent before its children. An item counts if it is of type T and
        // has the name; an empty name lets any item of that type through.
        QList<T *> found;
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            if (auto *typed = qobject_cast<T *>(item); typed && (name.isEmpty() || item->objectName() == name))
                found.append(typed);
            for (QQuickItem *child : item->childItems())
                walk(child);
        };
        walk(window->contentItem());
        return found;
    }

    // The cards come in tree order, which tests rely on when they compare two lists or pick a card
    // by position.
    QList<QQuickItem *> cards() const { return all(QStringLiteral("imageCard")); }

    QString counter() { return find(QStringLiteral("deckCounter"))->property("text").toString(); }

    QPoint deckCentre()
    {
        QQuickItem *deck = find(QStringLiteral("imageDeck"));
        return deck->mapToScene(QPointF(deck->width() / 2, deck->height() / 2)).toPoint();
    }

    // Sends one wheel event over the middle of the deck. The pixel delta is what the caller gives
    // and the angle delta is twice that; negative x is a scroll towards the next card.
    void wheel(Qt::ScrollPhase phase, QPoint pixels)
    {
        const QPoint at = deckCentre();
        QWheelEvent event(at, window->mapToGlobal(at), pixels, pixels * 2, Qt::NoButton, Qt::NoModifier, phase, false);
        QCoreApplication::sendEvent(window.get(), &event);
        pumpEvents();
    }

    void loadDeck(int count)
    {
        load("property var images\nsignal picked(url url)\n"
             "ImageCardStack { x: 20; y: 20; attachments: root.images; availableWidth: 400; onSelected: url => root.picked(url) }",
             {{QStringLiteral("images"), localImages(count)}});
        // The cards may appear a little after the load, so wait for the first one.
        ASSERT_TRUE(waitUntil([&] { return !cards().isEmpty(); }));
    }
};

TEST_F(ArrangementViewsTest, ADeckBuildsOnlyTheCardsNearItsFrontAndKeepsThemWhileDragged)
{
    loadDeck(7);
    // Nothing lies before the first image, so only the front and the three behind it are built.
    EXPECT_EQ(cards().size(), 4);
    EXPECT_EQ(counter(), QStringLiteral("1 of 7"));

    // Let every card decode, then drag: the cards and their bitmaps stay.
    ASSERT_TRUE(waitUntil([&] {
        const auto tiles = all<AttachmentImageTile>();
        return std::all_of(tiles.begin(), tiles.end(), [](auto *tile) { return tile->face() == AttachmentImageTile::Face::Image; });
    }));
    // These are pointers: a card that was destroyed and built again during the drag would make the
    // later comparison fail.
    const QList<QQuickItem *> before = cards();
    // The counts are taken only after all the tiles show their image; a decode still running would
    // otherwise look like one caused by the drag.
    QList<int> decodes;
    for (auto *tile : all<AttachmentImageTile>())
        decodes.append(tile->decodeCount());

    const QPoint start = deckCentre();
    QTest::mousePress(window.get(), Qt::LeftButton, {}, start);
    // Thirteen moves of 10, so the pointer travels 130 to the left in steps, as a hand would, and
    // not in one jump.
    for (int dx = 10; dx <= 130; dx += 10)
        QTest::mouseMove(window.get(), start - QPoint(dx, 0));
    pumpEvents();
    EXPECT_EQ(cards(), before);
    QList<int> during;
    for (auto *tile : all<AttachmentImageTile>())
        during.append(tile->decodeCount());
    EXPECT_EQ(during, decodes);
    // At 130 the release is far enough to turn the card; a later test lets go at 50 and the deck
    // springs back.
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, start - QPoint(130, 0));
    pumpEvents();
    EXPECT_EQ(counter(), QStringLiteral("2 of 7"));
    // The one before the front and three behind it.
    EXPECT_EQ(cards().size(), 5);
    // The new front still has all four earlier cards within reach, so they must be the same items
    // and only a fifth is added.
    for (QQuickItem *card : before)
        EXPECT_TRUE(cards().contains(card));
}

// However many images the message holds, the deck keeps five slots; a step
// leaves the cards that stay in place and brings the next one in.
TEST_F(ArrangementViewsTest, AFiftyImageDeckKeepsFiveSlots)
{
    loadDeck(50);
    QQuickItem *deck = find(QStringLiteral("imageDeck"));
    // The slots, their repeater, the opening indicator and the scroll catcher.
    EXPECT_EQ(deck->childItems().size(), 5 + 3);
    const QList<QQuickItem *> before = cards();
    // Five slots exist from the start, but only four hold a card, as the slot before the front has
    // no image yet.
    EXPECT_EQ(before.size(), 4);
    // Steps through the deck's own state object, which leaves pointer handling out of this test.
    auto *state = qvariant_cast<ImageDeckState *>(find(QStringLiteral("imageCardStack"))->property("deck"));
    ASSERT_TRUE(state);
    state->next();
    state->next();
    pumpEvents();
    EXPECT_EQ(counter(), QStringLiteral("3 of 50"));
    EXPECT_EQ(deck->childItems().size(), 5 + 3);
    EXPECT_EQ(cards().size(), 5);
    // At the third image the deck covers the second to the sixth. Of the first four cards,
    // before[0] has dropped out and the other three must be the same items.
    EXPECT_TRUE(cards().contains(before[1]) && cards().contains(before[2]) && cards().contains(before[3]));
}

TEST_F(ArrangementViewsTest, AClickOpensTheFrontAndAShortSwipeSpringsBack)
{
    loadDeck(4);
    // The signal is declared in the QML text, so there is no C++ member to point to and the spy
    // needs the string form.
    QSignalSpy picked(window.get(), SIGNAL(picked(QUrl)));
    const QPoint start = deckCentre();
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, start);
    pumpEvents();
    ASSERT_EQ(picked.size(), 1);
    EXPECT_TRUE(picked[0][0].toUrl().toLocalFile().endsWith(QStringLiteral("picture0.png")));

    QTest::mousePress(window.get(), Qt::LeftButton, {}, start);
    // Drags 50 to the left, too short to turn the card.
    for (int dx = 10; dx <= 50; dx += 10)
        QTest::mouseMove(window.get(), start - QPoint(dx, 0));
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, start - QPoint(50, 0));
    pumpEvents();
    EXPECT_EQ(counter(), QStringLiteral("1 of 4"));
    // Still the one signal from the click: a drag that springs back does not open the image.
    EXPECT_EQ(picked.size(), 1);
}

TEST_F(ArrangementViewsTest, APhasedSidewaysScrollSwipesTheDeckAndAVerticalOnePassesThrough)
{
    loadDeck(5);
    // A vertical scroll of 4 * 12 = 48 in total must leave the deck where it is.
    wheel(Qt::ScrollBegin, {});
    for (int i = 0; i < 4; ++i)
        wheel(Qt::ScrollUpdate, {0, -12});
    wheel(Qt::ScrollEnd, {});
    EXPECT_EQ(counter(), QStringLiteral("1 of 5"));

    // A sideways scroll in uneven steps: 6, 4 and four times 20 make 90 to the left before the
    // fingers lift.
    wheel(Qt::ScrollBegin, {});
    wheel(Qt::ScrollUpdate, {-6, 0});
    wheel(Qt::ScrollUpdate, {-4, 0});
    for (int i = 0; i < 4; ++i)
        wheel(Qt::ScrollUpdate, {-20, 0});
    EXPECT_EQ(counter(), QStringLiteral("1 of 5")) << "the cards follow; the front changes at the end";
    // The first momentum event means that the fingers have left the trackpad, so the swipe is
    // settled here and not at the scroll's end.
    wheel(Qt::ScrollMomentum, {-10, 0});
    EXPECT_EQ(counter(), QStringLiteral("2 of 5"));
    // The rest of the momentum belongs to the same swipe; were it counted again, the deck would go
    // on to the third image.
    wheel(Qt::ScrollMomentum, {-5, 0});
    wheel(Qt::ScrollEnd, {});
    EXPECT_EQ(counter(), QStringLiteral("2 of 5"));
}

// X11 delivers trackpad scrolling in pixels without phases: a sideways run of
// such events swipes once it goes quiet.
TEST_F(ArrangementViewsTest, AnUnphasedSidewaysScrollSwipesTheDeckOnceItGoesQuiet)
{
    loadDeck(5);
    // No end event follows these, so right after the last one the counter has not moved. Only the
    // pause settles the swipe, which is why the test then waits instead of checking at once.
    for (int i = 0; i < 5; ++i)
        wheel(Qt::NoScrollPhase, {-20, 0});
    EXPECT_EQ(counter(), QStringLiteral("1 of 5"));
    EXPECT_TRUE(waitUntil([&] { return counter() == QStringLiteral("2 of 5"); }));
}

TEST_F(ArrangementViewsTest, TheGroupShowsTheStoredArrangement)
{
    // With "stack" the number of images decides: three make a cascade, four a deck of cards. With
    // "collage" both two and four make a collage. The order matters, because the height check
    // after the loop reads the scene loaded last, the collage of two.
    const struct
    {
        int count;
        const char *display;
        const char *view;
    } cases[] = {
        {3, "stack", "imageCascade"},
        {4, "stack", "imageCardStack"},
        {4, "collage", "imageCollage"},
        {2, "collage", "imageCollage"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.view);
        // The setting is stored before the scene is loaded, so the group starts out with it.
        environment.setImageDisplay(QString::fromUtf8(c.display));
        load("property var images\nImageGroup { width: 400; attachments: root.images; availableWidth: 320 }",
             {{QStringLiteral("images"), localImages(c.count)}});
        QQuickItem *view = find(QString::fromUtf8(c.view));
        ASSERT_TRUE(view);
        EXPECT_EQ(int(cards().size()), c.count);
    }
    // The cascade and collage sizes at 320.
    EXPECT_NEAR(find(QStringLiteral("imageCollage"))->height(), 158.5, 0.01);
}

TEST_F(ArrangementViewsTest, TheStripShowsItsFilesAndPlaceholdersAndRemovesById)
{
    FileReference red = localImage(QStringLiteral("red"), encodedImage(twoColourImage(60, 40), "png"));
    red.name = QStringLiteral("red.png");
    FileReference twin = localImage(QStringLiteral("twin"), encodedImage(twoColourImage(60, 40), "png"));
    // Twin is another picture under the same id as red; it takes red's place in the list set at
    // the end.
    twin.id = red.id;
    twin.name = QStringLiteral("twin.png");
    // The helper only serves to write a stored file here; the kind, type and name are then changed
    // to those of a document.
    FileReference notes = localImage(QStringLiteral("notes"), "hello");
    notes.kind = FileReference::Kind::file;
    notes.mimeType = QStringLiteral("application/pdf");
    notes.name = QStringLiteral("notes.pdf");
    FileReference nameless = localImage(QStringLiteral("nameless"), encodedImage(twoColourImage(60, 40), "png"));
    // Without a name the strip item is found by the attachment's id, as the lookup below does.
    nameless.name.reset();

    load("property var files\nproperty int pending: 2\nsignal removed(string id)\n"
         "ComposerAttachmentStrip { id: strip; width: 500; attachments: root.files; pendingCount: root.pending;"
         " onRemoveRequested: id => root.removed(id) }",
         {{QStringLiteral("files"), QVariant::fromValue(QList<FileReference>{red, notes, nameless})}});
    QQuickItem *first = find(QStringLiteral("stripItem-red.png"));
    ASSERT_TRUE(first);
    // A thumbnail is 56 square; the offsets and sample points below are worked out from that.
    EXPECT_EQ(first->size(), QSizeF(56, 56));
    EXPECT_GE(find(QStringLiteral("attachmentStripRow"))->height(), 68);
    EXPECT_EQ(all(QStringLiteral("stripPlaceholder")).size(), 2);
    // The file card keeps its own size; its left edge is 18 past the thumbnail.
    QQuickItem *card = find(QStringLiteral("stripItem-notes.pdf"));
    ASSERT_TRUE(card);
    EXPECT_NEAR(card->mapToScene({}).x() - first->mapToScene({}).x(), 56 + 18, 0.01);
    // A card in the strip does not show the disclosure mark.
    EXPECT_FALSE(find(QStringLiteral("fileAttachmentCard"))->property("showsDisclosure").toBool());
    // A nameless attachment reads "Attachment"; its button "Remove attachment".
    QQuickItem *unnamed = find(QStringLiteral("stripItem-") + nameless.id);
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(unnamed->property("name").toString(), QString());

    // A file not yet sent shows its picture, not the placeholder: red left, blue right.
    auto *picture = qobject_cast<AttachmentImageTile *>(findItem(first, QStringLiteral("attachmentImageTile")));
    // Searched for inside the first item only, since the nameless picture has a tile as well.
    ASSERT_TRUE(picture);
    ASSERT_TRUE(waitUntil([&] { return picture->face() == AttachmentImageTile::Face::Image; }));
    const QImage shot = saveShot(*window, QStringLiteral("composer-strip"));
    const QPoint corner = first->mapToScene({}).toPoint();
    // Both samples lie at half height, 12 and 44 from the left of a 56 wide thumbnail, so one on
    // each side of its middle at 28.
    EXPECT_EQ(shot.pixelColor(corner + QPoint(12, 28)), QColor(Qt::red));
    EXPECT_EQ(shot.pixelColor(corner + QPoint(44, 28)), QColor(Qt::blue));

    // The remove button's circle sits on the item's top-trailing corner.
    QQuickItem *remove = findItem(first, QStringLiteral("removeAttachment"));
    ASSERT_TRUE(remove);
    const QPointF centre = remove->mapToItem(first, QPointF(remove->width() / 2, remove->height() / 2));
    // The point (56, 0) is the item's top right corner, so part of the button reaches outside the
    // item and has to be clickable there too.
    EXPECT_EQ(centre, QPointF(56, 0));
    QSignalSpy removed(window.get(), SIGNAL(removed(QString)));
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, remove->mapToScene(QPointF(remove->width() / 2, remove->height() / 2)).toPoint());
    ASSERT_EQ(removed.size(), 1);
    // The strip reports the id and leaves the removal to its owner; the list itself does not
    // change here.
    EXPECT_EQ(removed[0][0].toString(), red.id);

    // The preview names each file as the attachment does, not as it is stored;
    // one without a name shows the stored one.
    ASSERT_TRUE(QMetaObject::invokeMethod(card, "open"));
    // The preview is a window of its own, so it is found among the application's top level windows
    // and not in the item tree.
    QQuickWindow *preview = nullptr;
    for (QWindow *shown : QGuiApplication::topLevelWindows())
        if (shown->objectName() == QLatin1String("attachmentPreview"))
            preview = qobject_cast<QQuickWindow *>(shown);
    ASSERT_TRUE(preview);
    QQuickItem *caption = findItem(preview->contentItem(), QStringLiteral("previewCaption"));
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->property("text").toString(), QStringLiteral("notes.pdf   2 of 3"));
    // The index counts from 0, so 2 is the third file, which the caption shows as "3 of 3".
    preview->setProperty("index", 2);
    EXPECT_EQ(caption->property("text").toString(), QStringLiteral("nameless.png   3 of 3"));
    preview->close();

    // A new list keeps the items of attachments still in it; a negative count shows no placeholder.
    window->setProperty("files", QVariant::fromValue(QList<FileReference>{notes, nameless, twin}));
    window->setProperty("pending", -1);
    pumpEvents();
    // The same pointers as before: both items moved forward when red left the list, and neither
    // was rebuilt.
    EXPECT_EQ(find(QStringLiteral("stripItem-notes.pdf")), card);
    EXPECT_EQ(find(QStringLiteral("stripItem-") + nameless.id), unnamed);
    EXPECT_TRUE(all(QStringLiteral("stripPlaceholder")).isEmpty());
}

// Plays a whole drag by hand, as the events enter, move and drop, because the zone shows its
// target only between the first and the last of them.
class DropZoneTest : public AttachmentViewsFixture
{
protected:
    // Drags `data` over the zone; `midDrag` runs while it hovers. Whether the drop was taken.
    bool drop(const QMimeData &data, const std::function<void()> &midDrag = {})
    {
        const QPoint at(200, 200);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &move);
        pumpEvents();
        // Runs after the events are pumped and before the drop, the only moment when the hover
        // state can be seen.
        if (midDrag)
            midDrag();
        QDropEvent dropped(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window.get(), &dropped);
        pumpEvents();
        return dropped.isAccepted();
    }
};

TEST_F(DropZoneTest, OnlyFilesAreTakenAndOnlyWhileEnabled)
{
    load("property var dropped: []\nproperty bool taking: true\n"
         "FileDropZone { anchors.fill: parent; isEnabled: root.taking; onFilesDropped: urls => root.dropped = urls }");
    // Reads the scene's list as file names. It keeps its last value when a drop is refused, which
    // the size checks below rely on.
    auto dropped = [&] {
        QStringList names;
        for (const QVariant &url : window->property("dropped").toList())
            names.append(url.toUrl().fileName());
        return names;
    };
    auto targetShown = [&] { return find(QStringLiteral("fileDropZone"))->property("showsTarget").toBool(); };

    // Two local files around a web link: the drop is taken, the link is left out and the files
    // keep their order.
    QMimeData mixed;
    mixed.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.png")), QUrl(QStringLiteral("https://example.com/b.png")),
                   QUrl::fromLocalFile(QStringLiteral("/tmp/c.pdf"))});
    bool shownMidDrag = false;
    EXPECT_TRUE(drop(mixed, [&] { shownMidDrag = targetShown(); }));
    EXPECT_TRUE(shownMidDrag);
    EXPECT_EQ(dropped(), (QStringList{QStringLiteral("a.png"), QStringLiteral("c.pdf")}));
    EXPECT_FALSE(targetShown());

    // With nothing but a web link the drop is refused, and the two names from the drop before are
    // still there.
    QMimeData links;
    links.setUrls({QUrl(QStringLiteral("https://example.com/b.png"))});
    EXPECT_FALSE(drop(links));
    EXPECT_EQ(dropped().size(), 2);

    QMimeData one;
    one.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/d.txt"))});
    window->setProperty("taking", false);
    // Set to true first, so that a false afterwards can only come from the check made during the
    // drag.
    shownMidDrag = true;
    EXPECT_FALSE(drop(one, [&] { shownMidDrag = targetShown(); }));
    EXPECT_FALSE(shownMidDrag);
    EXPECT_EQ(dropped().size(), 2);
    window->setProperty("taking", true);
    EXPECT_TRUE(drop(one));
    // A new drop replaces the list instead of adding to it.
    EXPECT_EQ(dropped(), QStringList{QStringLiteral("d.txt")});
}

// A file or a video the bot sent without a name is called what it is, never by
// the internal id the transcript keeps for it.
TEST_F(DropZoneTest, NamelessFilesAndVideosShowTheirKindNotTheirID)
{
    FileReference file = localImage(QStringLiteral("f-7c1e"), "hello");
    file.kind = FileReference::Kind::file;
    file.mimeType = QStringLiteral("text/plain");
    file.name = std::nullopt;
    // Copied from the file, so the video has no name either; only the id and the type differ.
    FileReference video = file;
    video.id = QStringLiteral("v-93ab");
    video.mimeType = QStringLiteral("video/mp4");
    load("property var files\n"
         "Row { FileAttachmentCard { objectName: \"namelessFile\"; attachment: root.files[0] }\n"
         "  VideoAttachmentCard { objectName: \"namelessVideo\"; attachment: root.files[1] } }",
         {{QStringLiteral("files"), QVariantList{item(file), item(video)}}});
    QQuickItem *fileCard = find(QStringLiteral("namelessFile"));
    QQuickItem *videoCard = find(QStringLiteral("namelessVideo"));
    ASSERT_TRUE(fileCard && videoCard);
    // Accessible.name is an attached property, which a plain property() call does not find; it has
    // to be resolved in the item's own QML context.
    auto spoken = [](QQuickItem *card) {
        return QQmlProperty(card, QStringLiteral("Accessible.name"), qmlContext(card)).read().toString();
    };
    EXPECT_EQ(spoken(fileCard), QStringLiteral("File"));
    EXPECT_EQ(spoken(videoCard), QStringLiteral("Video"));
}

// The drop target and the file card grow with the interface scale: at 1.5 the
// dashed frame sits 18 from the edges with corners of 24, the card spans 270
// to 420 with a 60-point thumbnail, whose own corner radius stays 7.
TEST_F(DropZoneTest, TheFrameAndTheFileCardFollowTheInterfaceScale)
{
    // The second row is the first times 1.5, for instance 12 to 18 and 280 to 420. The thumbnail's
    // corner radius is not in the table because it does not scale.
    const struct
    {
        const char *zoom;
        qreal inset, corner, thumbnail, minWidth, maxWidth;
    } scales[] = {{"actual", 12, 16, 40, 180, 280}, {"huge", 18, 24, 60, 270, 420}};
    FileReference shortName = localImage(QStringLiteral("notes"), "hello");
    shortName.kind = FileReference::Kind::file;
    shortName.mimeType = QStringLiteral("text/plain");
    shortName.name = QStringLiteral("notes.txt");
    FileReference longName = shortName;
    longName.id = QStringLiteral("long");
    longName.name = QStringLiteral("a very long file name that no card could ever hold on one line of text.txt");
    for (const auto &scale : scales) {
        SCOPED_TRACE(scale.zoom);
        // The zoom goes into the stored settings before the scene is loaded, so the items are laid
        // out at that scale.
        host.defaults->set(appearance::zoomKey, QString::fromLatin1(scale.zoom));
        load("property var files\n"
             "Row { spacing: 4; FileAttachmentCard { objectName: \"shortCard\"; attachment: root.files[0] }\n"
             "  FileAttachmentCard { objectName: \"longCard\"; attachment: root.files[1] } }\n"
             "FileDropZone { anchors.fill: parent }",
             {{QStringLiteral("files"), QVariantList{item(shortName), item(longName)}}});
        QQuickItem *shortCard = find(QStringLiteral("shortCard"));
        QQuickItem *longCard = find(QStringLiteral("longCard"));
        ASSERT_TRUE(shortCard && longCard);
        // The short name needs less than the smallest width and the long one more than the
        // largest, so the two cards show both ends of the range.
        EXPECT_NEAR(shortCard->width(), scale.minWidth, 0.01);
        EXPECT_NEAR(longCard->width(), scale.maxWidth, 0.01);
        QQuickItem *thumbnail = findItem(shortCard, QStringLiteral("documentThumbnail"));
        ASSERT_TRUE(thumbnail);
        EXPECT_EQ(thumbnail->size(), QSizeF(scale.thumbnail, scale.thumbnail));
        EXPECT_EQ(thumbnail->property("cornerRadius").toReal(), 7);

        // Mid-drag: the dashed frame is drawn from `inset` in, and its rounded
        // corner leaves the very corner of the frame empty.
        QMimeData file;
        file.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.png"))});
        QImage shot;
        // Whether the drop is taken does not matter here; the drag only serves to get a picture
        // while the target is visible.
        drop(file, [&] {
            // The target fades in over 0.15 s.
            ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("fileDropTarget"))->opacity() == 1; }));
            shot = saveShot(*window, QStringLiteral("drop-frame-") + QString::fromLatin1(scale.zoom));
        });
        // A failed wait inside the callback leaves only the callback, so an empty picture has to
        // stop the test here.
        ASSERT_FALSE(shot.isNull());
        // In points; the shot is in device pixels (QT_SCALE_FACTOR=1.5 runs this at that ratio too;
        // the software renderer's grab does not carry the ratio).
        const qreal ratio = qreal(shot.width()) / window->width();
        const QColor accent = host.theme.accentColor();
        // Takes a position in points and compares the pixel there with the accent colour. Each
        // channel may be off by up to 11, which allows for blending at the edges of a dash.
        auto isStroke = [&](qreal x, qreal y) {
            const QColor c = shot.pixelColor(int(x * ratio), int(y * ratio));
            return std::abs(c.red() - accent.red()) < 12 && std::abs(c.green() - accent.green()) < 12
                && std::abs(c.blue() - accent.blue()) < 12;
        };
        // Only the straight part of the top edge is measured, past the rounded corners: it starts
        // at 12 + 16 = 28 at normal scale and at 18 + 24 = 42 at the large one.
        const qreal from = scale.inset + scale.corner;
        const qreal to = window->width() - scale.inset - scale.corner;
        // Steps by one device pixel and divides the hits by the ratio, so the result is a length
        // in points and can be compared with to - from at any ratio.
        auto strokeOnRow = [&](qreal y) {
            int count = 0;
            for (qreal x = from; x < to; x += 1 / ratio)
                count += isStroke(x, y) ? 1 : 0;
            return count / ratio;
        };
        // The stroke is 2 wide just inside the frame: dashes 10 on, 8 off make
        // a little over half of the top edge, and nothing lies outside it.
        EXPECT_GT(strokeOnRow(scale.inset + 1), (to - from) * 0.4);
        // Dashes of 10 in a period of 18 cover about 0.56 of the edge. A solid line would break
        // this upper bound, a missing one the lower bound above.
        EXPECT_LT(strokeOnRow(scale.inset + 1), (to - from) * 0.7);
        EXPECT_EQ(strokeOnRow(scale.inset - 2), 0);
        EXPECT_EQ(strokeOnRow(scale.inset + 4), 0);
        // At normal scale this point is 15 across and 15 down from the centre of the corner's arc,
        // about 21 away and so outside its radius of 16. A frame with square corners would have
        // colour here.
        EXPECT_FALSE(isStroke(scale.inset + 1, scale.inset + 1));
    }
}

} // namespace
} // namespace nemba
