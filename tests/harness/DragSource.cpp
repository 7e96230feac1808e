// A small window that drags files, for person's tests of dropping files:
//   nemba_drag_source PATH... X Y
// It shows at (X, Y), 160 by 100; pressing in it starts a drag of the PATHs' URLs.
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
    explicit DragSource(QStringList paths)
        : m_paths(std::move(paths))
    {
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(), size()), QColor(0xE8, 0xF0, 0xFE));
        painter.drawText(QRect(QPoint(), size()), Qt::AlignCenter, QStringLiteral("Drag me:\n") + QUrl::fromLocalFile(m_paths.first()).fileName()
                             + (m_paths.size() > 1 ? QStringLiteral(" +%1").arg(m_paths.size() - 1) : QString()));
    }

    void mousePressEvent(QMouseEvent *) override
    {
        auto *drag = new QDrag(this);
        auto *data = new QMimeData;
        QList<QUrl> urls;
        for (const QString &path : m_paths)
            urls.append(QUrl::fromLocalFile(path));
        data->setUrls(urls);
        drag->setMimeData(data);
        const Qt::DropAction action = drag->exec(Qt::CopyAction);
        std::printf("%s\n", action == Qt::IgnoreAction ? "refused" : "dropped");
        std::fflush(stdout);
    }

private:
    QStringList m_paths;
};

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: nemba_drag_source PATH... X Y\n");
        return 2;
    }
    QStringList paths;
    for (int i = 1; i < argc - 2; ++i)
        paths.append(QString::fromLocal8Bit(argv[i]));
    DragSource window(paths);
    window.setTitle(QStringLiteral("Drag source"));
    window.setGeometry(QString::fromLocal8Bit(argv[argc - 2]).toInt(), QString::fromLocal8Bit(argv[argc - 1]).toInt(), 160, 100);
    window.show();
    return app.exec();
}
