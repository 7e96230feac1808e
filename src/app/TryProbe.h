#pragma once

#include <QLocalServer>
#include <QObject>

namespace nemba {

// For the person's-test harness only: answers "find <objectName>" on a local
// socket with the item's on-screen rectangle, "x y width height", or "none".
// Started only when the harness sets NEMBA_TRY_SOCKET.
class TryProbe : public QObject
{
    Q_OBJECT

public:
    static inline const char *socketVariable = "NEMBA_TRY_SOCKET";

    // Null unless the harness asked for a probe.
    [[nodiscard]] static TryProbe *startIfRequested(QObject *parent);

private:
    explicit TryProbe(QObject *parent);
    void answer(QLocalSocket *socket);

    QLocalServer m_server;
};

} // namespace nemba
