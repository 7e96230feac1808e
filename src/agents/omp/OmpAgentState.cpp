/*
 * Keeps one omp agent's folder on disk, with the JSON index of its sessions. No index is held
 * here: reconcileIndex starts from the caller's copy, or from what loadIndex reads out of
 * index.json, and adds the session files it finds. saveIndex goes the other way and queues the
 * serialized index on a writer shared by all instances, which is why loadIndex flushes that queue
 * before it reads. An index file that cannot be opened or parsed is renamed aside, and the entries
 * then come from the session files alone, without their titles.
 */
#include "OmpAgentState.h"

#include "foundation/system/Log.h"
#include "foundation/text/Text.h"
#include "foundation/time/InternetDate.h"
#include "services/SerialFileWriter.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace nemba {

NEMBA_LOGGING_CATEGORY(lcOmpState, "omp")

namespace {

const QLatin1StringView pathKey("path");
const QLatin1StringView titleKey("title");
const QLatin1StringView updatedAtKey("updatedAt");

// One queue for every agent's index, so a back end built after another one
// reads what the first one last wrote.
SerialFileWriter &indexWriter()
{
    // Built on first use, which C++ guarantees to happen once even with several threads calling.
    static SerialFileWriter writer;
    return writer;
}

// The number of a kept-aside copy: ".corrupt" is 1, ".corrupt.<n>" is n; 0 otherwise.
int corruptCopyNumber(const QString &fileName, const QString &baseName)
{
    const QString prefix = baseName + QStringLiteral(".corrupt");
    if (fileName == prefix)
        return 1;
    if (!fileName.startsWith(prefix + QLatin1Char('.')))
        return 0;
    bool ok = false;
    const int number = fileName.mid(prefix.size() + 1).toInt(&ok);
    // ".corrupt.5" gives 5. ".corrupt.1", ".corrupt.x" and a number too large for an int give 0,
    // as copy 1 is the one with the bare suffix.
    return ok && number > 1 ? number : 0;
}

} // namespace

QJsonObject OmpSessionRecord::toJson() const
{
    return {{pathKey, path}, {titleKey, title}, {updatedAtKey, formatInternetDateTime(updatedAt)}};
}

// One missing or mistyped field, or an unreadable date, rejects the whole record. Empty strings
// pass: an empty title is normal, and an empty path is dropped later by loadIndex, since no such
// file exists.
std::optional<OmpSessionRecord> OmpSessionRecord::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue path = object.value(pathKey);
    const QJsonValue title = object.value(titleKey);
    const QJsonValue updatedAt = object.value(updatedAtKey);
    if (!path.isString() || !title.isString() || !updatedAt.isString())
        return std::nullopt;
    const auto date = parseInternetDateTime(updatedAt.toString());
    if (!date)
        return std::nullopt;
    return OmpSessionRecord{path.toString(), title.toString(), *date};
}

OmpAgentState::OmpAgentState(QString root, std::function<QDateTime()> now)
    : m_root(std::move(root))
    , m_now(std::move(now))
{
}

QString OmpAgentState::defaultRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Nemba/OmpAgents");
}

std::optional<QString> OmpAgentState::agentFolder(const QString &parent, const QString &agentID)
{
    // The second test looks for ".." anywhere, so an id such as "a..b" is refused too.
    if (!isPlainFileName(agentID) || agentID.contains(QLatin1String("..")))
        return std::nullopt;
    return QDir(parent).filePath(agentID);
}

QString OmpAgentState::sessionsFolder() const
{
    return QDir(m_root).filePath(QStringLiteral("sessions"));
}

QString OmpAgentState::workspaceFolder() const
{
    return QDir(m_root).filePath(QStringLiteral("workspace"));
}

QString OmpAgentState::indexPath() const
{
    return QDir(m_root).filePath(QStringLiteral("index.json"));
}

void OmpAgentState::ensureDirectories() const
{
    for (const QString &folder : {sessionsFolder(), workspaceFolder()}) {
        if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
            // A zero code would make the exception read as success, so EIO stands in for it.
            const int code = errno != 0 ? errno : EIO;
            throw std::system_error(code, std::generic_category(), "cannot create the folder " + folder.toStdString());
        }
    }
}

// Only the last extension is cut and only the first "_" splits: "2025_ab_c.jsonl" gives "ab_c",
// "notes.jsonl" gives "notes" and "x_.jsonl" gives "x_". A dot in first place does not count as an
// extension.
QString OmpAgentState::sessionID(const QString &fileName)
{
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? fileName.left(dot) : fileName;
    const qsizetype underscore = stem.indexOf(QLatin1Char('_'));
    if (underscore >= 0 && underscore + 1 < stem.size())
        return stem.mid(underscore + 1);
    return stem;
}

// Entries of a passed index are kept as they are, even if their file has gone; only the disk read
// checks that. The result is returned and not saved, so storing it is up to the caller.
OmpSessionIndex OmpAgentState::reconcileIndex(const std::optional<OmpSessionIndex> &current) const
{
    OmpSessionIndex index = current ? *current : loadIndex();
    QSet<QString> paths;
    for (const OmpSessionRecord &record : std::as_const(index))
        paths.insert(record.path);
    for (const SessionFile &file : sessionFiles()) {
        // Matching by path as well as by id keeps a file from being listed twice when its entry
        // has an id other than the one its name yields.
        if (paths.contains(file.path))
            continue;
        const QString id = sessionID(QFileInfo(file.path).fileName());
        // An existing entry wins over a file with the same id, which protects its title; of two
        // new files sharing an id, the first one visited is taken.
        if (index.contains(id))
            continue;
        index.insert(id, OmpSessionRecord{file.path, QString(), file.modified.value_or(m_now())});
        paths.insert(file.path);
    }
    return index;
}

OmpSessionIndex OmpAgentState::loadIndex() const
{
    // A save still queued is what the file is about to hold.
    flushSaves();
    QFile file(indexPath());
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        keepDamagedIndexAside();
        return {};
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    // Closed before the file may be renamed, which some platforms refuse while it is open.
    file.close();
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        keepDamagedIndexAside();
        return {};
    }
    OmpSessionIndex index;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // A bad entry is skipped by itself and does not send the whole file aside. If its session
        // file is still under "sessions", reconcileIndex adds it again, untitled.
        auto record = OmpSessionRecord::fromJson(it.value());
        if (record && QFileInfo::exists(record->path))
            index.insert(it.key(), *std::move(record));
    }
    return index;
}

void OmpAgentState::keepDamagedIndexAside() const
{
    const QString path = indexPath();
    const QFileInfo info(path);
    const QString baseName = info.fileName();
    int highest = 0;
    for (const QString &name : info.absoluteDir().entryList({baseName + QStringLiteral(".corrupt*")},
                                                            QDir::Files | QDir::Hidden))
        highest = std::max(highest, corruptCopyNumber(name, baseName));
    // Never over an earlier copy.
    const int next = highest + 1;
    // Numbering goes on from the highest copy and leaves gaps unfilled: with ".corrupt" and
    // ".corrupt.4" present, the next one is ".corrupt.5".
    const QString kept = path + QStringLiteral(".corrupt") + (next == 1 ? QString() : QStringLiteral(".%1").arg(next));
    // QFile::rename does not replace an existing file, so a name taken in the meantime ends in the
    // error branch with both files intact.
    if (QFile::rename(path, kept))
        logWarning(QStringLiteral("omp session index could not be read; kept aside as ") + kept, lcOmpState());
    else
        logError(QStringLiteral("omp session index could not be read nor kept aside: ") + path, lcOmpState());
}

QList<OmpAgentState::SessionFile> OmpAgentState::sessionFiles() const
{
    QList<SessionFile> files;
    // Without Hidden, hidden names are neither listed nor entered; links to
    // folders are listed but not followed.
    QDirIterator it(sessionsFolder(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        if (info.suffix() != QLatin1String("jsonl"))
            continue;
        // An invalid date becomes none here, which lets reconcileIndex fall back to its clock.
        const QDateTime modified = info.lastModified().toUTC();
        files.append(SessionFile{info.filePath(), modified.isValid() ? std::optional(modified) : std::nullopt});
    }
    return files;
}

void OmpAgentState::saveIndex(const OmpSessionIndex &index) const
{
    QJsonObject object;
    for (auto it = index.begin(); it != index.end(); ++it)
        object.insert(it.key(), it->toJson());
    // Serialized before queueing, so later changes to the caller's index do not affect this write.
    const QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    QDir().mkpath(m_root);
    indexWriter().write(indexPath(), bytes);
}

} // namespace nemba

namespace nemba {

// Static because the queue is common to all agents: this also waits for the writes of the others.
void OmpAgentState::flushSaves()
{
    indexWriter().flush();
}

} // namespace nemba
