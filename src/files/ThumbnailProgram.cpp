#include "ThumbnailProgram.h"

#include "ImageSource.h"
#include "foundation/async/AsyncResult.h"
#include "foundation/async/DetachedTask.h"
#include "foundation/system/Log.h"
#include "foundation/system/OpenFileLimit.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

namespace nemba {

NEMBA_LOGGING_CATEGORY(lcThumbnails, "files.thumbnails")

namespace {

// A thumbnail is small; a child that writes more is not making one.
constexpr qint64 maximumOutputBytes = 64 * 1024 * 1024;

QString &overriddenPath()
{
    static QString path;
    return path;
}

} // namespace

QString ThumbnailProgram::programPath()
{
    if (!overriddenPath().isEmpty())
        return overriddenPath();
    if (const QString fromEnvironment = qEnvironmentVariable("NEMBA_THUMBNAILER"); !fromEnvironment.isEmpty())
        return fromEnvironment;
    // Installed, in the package's private folder beside the program's own (bin/../lib/nemba).
    if (QCoreApplication::instance()) {
        const QString installed =
            QCoreApplication::applicationDirPath() + QStringLiteral("/../lib/nemba/nemba-thumbnailer");
        if (QFileInfo(installed).isExecutable())
            return QFileInfo(installed).canonicalFilePath();
    }
#ifdef NEMBA_THUMBNAILER_BUILD_PATH
    return QStringLiteral(NEMBA_THUMBNAILER_BUILD_PATH);
#else
    return QStringLiteral("nemba-thumbnailer");
#endif
}

void ThumbnailProgram::setProgramPath(const QString &path)
{
    overriddenPath() = path;
}

std::optional<ThumbnailProgram::Kind> ThumbnailProgram::kindOf(const QString &mimeType)
{
    const QString type = mimeType.toLower();
    if (type == QLatin1String("application/pdf"))
        return Kind::pdf;
    if (type.startsWith(QLatin1String("video/")))
        return Kind::video;
    return std::nullopt;
}

namespace {

// True once `process` emits `signal`; false when `limit` passes first, or (with
// `failures`) when the child reports an error. Our own wait rather than QCoro's
// process awaiters: those are compiled into its library, and a coroutine of
// that build awaited from ours is not safe when the compilers differ.
template<typename Signal>
QCoro::Task<bool> childReaches(QProcess &process, Signal signal, std::chrono::milliseconds limit, bool failures)
{
    AsyncResult<bool> reached;
    QObject connections;
    QObject::connect(&process, signal, &connections, [reached] { reached.resolve(true); });
    if (failures)
        QObject::connect(&process, &QProcess::errorOccurred, &connections, [reached] { reached.resolve(false); });
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &connections, [reached] { reached.resolve(false); });
    timer.start(limit);
    co_return co_await reached;
}

// The child leads a process group of its own (see make), so whatever it
// started goes with it.
void killThumbnailGroup(QProcess &process, qint64 group)
{
    if (group > 0)
        ::kill(static_cast<pid_t>(-group), SIGKILL);
    process.kill();
}

} // namespace

QCoro::Task<std::optional<QImage>> ThumbnailProgram::make(Kind kind, QString filePath, int maximumPixelSize,
                                                          CancellationToken token, std::chrono::milliseconds limit)
{
    if (token.isCancelled() || maximumPixelSize <= 0)
        co_return std::nullopt;
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Its own group, so a kill reaches what it starts too. Runs in the child
    // between fork and exec: async-signal-safe calls only.
    process.setChildProcessModifier([] {
        ::setpgid(0, 0);
        restoreOpenFileLimitInChild();
    });
    qint64 group = 0;
    const auto registration = token.onCancel([&process, &group] { killThumbnailGroup(process, group); });
    const QStringList arguments{kind == Kind::pdf ? QStringLiteral("pdf") : QStringLiteral("video"), filePath,
                                QString::number(maximumPixelSize)};
    // Named, not temporaries of the co_await: GCC 12 destroys such temporaries twice.
    const QString program = programPath();
    process.start(program, arguments, QIODevice::ReadOnly);
    bool started = process.state() == QProcess::Running;
    if (process.state() == QProcess::Starting) {
        QCoro::Task<bool> starting = childReaches(process, &QProcess::started, limit, true);
        started = co_await std::move(starting);
    }
    if (!started) {
        logWarning(QStringLiteral("The thumbnail program did not start: %1").arg(process.errorString()), lcThumbnails());
        co_return std::nullopt;
    }
    group = process.processId();
    // Whatever the child left behind goes when the picture is made or given up.
    const auto leftovers = qScopeGuard([&group] {
        if (group > 0)
            ::kill(static_cast<pid_t>(-group), SIGKILL);
    });
    QByteArray output;
    // Read as it comes, so a child that writes a lot never blocks on a full pipe.
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [&process, &output, &group] {
        output += process.readAllStandardOutput();
        if (output.size() > maximumOutputBytes)
            killThumbnailGroup(process, group);
    });
    // A quick child (or one on a busy machine) may have ended before the wait
    // begins. Only a child still running has run out of time.
    bool finished = process.state() == QProcess::NotRunning;
    if (!finished) {
        QCoro::Task<bool> finishing = childReaches(process, &QProcess::finished, limit, false);
        finished = co_await std::move(finishing) || process.state() == QProcess::NotRunning;
    }
    if (!finished) {
        logWarning(QStringLiteral("The thumbnail program ran out of time"), lcThumbnails());
        killThumbnailGroup(process, group);
        process.waitForFinished(1000);
        co_return std::nullopt;
    }
    output += process.readAllStandardOutput();
    if (token.isCancelled())
        co_return std::nullopt;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || output.size() > maximumOutputBytes) {
        logWarning(QStringLiteral("The thumbnail program gave no picture (%1 %2, %3 bytes)")
                       .arg(process.exitStatus() == QProcess::NormalExit ? QStringLiteral("exit") : QStringLiteral("crash"))
                       .arg(process.exitCode())
                       .arg(output.size()),
                   lcThumbnails());
        co_return std::nullopt;
    }
    auto decode = [output = std::move(output)]() -> std::optional<QImage> {
        const std::unique_ptr<ImageSource> source = ImageSource::fromData(output);
        if (!source)
            return std::nullopt;
        QImage image = source->reader().read();
        if (image.isNull())
            return std::nullopt;
        return image;
    };
    co_return co_await runDetached<std::optional<QImage>>(std::move(decode));
}

} // namespace nemba
