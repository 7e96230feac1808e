#pragma once

#include "platform/DefaultsValue.h"
#include "services/SerialFileWriter.h"

#include <QJsonValue>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace nemba {

// Typed values under string keys, kept per named suite in one JSON file
// "<folder>/<suite name>.json" (by default under the generic config folder,
// "com.quellbrook.nemba"). Safe from any thread.
//
// Writes go to disk soon after a change, off the caller's thread, with bursts of
// changes coalesced into one write; synchronize() writes at once, and pending
// changes are written when the application is about to quit and on destruction.
// The file tags every value with its kind, so a reload gives back exactly what
// was stored. A value that cannot be decoded (a newer release's kind, a damaged
// entry) is left out of the suite and written back unchanged. A file that is
// not a JSON object, or too large to read, is kept aside as "<file>.corrupt" (".corrupt.<n>" when
// taken; only the newest few are kept) and the suite starts empty; a file that
// cannot be read is never overwritten.
class UserDefaults : public QObject
{
    Q_OBJECT

public:
    // The standard suite bears the application's name.
    static inline const QString standardSuiteName = QStringLiteral("com.quellbrook.nemba");
    // Damaged files kept aside per suite, the newest.
    static constexpr qsizetype keptDamagedCopies = 3;

    // The process-wide object of the suite `name` in defaultFolder(), made at
    // first use and kept until the process ends. Throws std::invalid_argument
    // for a name that is not a valid suite name.
    [[nodiscard]] static UserDefaults &suite(const QString &name);
    [[nodiscard]] static UserDefaults &standard();
    // A fresh suite that lives only in memory, for tests.
    [[nodiscard]] static std::unique_ptr<UserDefaults> inMemory();

    // The generic config location followed by "com.quellbrook.nemba".
    [[nodiscard]] static QString defaultFolder();
    // The files of any suite found damaged or too large in this run and kept aside.
    [[nodiscard]] static QList<SetAsideFile> setAsideThisRun();
    // Not empty, and holding neither "/" nor "..", since the name becomes a file name.
    [[nodiscard]] static bool isValidSuiteName(const QString &name);

    // The suite `suiteName` stored in `folder`, loaded now. Throws
    // std::invalid_argument for an invalid name.
    UserDefaults(const QString &folder, const QString &suiteName, QObject *parent = nullptr);
    ~UserDefaults() override;

    [[nodiscard]] QString suiteName() const { return m_suiteName; }
    // Empty for an in-memory suite.
    [[nodiscard]] QString filePath() const { return m_filePath; }

    [[nodiscard]] std::optional<DefaultsValue> value(const QString &key) const;
    // Each gives a value only when the stored value is of that kind.
    [[nodiscard]] std::optional<QByteArray> data(const QString &key) const;
    [[nodiscard]] std::optional<QString> string(const QString &key) const;
    [[nodiscard]] std::optional<qint64> integer(const QString &key) const;
    // An integer or a real.
    [[nodiscard]] std::optional<double> number(const QString &key) const;
    [[nodiscard]] std::optional<bool> boolean(const QString &key) const;
    [[nodiscard]] std::optional<DefaultsValue::List> list(const QString &key) const;
    [[nodiscard]] std::optional<DefaultsValue::Map> map(const QString &key) const;

    [[nodiscard]] bool contains(const QString &key) const;
    // Every key of the suite, in sorted order.
    [[nodiscard]] QStringList keys() const;

    void set(const QString &key, const DefaultsValue &value);
    void remove(const QString &key);

    // Writes pending changes now. False when the file could not be written (the
    // failure is logged) or the suite does not persist because its file was unreadable.
    bool synchronize();

Q_SIGNALS:
    // After `key` was set to a different value or removed; emitted on the
    // thread that made the change, with no lock held.
    void changed(const QString &key);

private:
    // The stored value read through one of DefaultsValue's typed getters.
    template<typename T>
    [[nodiscard]] std::optional<T> typed(const QString &key, std::optional<T> (DefaultsValue::*get)() const) const
    {
        const auto stored = value(key);
        return stored ? ((*stored).*get)() : std::nullopt;
    }

    explicit UserDefaults(QObject *parent);

    void load();
    // Renames the damaged file to a new ".corrupt" name and drops the oldest
    // copies beyond keptDamagedCopies; the new name, or empty on failure.
    [[nodiscard]] QString keepDamagedFileAside() const;
    void scheduleSave();
    bool save();

    const QString m_suiteName;
    const QString m_filePath;

    mutable QMutex m_mutex; // guards the fields below
    QMap<QString, DefaultsValue> m_values;
    QMap<QString, QJsonValue> m_undecodable; // never shown; written back as read
    quint64 m_generation = 0;      // bumped by every change
    quint64 m_savedGeneration = 0; // the generation on disk
    bool m_saveQueued = false;
    bool m_persists = false;

    QMutex m_saveMutex; // one save at a time, so a newer snapshot always lands last
    QMetaObject::Connection m_quitConnection;
    std::unique_ptr<SerialFileWriter> m_writer; // last: drained before the rest goes
};

} // namespace nemba
