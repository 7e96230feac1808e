#pragma once

#include "foundation/async/CancellationToken.h"

#include <QImage>
#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace nemba {

// Pictures of PDFs and videos, made by our own small program (nemba-thumbnailer)
// in a child process per request: the child limits its address space and CPU
// time and is killed after `timeLimit`, so a hostile file may crash it but
// never Nemba. A crash, a time-out or no picture is none.
class ThumbnailProgram
{
public:
    enum class Kind { pdf, video };

    static constexpr std::chrono::milliseconds timeLimit{30'000};

    // The program to run: $NEMBA_THUMBNAILER, else the installed one (lib/nemba beside
    // the application's bin folder), else where the build put it.
    [[nodiscard]] static QString programPath();
    // For tests and the benches: another program (empty: back to the default).
    static void setProgramPath(const QString &path);

    // The kind of picture to make for a MIME type; none for other files.
    [[nodiscard]] static std::optional<Kind> kindOf(const QString &mimeType);

    // Main thread. The picture's longer side is at most `maximumPixelSize`.
    static QCoro::Task<std::optional<QImage>> make(Kind kind, QString filePath, int maximumPixelSize,
                                                   CancellationToken token = {},
                                                   std::chrono::milliseconds limit = timeLimit);
};

} // namespace nemba
