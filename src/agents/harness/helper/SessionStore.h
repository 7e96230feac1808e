#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace nemba::agent {

struct StoredFile
{
    QString id;
    QString mimeType;
    QString name;

    [[nodiscard]] QJsonObject toJson() const;
};

struct StoredMessage
{
    QString id;
    // "user" or "assistant".
    QString role;
    QString content;
    // What the model read besides the content (the text of attached files).
    QString context;
    QList<StoredFile> files;
    // Seconds since 1970.
    double timestamp = 0;

    [[nodiscard]] QJsonObject toJson() const;
    [[nodiscard]] static std::optional<StoredMessage> fromJson(const QJsonObject &object);
};

struct StoredSession
{
    QString id;
    QString title;
    double createdAt = 0;
    double updatedAt = 0;
    // The model of the session's last turn, "<provider id>/<model id>".
    QString model;
    // The key the app created it with, so that a repeated creation gets it again.
    QString creationKey;

    // The record the app reads; "running" while a turn streams.
    [[nodiscard]] QJsonObject toJson(bool running) const;
};

// The agent's chats in its state folder, one folder per session:
//   sessions/<id>/session.json   the record, rewritten atomically when it changes
//   sessions/<id>/messages.jsonl one line per message, only ever appended
//   sessions/<id>/files/<id>     the bytes of the session's files
// so a turn costs the new message, never the whole chat. Ids are made here
// and checked before they become part of a path. A line cut short by a crash
// is skipped when read; a record that does not read is set aside.
class SessionStore
{
public:
    // The longest message line read back.
    static constexpr qsizetype messageLimit = 64 * 1024 * 1024;

    explicit SessionStore(QString stateDirectory);

    [[nodiscard]] QList<StoredSession> sessions() const;
    [[nodiscard]] std::optional<StoredSession> session(const QString &id) const;
    [[nodiscard]] std::optional<StoredSession> sessionCreatedWith(const QString &creationKey) const;

    // None when the folder or the record could not be written.
    [[nodiscard]] std::optional<StoredSession> create(const QString &title, const QString &creationKey);
    [[nodiscard]] bool rename(const QString &id, const QString &title);
    [[nodiscard]] bool remove(const QString &id);
    // Records the session's model and last change.
    [[nodiscard]] bool touch(const QString &id, const QString &model);
    // The same in memory only, for a turn that saves it with touch() as it
    // ends: a turn then writes the record once.
    [[nodiscard]] bool note(const QString &id, const QString &model);

    [[nodiscard]] QList<StoredMessage> messages(const QString &id) const;
    [[nodiscard]] bool append(const QString &sessionID, const StoredMessage &message);

    // The new file's id; none when it could not be written.
    [[nodiscard]] std::optional<QString> storeFile(const QString &sessionID, const QByteArray &bytes);
    // At most `limit` bytes; none when the file is missing or larger.
    [[nodiscard]] std::optional<QByteArray> file(const QString &sessionID, const QString &fileID,
                                                 qint64 limit = 256 * 1024 * 1024) const;

    // Whether an id could have been made here (and so may name a folder).
    [[nodiscard]] static bool isStoreID(const QString &id);

private:
    [[nodiscard]] QString folder(const QString &id) const;
    [[nodiscard]] bool save(const StoredSession &session);
    // Edits the record, stamps its change and saves it; false when it is no session or is not saved.
    [[nodiscard]] bool change(const QString &id, const std::function<void(StoredSession &)> &edit, bool saved = true);
    void load();

    QString m_root;
    QHash<QString, StoredSession> m_sessions;
};

[[nodiscard]] double secondsSinceEpoch();

} // namespace nemba::agent
