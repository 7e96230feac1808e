// The attachment views' costs, software-rendered offscreen:
//   BM_DecodePhotoForTile: a 4000 × 3000 JPEG decoded for a 768-pixel tile, as
//     the tile's pool task does it (ms per decode, off the UI thread).
//   BM_ScrollImageChat: 200 messages of one photo each (1600 × 1200) in a list,
//     scrolled end to end 120 pixels a frame: frames over 16 ms, the worst
//     frame, how many tiles decoded, and how many of those decodes ran on the
//     UI thread (none expected: the tiles decode on the thread pool).
//   BM_SwipeFiftyImageDeck: one message of 50 photos (800 × 600) as a deck,
//     swiped front to back by drags of 13 steps each: frames over 16 ms, the
//     worst frame and the p99 frame.
#include "AttachmentEnvironment.h"
#include "FileRepository.h"
#include "ImageDeckState.h"
#include "QuickBenchScene.h"
#include "TileDecoding.h"
#include "foundation/time/Clock.h"

#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtQml/qqmlextensionplugin.h>

#include <benchmark/benchmark.h>

Q_IMPORT_QML_PLUGIN(Nemba_UiPlugin)
Q_IMPORT_QML_PLUGIN(Nemba_FilesPlugin)

namespace nemba {
namespace {

// A photo-like picture: gradients and noise, which JPEG cannot make trivial.
QImage photo(int width, int height, int seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    quint32 state = 2166136261u ^ quint32(seed);
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int noise = int(state >> 28);
            line[x] = qRgb((x * 255 / width + noise + seed * 40) & 255, (y * 255 / height + noise) & 255,
                           ((x + y) * 128 / (width + height) + noise) & 255);
        }
    }
    return image;
}

// A scene with the attachment views' environment provided for as long as it lives.
struct AttachmentScene
{
    AttachmentScene() { AttachmentEnvironment::provide(&environment); }
    ~AttachmentScene() { AttachmentEnvironment::provide(nullptr); }
    AttachmentScene(const AttachmentScene &) = delete;
    AttachmentScene &operator=(const AttachmentScene &) = delete;

    bench::QuickBenchScene scene;
    AttachmentEnvironment environment{FileRepository::shared(), *scene.defaults, Clock::system()};
};

// `count` photos saved as JPEG in the media folder, as transcript items.
QVariantList savedPhotoItems(const QString &prefix, int count, QSize size)
{
    QVariantList items;
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("bench-%1-%2.jpg").arg(prefix).arg(i);
        photo(size.width(), size.height(), i % 7).save(FileRepository::mediaFolder() + QLatin1Char('/') + name, "JPEG", 85);
        items.append(AttachmentEnvironment::itemOf(FileReference{QStringLiteral("%1-%2").arg(prefix).arg(i),
                                                                 FileReference::Kind::image, QStringLiteral("image/jpeg"),
                                                                 name, FileSource::local(name), std::nullopt}));
    }
    return items;
}

void BM_DecodePhotoForTile(benchmark::State &state)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("photo.jpg"));
    if (!photo(4000, 3000, 1).save(path, "JPEG", 90)) {
        state.SkipWithError("The photo could not be written");
        return;
    }
    std::vector<double> times;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        const std::optional<DecodedPicture> decoded = decodeTilePicture(path, false, 768);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!decoded || std::max(decoded->image.width(), decoded->image.height()) > 768) {
            state.SkipWithError("The photo was not decoded to the tile's limit");
            return;
        }
        benchmark::DoNotOptimize(decoded->image.constBits());
    }
    state.counters["decode_ms_median"] = bench::percentile(times, 0.5);
    state.counters["decode_ms_worst"] = bench::percentile(times, 1);
}
BENCHMARK(BM_DecodePhotoForTile)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ScrollImageChat(benchmark::State &state)
{
    QStandardPaths::setTestModeEnabled(true);
    constexpr int messages = 200;
    const QVariantList items = savedPhotoItems(QStringLiteral("photo"), messages, QSize(1600, 1200));
    for (auto _ : state) {
        AttachmentScene attachments;
        bench::QuickBenchScene &scene = attachments.scene;
        if (!scene.load("import QtQuick\nimport Nemba.Files\nWindow { id: root; width: 900; height: 700; visible: true\n"
                        "property var images\n"
                        "ListView { objectName: \"list\"; anchors.fill: parent; model: root.images.length; spacing: 12\n"
                        "  delegate: ImageGroup { required property int index; width: 500;"
                        " attachments: [root.images[index]]; availableWidth: 500 } } }",
                        {{QStringLiteral("images"), items}})) {
            state.SkipWithError("The chat did not load");
            return;
        }
        QQuickItem *list = scene.item(QStringLiteral("list"));
        for (int i = 0; i < 20; ++i)
            scene.frame();
        const TileDecodeCounts before = tileDecodeCounts();
        std::vector<double> frames;
        const double end = list->property("contentHeight").toDouble() - list->height();
        for (double y = 0; y <= end + 120; y += 120) {
            list->setProperty("contentY", std::min(y, end));
            frames.push_back(scene.frame());
            // The ends of the list are laid out as they come: keep reading the height.
            (void)list->property("contentHeight");
        }
        // The last tiles' decodes land in the frames after the scroll.
        for (int i = 0; i < 20; ++i)
            scene.frame();
        const TileDecodeCounts after = tileDecodeCounts();
        state.counters["decodes"] = after.total - before.total;
        state.counters["decodes_on_ui_thread"] = after.onMainThread - before.onMainThread;
        if (after.total == before.total)
            state.SkipWithError("No tile decoded while the chat scrolled");
        state.counters["frames"] = double(frames.size());
        state.counters["frames_over_16ms"] = bench::countOver(frames, 16);
        state.counters["frame_ms_worst"] = bench::percentile(frames, 1);
        state.counters["frame_ms_p99"] = bench::percentile(frames, 0.99);
    }
}
BENCHMARK(BM_ScrollImageChat)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SwipeFiftyImageDeck(benchmark::State &state)
{
    QStandardPaths::setTestModeEnabled(true);
    constexpr int images = 50;
    const QVariantList items = savedPhotoItems(QStringLiteral("deck"), images, QSize(800, 600));
    for (auto _ : state) {
        AttachmentScene attachments;
        bench::QuickBenchScene &scene = attachments.scene;
        if (!scene.load("import QtQuick\nimport Nemba.Files\nWindow { id: root; width: 900; height: 700; visible: true\n"
                        "property var images\n"
                        "ImageCardStack { objectName: \"stack\"; x: 20; y: 20; attachments: root.images; availableWidth: 500 } }",
                        {{QStringLiteral("images"), items}})) {
            state.SkipWithError("The deck did not load");
            return;
        }
        auto *deck = qvariant_cast<ImageDeckState *>(scene.item(QStringLiteral("stack"))->property("deck"));
        if (!deck) {
            state.SkipWithError("No deck state");
            return;
        }
        for (int i = 0; i < 20; ++i)
            scene.frame();
        std::vector<double> frames;
        for (int swipe = 0; swipe < images - 1; ++swipe) {
            for (int dx = 10; dx <= 130; dx += 10) {
                deck->dragMoved(QPointF(-dx, 0));
                frames.push_back(scene.frame());
            }
            (void)deck->dragEnded(QPointF(-130, 0));
            deck->dragStopped();
            for (int i = 0; i < 3; ++i)
                frames.push_back(scene.frame());
        }
        if (deck->clampedFront() != images - 1)
            state.SkipWithError("The deck did not reach its last card");
        state.counters["frames"] = double(frames.size());
        state.counters["frames_over_16ms"] = bench::countOver(frames, 16);
        state.counters["frame_ms_worst"] = bench::percentile(frames, 1);
        state.counters["frame_ms_p99"] = bench::percentile(frames, 0.99);
    }
}
BENCHMARK(BM_SwipeFiftyImageDeck)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
} // namespace nemba

int main(int argc, char **argv)
{
    return nemba::bench::runQuickBenchmarks(argc, argv);
}
