// A typeset formula's SVG read and drawn as the views draw it: what the
// reader takes itself, and what it leaves to Qt SVG. MathJax writes the SVG,
// but from TeX in a bot's reply.

#include "FuzzInput.h"

#include "FormulaDrawing.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QThread>

using namespace nemba;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt SVG's complaints about broken input are expected here.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    static QGuiApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const FormulaDrawing drawing(fuzz::inputBytes(data, size).toByteArray(), QThread::currentThread());
    QImage image(48, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    drawing.render(&painter, QRectF(1.5, 2.25, 40, 18));
    return 0;
}
