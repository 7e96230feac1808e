/*
 * Picks the scene graph for Qt Quick before the first window exists, asking a child process for
 * the OpenGL renderer's name when neither the environment nor the setting decides. Probe::start()
 * runs the program again with probeArgument, and the child goes through runProbeCommand() and
 * prints one line into a pipe. Later choose() reads that line through Probe::renderer(), matches
 * it against known processor rasterisers and sets the graphics API. The Probe owns the child and
 * the read end of the pipe until discard() gives up both.
 */
#include "SceneGraphChoice.h"

#include "UiLog.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QElapsedTimer>
#include <QSGRendererInterface>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace nemba::sceneGraph {

Choice parse(QStringView text)
{
    const QStringView trimmed = text.trimmed();
    if (trimmed.compare(QLatin1String("software"), Qt::CaseInsensitive) == 0)
        return Choice::software;
    if (trimmed.compare(QLatin1String("opengl"), Qt::CaseInsensitive) == 0)
        return Choice::openGL;
    // Empty, misspelt and "automatic" text all end here, so a bad value counts as no choice.
    return Choice::automatic;
}

Choice asked(const UserDefaults &defaults)
{
    const QString fromEnvironment = qEnvironmentVariable(environmentVariable);
    // An environment value that reads as automatic leaves the decision to the setting.
    if (const Choice choice = parse(fromEnvironment); choice != Choice::automatic)
        return choice;
    return parse(defaults.string(settingKey).value_or(QString()));
}

bool isSoftwareRenderer(QStringView glRenderer)
{
    // Mesa names its rasterisers "llvmpipe (LLVM 15.0.6, 256 bits)",
    // "softpipe", "Software Rasterizer" (swrast) and "SWR"; Microsoft's
    // "GDI Generic", the D3D12 layer's WARP device and Google's SwiftShader
    // run on the processor too.
    static const char *const names[] = {"llvmpipe", "softpipe", "software rasterizer", "swrast",
                                        "gdi generic", "microsoft basic render", "swiftshader"};
    // Matching anywhere in the name lets version details follow: "llvmpipe (LLVM 15.0.6, 256
    // bits)" is caught by "llvmpipe".
    for (const char *name : names) {
        if (glRenderer.contains(QLatin1String(name), Qt::CaseInsensitive))
            return true;
    }
    // Three letters could turn up inside another name, so "SWR" counts only as the whole text or
    // as a first word followed by a space.
    return glRenderer.trimmed().compare(QLatin1String("SWR"), Qt::CaseInsensitive) == 0
        || glRenderer.startsWith(QLatin1String("SWR "), Qt::CaseInsensitive);
}

QString probeOpenGLRenderer()
{
    // A context needs a surface to be made current; an offscreen one does it without showing a
    // window.
    QOffscreenSurface surface;
    surface.setFormat(QSurfaceFormat::defaultFormat());
    surface.create();
    if (!surface.isValid())
        return {};
    QOpenGLContext context;
    context.setFormat(QSurfaceFormat::defaultFormat());
    if (!context.create() || !context.makeCurrent(&surface))
        return {};
    // The text belongs to the OpenGL implementation, so it is copied into a QString while the
    // context is still current.
    const auto *renderer = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
    QString name = renderer ? QString::fromLatin1(renderer) : QString();
    context.doneCurrent();
    return name;
}

bool isProbeCommand(int argc, char *argv[])
{
    return argc == 2 && qstrcmp(argv[1], probeArgument) == 0;
}

int runProbeCommand(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    // With no renderer the line is empty but still ended, so the parent gets its answer at once
    // instead of waiting for the time limit.
    std::fputs(probeOpenGLRenderer().toLatin1().constData(), stdout);
    std::fputc('\n', stdout);
    // Into a pipe stdout is fully buffered; flushing here hands the line over before the
    // application object is torn down.
    std::fflush(stdout);
    return 0;
}

namespace {

bool decidedByEnvironment()
{
    // The stored setting is not consulted here; when it decides, choose() discards the child that
    // was started.
    return parse(qEnvironmentVariable(environmentVariable)) != Choice::automatic
        || qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND");
}

} // namespace

Probe::Probe(int pid, int output)
    : m_pid(pid)
    , m_output(output)
{
}

std::unique_ptr<Probe> Probe::start(const char *program)
{
    if (decidedByEnvironment())
        return nullptr;
    int pipe[2];
    // Both ends close on exec, and the copy that dup2 makes as the child's stdout does not. With
    // the parent's write end closed after the spawn, the child's exit reads as end of file.
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string name(program);
    // The argument array takes pointers to mutable characters, hence the copies of both strings.
    char argument[sizeof(probeArgument)];
    std::memcpy(argument, probeArgument, sizeof(probeArgument));
    char *arguments[] = {name.data(), argument, nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, name.c_str(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (spawned != 0) {
        ::close(pipe[0]);
        return nullptr;
    }
    return std::unique_ptr<Probe>(new Probe(pid, pipe[0]));
}

Probe::~Probe()
{
    discard();
}

// May be called repeatedly: the descriptor becomes -1 and the pid 0 as they are given up, so a
// second call, such as the destructor's, does nothing. The wait after the kill leaves no zombie.
void Probe::discard()
{
    if (m_output >= 0)
        ::close(std::exchange(m_output, -1));
    // Collected only here, so its id is still its own.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(std::exchange(m_pid, 0), nullptr, 0);
    }
}

// Answers once: it ends with discard(), so a later call finds no descriptor and returns an empty
// string.
QString Probe::renderer()
{
    // A driver that hangs gets a few seconds; Qt's default then stands.
    QByteArray output;
    QElapsedTimer waited;
    waited.start();
    while (m_output >= 0) {
        // The limit covers the whole exchange, not each wait: after 1200 ms the next poll gets
        // 3800.
        const qint64 left = 5000 - waited.elapsed();
        pollfd ready{m_output, POLLIN, 0};
        if (left <= 0 || ::poll(&ready, 1, int(left)) <= 0)
            break;
        char buffer[256];
        const ssize_t read = ::read(m_output, buffer, sizeof(buffer));
        if (read <= 0)
            break;
        output.append(buffer, qsizetype(read));
        if (output.contains('\n'))
            break;
    }
    // Done with it, or given up on.
    discard();
    // Only a finished line counts; a child that died halfway through one gave no answer.
    const qsizetype end = output.indexOf('\n');
    return end < 0 ? QString() : QString::fromLatin1(output.left(end)).trimmed();
}

bool choose(const UserDefaults &defaults, Probe *probe)
{
    // Reads what Qt would use without setting anything.
    const auto qtDefault = [] { return QQuickWindow::graphicsApi() == QSGRendererInterface::Software; };
    const Choice choice = asked(defaults);
    if (choice == Choice::automatic) {
        if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND") || !probe)
            return qtDefault();
        const QString renderer = probe->renderer();
        const bool software = isSoftwareRenderer(renderer);
        logInfo(QStringLiteral("OpenGL renderer \"%1\": drawing with %2")
                    .arg(renderer, software ? QStringLiteral("the software scene graph") : QStringLiteral("Qt's default")),
                lcUi());
        // Without OpenGL at all Qt finds its own way.
        if (!software)
            return qtDefault();
    } else if (probe) {
        // Not to run, or hang with its driver loaded, for the whole run.
        probe->discard();
    }
    // Automatic gets this far only when the renderer runs on the processor, so it counts as
    // software here just as an explicit request does.
    const bool software = choice != Choice::openGL;
    QQuickWindow::setGraphicsApi(software ? QSGRendererInterface::Software : QSGRendererInterface::OpenGL);
    return software;
}

} // namespace nemba::sceneGraph
