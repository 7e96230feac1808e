// A small window that drags one file, for person's tests of dropping files:
//   nemba_drag_source PATH X Y
// It shows at (X, Y), 160 by 100; pressing in it starts a drag of PATH's URL.
// It prints "dropped" or "refused" when the drag ends.
#include <QDrag>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QUrl>

#include <cstdio>

namespace {

class DragSource final : public QRasterWindow
{
public:
    explicit DragSource(QString path)
        : m_path(std::move(path))
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(), size()), QColor(0xE8, 0xF0, 0xFE));
        painter.drawText(QRect(QPoint(), size()), Qt::AlignCenter, QStringLiteral("Drag me:\n") + QUrl::fromLocalFile(m_path).fileName());
    }

    void mousePressEvent(QMouseEvent *) override
    {
        auto *drag = new QDrag(this);
        auto *data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(m_path)});
        drag->setMimeData(data);
        const Qt::DropAction action = drag->exec(Qt::CopyAction);
        std::printf("%s\n", action == Qt::IgnoreAction ? "refused" : "dropped");
        std::fflush(stdout);
    }

private:
    QString m_path;
};

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: nemba_drag_source PATH X Y\n");
        return 2;
    }
    DragSource window(QString::fromLocal8Bit(argv[1]));
    window.setTitle(QStringLiteral("Drag source"));
    window.setGeometry(QString::fromLocal8Bit(argv[2]).toInt(), QString::fromLocal8Bit(argv[3]).toInt(), 160, 100);
    window.show();
    return app.exec();
}
