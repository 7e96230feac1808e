#pragma once

#include <QString>
#include <QStringView>

#include <memory>

namespace nemba {

class UserDefaults;

// Which scene graph draws the windows. Qt Quick draws with OpenGL wherever a
// context can be made, also when the only OpenGL is a software rasteriser
// (virtual machines, remote desktops, a machine without its GPU driver): there
// every frame is rasterised whole on many threads, tens of times the processor
// time of Qt's own software scene graph, which redraws only what changed.
namespace sceneGraph {

enum class Choice { automatic, software, openGL };

// The setting's key; its string value is "software", "opengl" or "automatic".
inline const QString settingKey = QStringLiteral("sceneGraph");
// The environment variable, which wins over the setting, with the same values.
inline constexpr char environmentVariable[] = "NEMBA_SCENE_GRAPH";

// "software", "opengl" (any case); anything else is automatic.
[[nodiscard]] Choice parse(QStringView text);
// What the environment, else the setting, asks for.
[[nodiscard]] Choice asked(const UserDefaults &defaults);
// Whether an OpenGL implementation's GL_RENDERER names a rasteriser that runs
// on the processor (Mesa's llvmpipe, softpipe and swrast, and the like).
[[nodiscard]] bool isSoftwareRenderer(QStringView glRenderer);
// GL_RENDERER of a context made for the purpose and dropped again; empty when
// no context can be made. Needs the application object.
[[nodiscard]] QString probeOpenGLRenderer();

// The argument that makes the program print probeOpenGLRenderer() and quit.
inline constexpr char probeArgument[] = "--print-opengl-renderer";
// Whether the command line asks for the probe alone.
[[nodiscard]] bool isProbeCommand(int argc, char *argv[]);
// Makes an application of its own, prints GL_RENDERER on one line, returns 0.
int runProbeCommand(int argc, char *argv[]);

// The probe run in a child process of this program: loading an OpenGL driver
// (with llvmpipe, LLVM and a thread for each processor) would keep tens of
// megabytes in this process that the software scene graph never uses. Started
// early, it runs beside the start-up; none when the environment already
// decides.
class Probe
{
public:
    // Before the application object, as early as may be: the child's start
    // costs a tenth of a second. `program` is run with probeArgument: this
    // program itself, or a stand-in.
    static std::unique_ptr<Probe> start(const char *program = "/proc/self/exe");
    ~Probe();
    Probe(const Probe &) = delete;
    Probe &operator=(const Probe &) = delete;

    // Waits for the child (a few seconds at most); empty when it gave nothing.
    [[nodiscard]] QString renderer();
    // Ends the child unread, when nothing is to be asked of it.
    void discard();

private:
    Probe(int pid, int output);
    int m_pid;
    int m_output;
};

// Before the first window: the software scene graph where it is asked for,
// or where nothing is asked and OpenGL would run on the processor, as `probe`
// tells (none: Qt's default); a probe not needed is ended. Qt's own variables
// (QT_QUICK_BACKEND, QSG_RHI_BACKEND) are left to Qt. Returns whether the
// windows will draw with the software scene graph.
bool choose(const UserDefaults &defaults, Probe *probe);

} // namespace sceneGraph
} // namespace nemba
