// nemba-thumbnailer pdf|video FILE SIDE: a picture of FILE whose longer side
// is at most SIDE pixels, as PNG on standard output. Exit status 0 with a
// picture, 1 without one. Nemba runs it as a child with a time limit; it
// limits its own address space and CPU time before it touches the file.
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>

#include <libffmpegthumbnailer/videothumbnailer.h>
#include <poppler/qt6/poppler-qt6.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

#if !defined(NEMBA_SANITIZED)
constexpr rlim_t addressSpaceLimit = rlim_t(1) << 31;   // 2 GiB
#endif
constexpr rlim_t cpuSeconds = 10;

void limitSelf()
{
    // The sanitisers reserve far more address space than any limit allows.
#if !defined(NEMBA_SANITIZED)
    const rlimit space{addressSpaceLimit, addressSpaceLimit};
    setrlimit(RLIMIT_AS, &space);
#endif
    const rlimit cpu{cpuSeconds, cpuSeconds};
    setrlimit(RLIMIT_CPU, &cpu);
    const rlimit core{0, 0};
    setrlimit(RLIMIT_CORE, &core);
}

QImage pdfPage(const QString &path, int side)
{
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document || document->isLocked() || document->numPages() < 1)
        return {};
    const std::unique_ptr<Poppler::Page> page = document->page(0);
    if (!page)
        return {};
    const QSizeF points = page->pageSizeF();
    if (points.isEmpty())
        return {};
    const double dpi = 72.0 * side / std::max(points.width(), points.height());
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    return page->renderToImage(dpi, dpi);
}

QImage videoFrame(const QString &path, int side)
{
    try {
        ffmpegthumbnailer::VideoThumbnailer thumbnailer(side, false, true, 8, false);
        thumbnailer.setSeekPercentage(10);
        std::vector<uint8_t> png;
        thumbnailer.generateThumbnail(path.toStdString(), ThumbnailerImageType::Png, png);
        return QImage::fromData(png.data(), int(png.size()), "PNG");
    } catch (...) {
        return {};
    }
}

} // namespace

int main(int argc, char *argv[])
{
    limitSelf();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    if (argc != 4)
        return 2;
    const QString kind = QString::fromLocal8Bit(argv[1]);
    const QString path = QString::fromLocal8Bit(argv[2]);
    const int side = std::clamp(std::atoi(argv[3]), 16, 4096);
    QImage image = kind == QLatin1String("pdf") ? pdfPage(path, side)
                 : kind == QLatin1String("video") ? videoFrame(path, side)
                                                  : QImage();
    if (image.isNull())
        return 1;
    if (std::max(image.width(), image.height()) > side)
        image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return 1;
    return std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) == size_t(bytes.size()) ? 0 : 1;
}
