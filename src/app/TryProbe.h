#pragma once

#include <QLocalServer>
#include <QList>
#include <QObject>
#include <QPointer>

namespace nemba {

// For the person's-test harness only: answers "find <objectName>" on a local
// socket with the item's on-screen rectangle, "x y width height", or "none",
// and "property <objectName> <property>" with the value of an object's
// property, windows' items first, then the objects under the added roots
// (the tray item, which has no window), and "helper thumbnailer" or "helper
// agent" with the path of the thumbnail program or the bot helper the app
// would run ("none" when it finds no bot helper). Started only when the harness sets
// NEMBA_TRY_SOCKET.
class TryProbe : public QObject
{
    Q_OBJECT

public:
    static inline const char *socketVariable = "NEMBA_TRY_SOCKET";

    // Null unless the harness asked for a probe.
    [[nodiscard]] static TryProbe *startIfRequested(QObject *parent);

    // Objects outside every window that "property" also searches.
    void addRoots(const QList<QObject *> &roots);

private:
    explicit TryProbe(QObject *parent);
    void answer(QLocalSocket *socket);

    QLocalServer m_server;
    QList<QPointer<QObject>> m_roots;
};

} // namespace nemba
