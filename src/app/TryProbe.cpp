/*
 * Answers a line-based text protocol on a local socket, through which a test harness finds, reads
 * and drives the user interface. Commands look through the application's top-level windows, and
 * property reads go on to the added root objects. A whole line received gets one reply, "none"
 * when the command is unknown or the name matches nothing. Work is done inside the socket's signal
 * handler, so a reply describes the interface as it stands at that moment.
 */
#include "TryProbe.h"

#include "AppLog.h"
#include "HarnessController.h"
#include "ThumbnailProgram.h"

#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLocalSocket>
#include <QMetaProperty>
#include <QQuickItem>
#include <QQuickWindow>

namespace nemba {

namespace {

// Collects parents before their children, in tree order. A hidden item ends its branch, since
// nothing below it can show.
void collectVisible(QQuickItem *item, const QString &name, QList<QQuickItem *> &found)
{
    if (!item->isVisible())
        return;
    if (item->objectName() == name)
        found.append(item);
    for (QQuickItem *child : item->childItems())
        collectVisible(child, name, found);
}

// Whether the item's middle shows: inside its window and inside every
// clipping item above it (a list's rows scrolled out of view are not).
bool middleShows(QQuickItem *item)
{
    // Compared in scene coordinates: a list that clips at y 0 to 300 hides a row whose middle lies
    // at 310, even if the row's top at 290 still shows. Being covered by another item is not
    // considered.
    const QPointF middle = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    for (QQuickItem *above = item->parentItem(); above; above = above->parentItem()) {
        if (above->clip() && !above->mapRectToScene(above->boundingRect()).contains(middle))
            return false;
    }
    // The scene's origin is the window's top left corner, so the window's area starts at 0, 0. An
    // item without a window passes.
    const QQuickWindow *window = item->window();
    return !window || QRectF(0, 0, window->width(), window->height()).contains(middle);
}

// The first visible item of that name whose middle shows; else the first visible one.
QQuickItem *findVisible(QQuickItem *item, const QString &name)
{
    QList<QQuickItem *> found;
    collectVisible(item, name, found);
    for (QQuickItem *candidate : std::as_const(found)) {
        if (middleShows(candidate))
            return candidate;
    }
    // Gives null when nothing was collected.
    return found.value(0);
}

// Under `object`, through QObject children and into what a Loader loaded.
QObject *findObject(QObject *object, const QString &name)
{
    if (!object)
        return nullptr;
    if (object->objectName() == name)
        return object;
    // Follows any object-valued `item` property, as a loaded item need not be among the QObject
    // children. Objects without such a property yield null and are skipped.
    if (auto *loaded = object->property("item").value<QObject *>()) {
        if (QObject *found = findObject(loaded, name))
            return found;
    }
    for (QObject *child : object->children()) {
        if (QObject *found = findObject(child, name))
            return found;
    }
    return nullptr;
}

// "icon.source" reads `source` of the grouped value `icon`.
QString readProperty(const QObject *object, const QString &path)
{
    // "icon.source" splits into "icon" and "source"; a path without a dot leaves `rest` empty and
    // reads the property itself.
    const QString head = path.section(QLatin1Char('.'), 0, 0);
    const QString rest = path.section(QLatin1Char('.'), 1);
    QVariant value = object->property(head.toUtf8().constData());
    if (!value.isValid())
        return QStringLiteral("none");
    if (!rest.isEmpty()) {
        // An object value is followed recursively, so longer paths work through objects. A value
        // type is read one level deep, with the whole rest taken as the property's name.
        if (auto *inner = value.value<QObject *>())
            return readProperty(inner, rest);
        const QMetaObject *meta = value.metaType().metaObject();
        const int index = meta ? meta->indexOfProperty(rest.toUtf8().constData()) : -1;
        if (index < 0)
            return QStringLiteral("none");
        value = meta->property(index).readOnGadget(value.constData());
    }
    // A plain string converts to a list as well, so it is excluded here. A list of "a" and "b"
    // reads as "a | b".
    if (value.canConvert<QStringList>() && value.typeId() != QMetaType::QString)
        return value.toStringList().join(QStringLiteral(" | "));
    return value.toString();
}

} // namespace

void TryProbe::addRoots(const QList<QObject *> &roots)
{
    for (QObject *root : roots)
        m_roots.append(root);
}

TryProbe *TryProbe::startIfRequested(QObject *parent)
{
    const QString path = qEnvironmentVariable(socketVariable);
    if (path.isEmpty())
        return nullptr;
    auto *probe = new TryProbe(parent);
    // A socket file left behind by an earlier run would make listening fail.
    QLocalServer::removeServer(path);
    if (!probe->m_server.listen(path))
        logWarning(QStringLiteral("The test probe could not listen"), lcApp());
    return probe;
}

TryProbe::TryProbe(QObject *parent)
    : QObject(parent)
{
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, so the queue is emptied each time.
        while (QLocalSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { answer(socket); });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

void TryProbe::answer(QLocalSocket *socket)
{
    // Data may arrive as half a line or as several lines. Each complete line is answered, and an
    // unfinished one stays buffered until the next signal.
    while (socket->canReadLine()) {
        const QString line = QString::fromUtf8(socket->readLine()).trimmed();
        QString reply = QStringLiteral("none");
        if (line.startsWith(QLatin1String("find "))) {
            const QString name = line.mid(5);
            for (QWindow *window : QGuiApplication::topLevelWindows()) {
                auto *quick = qobject_cast<QQuickWindow *>(window);
                if (!quick || !quick->isVisible())
                    continue;
                // A window's own object name stands for its whole content area and is matched
                // before any item inside it.
                QQuickItem *item = quick->objectName() == name ? quick->contentItem()
                                                                : findVisible(quick->contentItem(), name);
                if (!item)
                    continue;
                // The corner is in screen coordinates, while width and height are the item's own,
                // without any scaling. An item at 100.4, 50.6 sized 80 by 20 answers "100 51 80
                // 20" followed by the window's ID.
                const QPointF topLeft = item->mapToGlobal(QPointF(0, 0));
                reply = QStringLiteral("%1 %2 %3 %4 %5")
                            .arg(qRound(topLeft.x()))
                            .arg(qRound(topLeft.y()))
                            .arg(qRound(item->width()))
                            .arg(qRound(item->height()))
                            .arg(quick->winId());
                break;
            }
        } else if (line.startsWith(QLatin1String("property "))) {
            // "property NAME PROPERTY": the property's value as text, on one line.
            const QString rest = line.mid(9);
            // The name ends at the first space, so an object name containing a space cannot be
            // asked for.
            const QString name = rest.section(QLatin1Char(' '), 0, 0);
            const QString path = rest.section(QLatin1Char(' '), 1);
            QObject *found = nullptr;
            for (QWindow *window : QGuiApplication::topLevelWindows()) {
                auto *quick = qobject_cast<QQuickWindow *>(window);
                if (quick && quick->isVisible() && (found = findVisible(quick->contentItem(), name)))
                    break;
            }
            // A root destroyed since it was added has become null here, which `findObject`
            // accepts.
            for (const QPointer<QObject> &root : std::as_const(m_roots)) {
                if (found)
                    break;
                found = findObject(root, name);
            }
            if (found)
                reply = readProperty(found, path).replace(QLatin1Char('\n'), QLatin1Char(' '));
        } else if (line.startsWith(QLatin1String("type "))) {
            // "type NAME TEXT": the text committed into the item, as an input method does.
            const QString rest = line.mid(5);
            const QString name = rest.section(QLatin1Char(' '), 0, 0);
            const QString text = rest.section(QLatin1Char(' '), 1);
            for (QWindow *window : QGuiApplication::topLevelWindows()) {
                auto *quick = qobject_cast<QQuickWindow *>(window);
                QQuickItem *item = quick && quick->isVisible() ? findVisible(quick->contentItem(), name) : nullptr;
                if (!item)
                    continue;
                quick->requestActivate();
                // Focus is given first, so that the text goes into an item that is ready for
                // input.
                item->forceActiveFocus();
                QInputMethodEvent commit;
                commit.setCommitString(text);
                // Delivered before the call returns, which is why the event can live on the stack
                // and the reply comes after the item has handled it.
                QCoreApplication::sendEvent(item, &commit);
                reply = QStringLiteral("typed");
                break;
            }
        } else if (line.startsWith(QLatin1String("close "))) {
            // What a window manager's close button does; the harness runs without one.
            for (QWindow *window : QGuiApplication::topLevelWindows()) {
                if (window->isVisible() && window->objectName() == line.mid(6)) {
                    window->close();
                    reply = QStringLiteral("closed");
                    break;
                }
            }
        } else if (line == QLatin1String("helper thumbnailer")) {
            // Where the helper programs are found: an installed copy looks in its own layout.
            reply = ThumbnailProgram::programPath();
        } else if (line == QLatin1String("helper agent")) {
            reply = HarnessController::executableURL().value_or(QStringLiteral("none"));
        } else if (line == QLatin1String("windows")) {
            QStringList names;
            for (QWindow *window : QGuiApplication::topLevelWindows()) {
                if (window->isVisible())
                    names.append(window->objectName() + QLatin1Char(':') + QString::number(window->winId()));
            }
            // Gives "name:ID" pairs separated by spaces, and an empty line when no window is
            // visible.
            reply = names.join(QLatin1Char(' '));
        }
        socket->write(reply.toUtf8() + '\n');
        socket->flush();
    }
}

} // namespace nemba
