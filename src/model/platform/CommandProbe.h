#pragma once

#include "foundation/time/Clock.h"

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace nemba {

// One short child that only reads something: a login shell asked for a
// variable, "hermes gateway list", a "--version". The child gets exactly
// `environment`, standard input from /dev/null, standard error to the null
// device and a session (so a process group) of its own. Reading stops as
// soon as the child has exited, so a grandchild holding the pipe cannot keep
// the probe waiting; at the time limit the whole group is killed.
struct CommandProbe
{
    // Output beyond this is no answer: nothing a probe asks for is that long.
    static constexpr qsizetype outputLimit = 1024 * 1024;

    QString executable;
    QStringList arguments;
    QMap<QString, QString> environment;
    std::optional<QString> workingDirectory;
    Duration limit = std::chrono::seconds(5);

    // Standard output; none when the child cannot start, exits with a status
    // other than 0, dies by a signal, outlasts the limit or writes too much.
    // Blocks for up to `limit`: never call it on the UI thread.
    [[nodiscard]] std::optional<QByteArray> run() const;
};

} // namespace nemba
