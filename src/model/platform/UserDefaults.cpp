/*
 * Keeps suites of typed settings in memory and saves them as JSON files. load() fills the maps
 * during construction; after that the getters read them under m_mutex, while set() and remove()
 * change them, raise m_generation and queue a save() on the writer. save() copies the state under
 * m_mutex, writes it without that lock and then records which generation is on disk. Where both
 * locks are needed, m_saveMutex is taken before m_mutex. While m_persists is false, changes live
 * in memory only.
 */
#include "UserDefaults.h"

#include "services/SaveFailures.h"
#include "services/SerialFileWriter.h"

#include "foundation/data/Json.h"
#include "foundation/system/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>

namespace nemba {

namespace {

NEMBA_LOGGING_CATEGORY(lcDefaults, "defaults")

// Every value is written as an object with one key naming its kind.
const QString kData = QStringLiteral("data");
const QString kString = QStringLiteral("string");
const QString kInteger = QStringLiteral("integer");
const QString kReal = QStringLiteral("real");
const QString kBool = QStringLiteral("bool");
const QString kList = QStringLiteral("list");
const QString kMap = QStringLiteral("map");

QJsonValue encodeReal(double real)
{
    // JSON has no words for these; the tag tells them from ordinary text.
    if (std::isnan(real))
        return QStringLiteral("nan");
    if (std::isinf(real))
        return real > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    return real;
}

// The counterpart of decodeValue(): the integer 5 becomes {"integer": 5}, and a list holding it
// becomes {"list": [{"integer": 5}]}. The tag keeps an integer apart from a real, and data apart
// from text.
QJsonValue encodeValue(const DefaultsValue &value)
{
    // The matching accessor holds a value in each case, so its result may be dereferenced.
    switch (value.kind()) {
    case DefaultsValue::Kind::data:
        return QJsonObject{{kData, toJsonValue(*value.data())}};
    case DefaultsValue::Kind::string:
        return QJsonObject{{kString, *value.string()}};
    case DefaultsValue::Kind::integer:
        return QJsonObject{{kInteger, *value.integer()}};
    case DefaultsValue::Kind::real:
        return QJsonObject{{kReal, encodeReal(*value.number())}};
    case DefaultsValue::Kind::boolean:
        return QJsonObject{{kBool, *value.boolean()}};
    case DefaultsValue::Kind::list: {
        QJsonArray array;
        const DefaultsValue::List list = value.list().value_or(DefaultsValue::List());
        for (const DefaultsValue &element : list)
            array.append(encodeValue(element));
        return QJsonObject{{kList, array}};
    }
    case DefaultsValue::Kind::map: {
        QJsonObject object;
        const DefaultsValue::Map map = value.map().value_or(DefaultsValue::Map());
        for (auto it = map.constBegin(); it != map.constEnd(); ++it)
            object.insert(it.key(), encodeValue(it.value()));
        return QJsonObject{{kMap, object}};
    }
    }
    Q_UNREACHABLE();
    return {};
}

// Undoes encodeReal(); other text goes on to decode<double>() like any other payload.
double decodeReal(const JsonNode &node)
{
    if (node.value().isString()) {
        const QString text = node.value().toString();
        if (text == QLatin1String("nan"))
            return std::numeric_limits<double>::quiet_NaN();
        if (text == QLatin1String("inf"))
            return std::numeric_limits<double>::infinity();
        if (text == QLatin1String("-inf"))
            return -std::numeric_limits<double>::infinity();
    }
    return node.decode<double>();
}

// Calls itself for elements of lists and maps. An error in a nested element is not caught here, so
// it makes the whole top-level entry undecodable.
DefaultsValue decodeValue(const JsonNode &node)
{
    const JsonObject object = node.object();
    // Must come before the first key is read, since an empty object has none.
    if (object.raw().size() != 1)
        throw DecodingError::dataCorrupted(node.path(), QStringLiteral("Expected one kind tag."));
    const QString tag = object.raw().constBegin().key();
    const JsonNode payload = object.node(tag);
    if (tag == kData)
        return payload.decode<QByteArray>();
    if (tag == kString)
        return payload.decode<QString>();
    if (tag == kInteger)
        return payload.decode<qint64>();
    if (tag == kReal)
        return decodeReal(payload);
    if (tag == kBool)
        return payload.decode<bool>();
    if (tag == kList) {
        const QJsonArray array = payload.array();
        DefaultsValue::List list;
        list.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i)
            list.append(decodeValue(payload.element(array, i)));
        return list;
    }
    if (tag == kMap) {
        const JsonObject map = payload.object();
        DefaultsValue::Map values;
        for (auto it = map.raw().constBegin(); it != map.raw().constEnd(); ++it)
            values.insert(it.key(), decodeValue(map.node(it.key())));
        return values;
    }
    throw DecodingError::dataCorrupted(node.path(), QStringLiteral("Unknown kind tag \"%1\".").arg(tag));
}

// Values this release cannot decode (a newer release's kind, a damaged entry)
// stay as they were read and are written back unchanged.
QByteArray encodeSuite(const QMap<QString, DefaultsValue> &values, const QMap<QString, QJsonValue> &undecodable)
{
    QJsonObject object;
    for (auto it = undecodable.constBegin(); it != undecodable.constEnd(); ++it)
        object.insert(it.key(), it.value());
    // Inserted second, so a decoded value would win over a kept one with the same key.
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        object.insert(it.key(), encodeValue(it.value()));
    return serializeJson(object);
}

// Throws DecodingError only when the file is not a JSON object at all.
void decodeSuite(const QByteArray &bytes, QMap<QString, DefaultsValue> &values,
                 QMap<QString, QJsonValue> &undecodable, const QString &filePath)
{
    const JsonObject object = JsonNode(parseJson(bytes)).object();
    for (auto it = object.raw().constBegin(); it != object.raw().constEnd(); ++it) {
        try {
            values.insert(it.key(), decodeValue(object.node(it.key())));
        } catch (const DecodingError &error) {
            // The getters read only m_values, so they do not see this entry, but encodeSuite()
            // puts it back into the file.
            undecodable.insert(it.key(), it.value());
            logWarning(QStringLiteral("defaults file %1: value of %2 cannot be read and is kept as it is: %3")
                           .arg(filePath, error.pathText(), error.debugDescription()),
                       lcDefaults());
        }
    }
}

// The number of a kept-aside copy: ".corrupt" is 1, ".corrupt.<n>" is n; 0 for other names.
int corruptCopyNumber(const QString &fileName, const QString &baseName)
{
    // For a base name a.json, "a.json.corrupt" gives 1 and "a.json.corrupt.4" gives 4, while
    // "a.json.corrupt.1" and "a.json.corrupt.old" give 0.
    const QString prefix = baseName + QStringLiteral(".corrupt");
    if (fileName == prefix)
        return 1;
    if (!fileName.startsWith(prefix + QLatin1Char('.')))
        return 0;
    bool ok = false;
    const int number = fileName.mid(prefix.size() + 1).toInt(&ok);
    return ok && number > 1 ? number : 0;
}

// Hands a valid name through, so the constructor can check it in its initializer list, before
// load() touches the disk.
QString checkedSuiteName(const QString &name)
{
    if (!UserDefaults::isValidSuiteName(name))
        throw std::invalid_argument("invalid user-defaults suite name");
    return name;
}

// The slot for one suite name. Threads that ask for the same name wait on its once flag until the
// single instance is made, while other names are not held up.
struct SharedSuite
{
    std::once_flag once;
    UserDefaults *suite = nullptr;
};

struct SharedSuites
{
    QMutex mutex;
    // Shared pointers, so suite() can go on using a slot after releasing the mutex, even if the
    // hash moves its entries meanwhile.
    QHash<QString, std::shared_ptr<SharedSuite>> byName;
};

SharedSuites &sharedSuites()
{
    // Never destroyed: the suites outlive every other object of the process.
    static auto *suites = new SharedSuites;
    return *suites;
}

// Damaged files renamed during this run, gathered from the suites as they load; the mutex is
// needed because suites may be created on different threads.
struct SetAsideFiles
{
    QMutex mutex;
    QList<SetAsideFile> files;
};

SetAsideFiles &setAsideFiles()
{
    static auto *files = new SetAsideFiles;
    return *files;
}

// Copies the pointers first, so the registry's lock is not held while files are written. A slot
// whose suite is still being made is null and is skipped.
void synchronizeSharedSuites()
{
    QList<UserDefaults *> suites;
    {
        QMutexLocker lock(&sharedSuites().mutex);
        for (const auto &shared : std::as_const(sharedSuites().byName)) {
            if (shared->suite)
                suites.append(shared->suite);
        }
    }
    for (UserDefaults *suite : std::as_const(suites))
        suite->synchronize();
}

} // namespace

UserDefaults &UserDefaults::suite(const QString &name)
{
    // Throws before the registry gets a slot for an invalid name.
    checkedSuiteName(name);
    std::shared_ptr<SharedSuite> shared;
    {
        QMutexLocker lock(&sharedSuites().mutex);
        auto &slot = sharedSuites().byName[name];
        if (!slot)
            slot = std::make_shared<SharedSuite>();
        shared = slot;
    }
    // Made outside the registry's lock: loading reads a file and may log.
    std::call_once(shared->once, [&] {
        // If the constructor throws, the once flag stays open and the next caller tries again.
        auto *suite = new UserDefaults(defaultFolder(), name);
        // The first caller may be a worker thread that ends long before the suite does.
        // moveToThread() has to be called from the object's current thread, which is this one, as
        // it has just made the object.
        if (auto *app = QCoreApplication::instance())
            suite->moveToThread(app->thread());
        static std::once_flag postRoutine;
        // A quit without an event loop still writes what is pending.
        std::call_once(postRoutine, [] { qAddPostRoutine(synchronizeSharedSuites); });
        // Set under the registry's lock because synchronizeSharedSuites() reads it under that
        // lock.
        QMutexLocker lock(&sharedSuites().mutex);
        shared->suite = suite;
    });
    return *shared->suite;
}

UserDefaults &UserDefaults::standard()
{
    return suite(standardSuiteName);
}

std::unique_ptr<UserDefaults> UserDefaults::inMemory()
{
    // This constructor sets no path, makes no writer and does not call load(), so the suite
    // neither reads nor writes a file.
    return std::unique_ptr<UserDefaults>(new UserDefaults(nullptr));
}

QString UserDefaults::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/com.quellbrook.nemba");
}

// The name becomes part of a file path, so a slash or ".." is refused to keep the file inside its
// folder: "a.b" passes, "a..b" does not.
bool UserDefaults::isValidSuiteName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1String(".."));
}

UserDefaults::UserDefaults(QObject *parent)
    : QObject(parent)
{
}

UserDefaults::UserDefaults(const QString &folder, const QString &suiteName, QObject *parent)
    : QObject(parent)
    , m_suiteName(checkedSuiteName(suiteName))
    , m_filePath(folder + QLatin1Char('/') + suiteName + QStringLiteral(".json"))
    , m_writer(std::make_unique<SerialFileWriter>())
{
    // Runs without m_mutex, which is possible because no other thread can know the object yet.
    load();
    if (auto *app = QCoreApplication::instance()) {
        // Direct: at quit the event loop no longer delivers queued calls.
        m_quitConnection = connect(app, &QCoreApplication::aboutToQuit, this, [this] { synchronize(); },
                                   Qt::DirectConnection);
    }
}

UserDefaults::~UserDefaults()
{
    // Cut first, so a quit cannot call into the object while it is being taken down.
    disconnect(m_quitConnection);
    if (m_writer) {
        // Writes on this thread. A save still queued then finds its generation on disk and returns
        // at once, unless this write failed.
        synchronize();
        m_writer.reset(); // drains queued saves while every member is still alive
    }
}

// Decides whether the suite may write its file. A missing or decoded file turns m_persists on; a
// damaged or oversized one does so only after it has been renamed. Otherwise m_persists is left as
// it was, so that later changes do not replace the file.
void UserDefaults::load()
{
    SerialFileWriter::removeLeftoverTemporaries(m_filePath);
    QFile file(m_filePath);
    if (!file.exists()) {
        m_persists = true;
        return;
    }
    QByteArray bytes;
    // Size is checked before reading, so an oversized file is not pulled into memory.
    const bool tooLarge = file.open(QIODevice::ReadOnly) && file.size() > largestStoredFileSize;
    if (file.isOpen() && !tooLarge)
        bytes = file.readAll();
    // Tested after readAll(), so a read that fails halfway also ends here instead of being taken
    // for a damaged file.
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        // Unreadable is not missing: writing would replace data we could not see.
        logError(QStringLiteral("cannot read defaults file %1 (%2); changes to suite %3 stay in memory")
                     .arg(m_filePath, file.errorString(), m_suiteName),
                 lcDefaults());
        return;
    }
    file.close();
    if (tooLarge) {
        logWarning(QStringLiteral("defaults file %1 is %2 bytes, more than a defaults file may have")
                       .arg(m_filePath)
                       .arg(file.size()),
                   lcDefaults());
    } else {
        try {
            decodeSuite(bytes, m_values, m_undecodable, m_filePath);
            m_persists = true;
            return;
        } catch (const DecodingError &error) {
            m_values.clear();
            m_undecodable.clear();
            const QString where =
                error.codingPath().isEmpty() ? QString() : QStringLiteral(" at %1").arg(error.pathText());
            logWarning(
                QStringLiteral("defaults file %1 is damaged%2: %3").arg(m_filePath, where, error.debugDescription()),
                lcDefaults());
        }
    }
    // Only an oversized or damaged file gets this far.
    const QString kept = keepDamagedFileAside();
    if (kept.isEmpty()) {
        logError(QStringLiteral("cannot keep the damaged defaults file %1 aside; changes to suite %2 stay in memory")
                     .arg(m_filePath, m_suiteName),
                 lcDefaults());
        return;
    }
    logWarning(QStringLiteral("kept the damaged defaults file as %1; suite %2 starts empty").arg(kept, m_suiteName),
               lcDefaults());
    // The old file now has another name, so writing to m_filePath cannot replace it.
    m_persists = true;
    SetAsideFiles &setAside = setAsideFiles();
    QMutexLocker lock(&setAside.mutex);
    setAside.files.append({QFileInfo(m_filePath).fileName(), QFileInfo(kept).fileName(), tooLarge});
}

// Returns a copy taken under the lock, so the caller can go through it while another suite loads.
QList<SetAsideFile> UserDefaults::setAsideThisRun()
{
    SetAsideFiles &setAside = setAsideFiles();
    QMutexLocker lock(&setAside.mutex);
    return setAside.files;
}

// Renames the file within its folder and returns the new path, or an empty string when the rename
// fails; older copies are then left alone. With copies 1 and 3 present the new one is
// ".corrupt.4": gaps are not filled.
QString UserDefaults::keepDamagedFileAside() const
{
    const QFileInfo info(m_filePath);
    const QDir folder = info.absoluteDir();
    const QString baseName = info.fileName();
    QList<int> numbers;
    // The pattern also matches names such as ".corrupted", which corruptCopyNumber() sorts out.
    const QStringList names = folder.entryList({baseName + QStringLiteral(".corrupt*")}, QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
        if (const int number = corruptCopyNumber(name, baseName); number > 0)
            numbers.append(number);
    }
    // Sorted as numbers, because by name 10 would come before 2. The highest must be last for the
    // next number, and the oldest first for the removal below.
    std::sort(numbers.begin(), numbers.end());
    // Never over an earlier copy: the next number after the highest.
    const int next = numbers.isEmpty() ? 1 : numbers.constLast() + 1;
    const QString kept = m_filePath + QStringLiteral(".corrupt") + (next == 1 ? QString() : QStringLiteral(".%1").arg(next));
    if (!QFile::rename(m_filePath, kept))
        return {};
    // Only the newest few, so a file damaged at every launch cannot fill the disk.
    numbers.append(next);
    // If keptDamagedCopies were 3, the numbers 2, 3, 4, 5 would lose only 2, since 0 + 3 < 4 but 1
    // + 3 is not. The copy just made is last in the list.
    for (qsizetype i = 0; i + keptDamagedCopies < numbers.size(); ++i) {
        const int number = numbers.at(i);
        QFile::remove(m_filePath + QStringLiteral(".corrupt") + (number == 1 ? QString() : QStringLiteral(".%1").arg(number)));
    }
    return kept;
}

// Returns a copy made under the lock, so a later set() or remove() does not affect what the caller
// holds.
std::optional<DefaultsValue> UserDefaults::value(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

// The typed getters differ only in the DefaultsValue accessor they hand to typed(); that accessor
// decides which kinds count as a match.
std::optional<QByteArray> UserDefaults::data(const QString &key) const
{
    return typed(key, &DefaultsValue::data);
}

std::optional<QString> UserDefaults::string(const QString &key) const
{
    return typed(key, &DefaultsValue::string);
}

std::optional<qint64> UserDefaults::integer(const QString &key) const
{
    return typed(key, &DefaultsValue::integer);
}

std::optional<double> UserDefaults::number(const QString &key) const
{
    return typed(key, &DefaultsValue::number);
}

std::optional<bool> UserDefaults::boolean(const QString &key) const
{
    return typed(key, &DefaultsValue::boolean);
}

std::optional<DefaultsValue::List> UserDefaults::list(const QString &key) const
{
    return typed(key, &DefaultsValue::list);
}

std::optional<DefaultsValue::Map> UserDefaults::map(const QString &key) const
{
    return typed(key, &DefaultsValue::map);
}

// A key whose stored value could not be decoded counts as absent here and in keys(), although it
// is still written back.
bool UserDefaults::contains(const QString &key) const
{
    QMutexLocker lock(&m_mutex);
    return m_values.contains(key);
}

QStringList UserDefaults::keys() const
{
    QMutexLocker lock(&m_mutex);
    return m_values.keys();
}

void UserDefaults::set(const QString &key, const DefaultsValue &value)
{
    bool queueSave = false;
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_values.constFind(key);
        // An equal value causes neither a save nor a signal. Kinds count: the integer 1 over the
        // real 1.0 is a change, and so is NaN over NaN.
        if (it != m_values.constEnd() && *it == value)
            return;
        m_values.insert(key, value);
        // The new value takes the place of an unreadable one kept under this key, so a key is
        // never left in both maps.
        m_undecodable.remove(key);
        ++m_generation;
        // One waiting save is enough, because save() takes the state as it is when it runs: ten
        // quick changes can end in a single write.
        queueSave = m_persists && !m_saveQueued;
        m_saveQueued = m_saveQueued || queueSave;
    }
    // From here on m_mutex is free, so a slot connected to changed() can read or change this
    // suite.
    if (queueSave)
        m_writer->add([this] { save(); });
    Q_EMIT changed(key);
}

// Also drops a value that could not be decoded. That is saved too, but sends no changed(), since
// the getters never showed the key.
void UserDefaults::remove(const QString &key)
{
    bool queueSave = false;
    bool visible = false;
    {
        QMutexLocker lock(&m_mutex);
        visible = m_values.remove(key) > 0;
        if (!visible && m_undecodable.remove(key) == 0)
            return;
        // Needed when the key was visible: the condition above then stops before it touches
        // m_undecodable.
        m_undecodable.remove(key);
        ++m_generation;
        queueSave = m_persists && !m_saveQueued;
        m_saveQueued = m_saveQueued || queueSave;
    }
    if (queueSave)
        m_writer->add([this] { save(); });
    if (visible)
        Q_EMIT changed(key);
}

// Writes on the calling thread and returns the outcome, instead of queueing.
bool UserDefaults::synchronize()
{
    return save();
}

// Runs from the writer's queue as well as through synchronize(). m_saveMutex covers both snapshot
// and write, so an older snapshot cannot land on top of a newer one.
bool UserDefaults::save()
{
    QString failure;
    {
        QMutexLocker saveLock(&m_saveMutex);
        QMap<QString, DefaultsValue> values;
        QMap<QString, QJsonValue> undecodable;
        quint64 generation = 0;
        {
            QMutexLocker lock(&m_mutex);
            // Changes from here on queue a save of their own.
            m_saveQueued = false;
            // Without a path there is nothing to save, which counts as success; a suite whose file
            // must not be replaced answers false.
            if (!m_persists)
                return m_filePath.isEmpty();
            // Happens when synchronize() has written the state before a queued save gets its turn.
            if (m_savedGeneration == m_generation)
                return true;
            // Qt's maps are implicitly shared, so these copies are cheap, and encoding and writing
            // do not hold up readers.
            values = m_values;
            undecodable = m_undecodable;
            generation = m_generation;
        }
        if (SerialFileWriter::writeAtomically(m_filePath, encodeSuite(values, undecodable), failure)) {
            QMutexLocker lock(&m_mutex);
            // Takes the snapshot's number, not the current one: if generation 7 was written while
            // a change made it 8, the suite must still count as unsaved.
            m_savedGeneration = generation;
            return true;
        }
    }
    // Reached only after a failed write, with both locks released. m_savedGeneration is unchanged,
    // so the next save() tries again.
    logError(QStringLiteral("defaults suite %1 not saved: %2").arg(m_suiteName, failure), lcDefaults());
    SaveFailures::report(SaveFailures::Data::settings);
    return false;
}

} // namespace nemba
