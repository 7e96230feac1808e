/*
 * Finds the "openclaw" executable and runs it, and reads the pieces of OpenClaw's own state folder
 * that this needs. The state folder gives a profile name, the profile gives the order of the
 * service's environment files, and the first readable one may contribute a PATH. That PATH leads
 * the search list from which the executable is picked and which the child process then gets as its
 * own PATH. The list is rebuilt on each call, so an installation made in between is noticed.
 * Failures come back as an empty optional, not as an exception thrown here.
 */
#include "OpenClawCommand.h"

#include "OmpInstallationScanner.h"

#include "platform/CommandProbe.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace nemba {

namespace {

bool isTrimmedEmpty(const QString &text)
{
    return text.trimmed().isEmpty();
}

std::optional<QString> firstOpenClaw(const QStringList &folders)
{
    for (const QString &folder : folders) {
        const QFileInfo candidate(QDir(folder).filePath(QStringLiteral("openclaw")));
        // Both tests are needed: a folder named "openclaw" can carry the execute bit too, and a
        // plain file without it could not be started.
        if (candidate.isFile() && candidate.isExecutable())
            return candidate.filePath();
    }
    return std::nullopt;
}

} // namespace

QString openClawStateDirectory(const QString &home, const QMap<QString, QString> &environment)
{
    const QString configured = environment.value(QStringLiteral("OPENCLAW_STATE_DIR"));
    // A variable holding only spaces counts as unset; otherwise it would be taken as a relative
    // path.
    if (!isTrimmedEmpty(configured))
        return QDir::cleanPath(configured);
    return QDir(home).filePath(QStringLiteral(".openclaw"));
}

std::optional<QString> openClawProfileName(const QString &stateDirectory)
{
    static const QString prefix = QStringLiteral(".openclaw-");
    const QString name = QFileInfo(stateDirectory).fileName();
    if (!name.startsWith(prefix))
        return std::nullopt;
    const QString candidate = name.mid(prefix.size());
    // For example, "/home/u/.openclaw-work" gives "work", while ".openclaw", ".openclaw-" and
    // ".openclaw-Default" all give none and so share the gateway label.
    if (isTrimmedEmpty(candidate) || candidate.toLower() == QLatin1String("default"))
        return std::nullopt;
    return candidate;
}

QStringList openClawServiceEnvironmentFiles(const QString &stateDirectory)
{
    const QDir folder(QDir(stateDirectory).filePath(QStringLiteral("service-env")));
    const std::optional<QString> profile = openClawProfileName(stateDirectory);
    const QString labelFile =
        (profile ? QStringLiteral("ai.openclaw.") + *profile : QStringLiteral("ai.openclaw.gateway")) + QStringLiteral(".env");
    QStringList files{folder.filePath(labelFile)};
    QStringList others;
    // Hidden entries must be asked for, since names starting with a dot are left out otherwise. A
    // folder that does not exist yields an empty list, leaving just the label's file.
    for (const QString &name : folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // The label's file already leads the list, so it is skipped here to keep it from appearing
        // twice.
        if (name != labelFile && QFileInfo(name).suffix() == QLatin1String("env"))
            others.append(name);
    }
    // Plain text order, whatever the locale.
    std::sort(others.begin(), others.end());
    for (const QString &name : std::as_const(others))
        files.append(folder.filePath(name));
    return files;
}

std::optional<QString> environmentFileValue(const QString &name, const QString &text)
{
    const QString assignment = name + QLatin1Char('=');
    for (QString line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        qsizetype start = 0;
        qsizetype end = line.size();
        while (start < end && (line[start] == QLatin1Char(' ') || line[start] == QLatin1Char('\t')))
            ++start;
        while (end > start && (line[end - 1] == QLatin1Char(' ') || line[end - 1] == QLatin1Char('\t')))
            --end;
        line = line.mid(start, end - start);
        // With "export PATH=/a:/b" seven characters go, leaving "PATH=/a:/b" for the comparison
        // below.
        if (line.startsWith(QLatin1String("export ")))
            line = line.mid(7);
        if (!line.startsWith(assignment))
            continue;
        QString value = line.mid(assignment.size());
        if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
            value = value.mid(1, value.size() - 2);
        if (value.size() >= 2 && value.startsWith(QLatin1Char('\'')) && value.endsWith(QLatin1Char('\'')))
            value = value.mid(1, value.size() - 2);
        // A blank assignment does not end the search: with "PATH=" followed by "PATH=/a", the
        // result is "/a". Among non-blank assignments the first one wins.
        if (!isTrimmedEmpty(value))
            return value;
    }
    return std::nullopt;
}

std::optional<QString> readUtf8File(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(file.readAll());
    // The error state is known only once the bytes have been decoded into the string above. One
    // malformed sequence rejects the whole file, so no replacement characters reach a path.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QString LiveOpenClawCommand::stateDirectory() const
{
    return openClawStateDirectory(home, environment);
}

QStringList LiveOpenClawCommand::searchFolders() const
{
    std::optional<QString> serviceText;
    // The first readable file settles it, even when it has no PATH line; later files are then not
    // consulted.
    for (const QString &file : openClawServiceEnvironmentFiles(stateDirectory())) {
        serviceText = readUtf8File(file);
        if (serviceText)
            break;
    }
    QStringList candidates;
    if (serviceText) {
        if (const std::optional<QString> path = environmentFileValue(QStringLiteral("PATH"), *serviceText))
            candidates += path->split(QLatin1Char(':'), Qt::SkipEmptyParts);
    }
    candidates += environment.value(QStringLiteral("PATH")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    candidates += nodeVersionManagerDirectories(home, environment);
    const QDir homeDir(home);
    candidates += {homeDir.filePath(QStringLiteral(".local/bin")), homeDir.filePath(QStringLiteral(".openclaw/bin")),
                   homeDir.filePath(QStringLiteral(".npm-global/bin")), QStringLiteral("/home/linuxbrew/.linuxbrew/bin"),
                   QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin")};
    return existingFoldersOnce(candidates);
}

std::optional<QString> LiveOpenClawCommand::executable() const
{
    return firstOpenClaw(searchFolders());
}

std::optional<QString> LiveOpenClawCommand::run(const QStringList &arguments) const
{
    // One list serves both the lookup and the child's PATH, so programs that openclaw starts by
    // name are searched for in the same folders and order.
    const QStringList folders = searchFolders();
    const std::optional<QString> program = firstOpenClaw(folders);
    if (!program)
        return std::nullopt;
    // Starts from a copy of the given environment; the three inserts replace entries of the same
    // name.
    QMap<QString, QString> childEnvironment = environment;
    childEnvironment.insert(QStringLiteral("OPENCLAW_NONINTERACTIVE"), QStringLiteral("1"));
    childEnvironment.insert(QStringLiteral("NO_COLOR"), QStringLiteral("1"));
    childEnvironment.insert(QStringLiteral("PATH"), folders.join(QLatin1Char(':')));
    const std::optional<QByteArray> output = CommandProbe{*program, arguments, childEnvironment, std::nullopt, limit}.run();
    if (!output)
        return std::nullopt;
    return QString::fromUtf8(*output);
}

} // namespace nemba
