#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>

namespace nemba {

// Nemba's record of one omp session. JSON: {"path", "title", "updatedAt"},
// all three required; the date in whole UTC seconds ("2025-05-01T09:30:00Z").
struct OmpSessionRecord
{
    // omp's session file.
    QString path;
    // Empty for an untitled session.
    QString title;
    QDateTime updatedAt;

    [[nodiscard]] QJsonObject toJson() const;
    // None for anything but a whole, well-typed record.
    [[nodiscard]] static std::optional<OmpSessionRecord> fromJson(const QJsonValue &value);

    friend bool operator==(const OmpSessionRecord &, const OmpSessionRecord &) = default;
};

// omp session id to record.
using OmpSessionIndex = QMap<QString, OmpSessionRecord>;

// The folder of one omp agent: "sessions" (omp's session files, "*.jsonl"),
// "workspace" (its default working folder) and "index.json" (Nemba's index of
// the sessions). Holds no index itself; reading and writing never fail.
class OmpAgentState
{
public:
    // `now` dates entries whose file has no readable date.
    explicit OmpAgentState(QString root, std::function<QDateTime()> now = &QDateTime::currentDateTimeUtc);

    // "Nemba/OmpAgents" in the user's data folder.
    [[nodiscard]] static QString defaultRoot();
    // The agent's folder under `parent`; none for an id that would not stay
    // one folder inside it (empty, or holding "/" or "..").
    [[nodiscard]] static std::optional<QString> agentFolder(const QString &parent, const QString &agentID);

    [[nodiscard]] const QString &root() const { return m_root; }
    [[nodiscard]] QString sessionsFolder() const;
    [[nodiscard]] QString workspaceFolder() const;
    [[nodiscard]] QString indexPath() const;

    // Creates "sessions" and then "workspace", with the folders above them;
    // throws std::system_error for the first that cannot be made.
    void ensureDirectories() const;

    // `current` as held, or the index read from disk when none (entries whose
    // file is gone dropped), completed with the session files not yet in it.
    // An index file that cannot be read as an object is moved aside first, so
    // the next save cannot overwrite what it held.
    [[nodiscard]] OmpSessionIndex reconcileIndex(const std::optional<OmpSessionIndex> &current) const;

    struct SessionFile
    {
        QString path;
        std::optional<QDateTime> modified;
    };
    // Every "*.jsonl" under "sessions", hidden names skipped, links not followed into.
    [[nodiscard]] QList<SessionFile> sessionFiles() const;

    // The session id a file name stands for: the stem after its first "_"
    // when that is not empty, else the whole stem.
    [[nodiscard]] static QString sessionID(const QString &fileName);

    // Queues an atomic write of "index.json"; a failure leaves the old file.
    void saveIndex(const OmpSessionIndex &index) const;
    // Waits until every queued index write is done.
    static void flushSaves();

private:
    [[nodiscard]] OmpSessionIndex loadIndex() const;
    void keepDamagedIndexAside() const;

    QString m_root;
    std::function<QDateTime()> m_now;
};

} // namespace nemba
