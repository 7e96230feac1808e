/*
 * Runs VersionedRecordStore over an in-memory UserDefaults, with a small Launch record whose keys,
 * decoder and encoder come from configuration(). The tests read through stored() and change
 * entries through mutate(), while setEntry() and entry() go past the store to the raw bytes
 * beneath it. Rewritten entries are therefore compared byte for byte, in the compact form with
 * sorted keys that QJsonObject produces. The fixture owns the defaults, so they outlive the stores
 * that the tests build on them.
 */
#include "services/VersionedRecordStore.h"

#include "platform/UserDefaults.h"

#include <QJsonValue>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace nemba;

namespace {

// A launch record as a store of this kind keeps it: a command and a count.
struct Launch
{
    QString command;
    qint64 count = 0;
    // Decoding sets this to 1 whatever the JSON holds. It is here to carry a NaN into the encoder,
    // a value JSON has no way to write.
    double weight = 1;

    friend bool operator==(const Launch &, const Launch &) = default;
};

// A type of its own, so that EXPECT_THROW can tell the configured error from any other
// runtime_error.
struct UnwritableLaunch : std::runtime_error
{
    UnwritableLaunch()
        : std::runtime_error("unwritable launch")
    {
    }
};

using LaunchStore = VersionedRecordStore<QString, Launch>;

// The closing dot counts: test.launcher.x shares the letters before it but is not under this
// prefix.
const QString kPrefix = QStringLiteral("test.launch.");

// With a number the store owns the "version" field, checking it on reading and writing its own on
// a rewrite. With nullopt the field is left alone like one the record does not know.
LaunchStore::Configuration configuration(std::optional<qint64> version)
{
    return {
        .keyPrefix = kPrefix,
        .version = version,
        .keyString = [](const QString &id) { return id; },
        .idFromKeySuffix = [](const QString &suffix) -> std::optional<QString> {
            // Declining a suffix hides its key from ids() without touching the entry:
            // test.launch._hidden is skipped, test.launch.one is listed as "one".
            if (suffix.isEmpty() || suffix.startsWith(QLatin1Char('_')))
                return std::nullopt;
            return suffix;
        },
        .makeEmpty = [] { return Launch{}; },
        .decodeFields = [](QJsonObject &fields) -> std::optional<Launch> {
            const QJsonValue command = fields.value(QStringLiteral("command"));
            if (!command.isString())
                return std::nullopt;
            // A count that is missing or not an integer becomes 0, so {"command":"c"} is still a
            // readable record.
            Launch launch{command.toString(), fields.value(QStringLiteral("count")).toInteger(), 1};
            // Taking a field out marks it as known. Whatever is left in the object comes back as
            // unrecognized and is written again by mutate(), so a known field left here would be
            // reported as unrecognized too.
            fields.remove(QStringLiteral("command"));
            fields.remove(QStringLiteral("count"));
            return launch;
        },
        .encodeFields = [](const Launch &launch) {
            QJsonObject fields{{QStringLiteral("command"), launch.command}, {QStringLiteral("count"), launch.count}};
            // NaN differs from 1 as it does from every number, so it gets into the object. An
            // ordinary weight stays out and the expected JSON needs no weight field.
            if (launch.weight != 1)
                fields.insert(QStringLiteral("weight"), launch.weight);
            return fields;
        },
        .unwritableError = [] { return std::make_exception_ptr(UnwritableLaunch()); },
    };
}

// Returns a copy, because callers pass the temporary from stored(), which is gone by the end of
// their statement.
std::optional<LaunchStore::Readable> readable(const LaunchStore::Stored &stored)
{
    if (const auto *entry = std::get_if<LaunchStore::Readable>(&stored))
        return *entry;
    return std::nullopt;
}

// A transformation that bumps the count and keeps everything else.
std::optional<Launch> bump(const LaunchStore::Stored &stored)
{
    const auto *entry = std::get_if<LaunchStore::Readable>(&stored);
    // Declining leaves an unreadable entry as it is. A missing entry does not end here: it is
    // Readable with an empty record, and its count goes from 0 to 1.
    if (!entry)
        return std::nullopt;
    Launch launch = entry->record;
    ++launch.count;
    return launch;
}

class VersionedRecordStoreTest : public ::testing::Test
{
protected:
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();

    // Goes past the store, so a test can plant JSON that the store would not write itself.
    void setEntry(const QString &id, const QByteArray &json) { defaults->set(kPrefix + id, json); }
    [[nodiscard]] std::optional<QByteArray> entry(const QString &id) const { return defaults->data(kPrefix + id); }
};

} // namespace

TEST_F(VersionedRecordStoreTest, MissingOrNonDataEntryReadsAsTheEmptyRecord)
{
    LaunchStore store(*defaults, configuration(1));
    // The text would decode if it were stored as bytes, so it is the type of the stored value that
    // makes it read as empty.
    defaults->set(kPrefix + QStringLiteral("text"), QStringLiteral(R"({"command":"x"})"));
    defaults->set(kPrefix + QStringLiteral("number"), 5);
    for (const QString &id : {QStringLiteral("missing"), QStringLiteral("text"), QStringLiteral("number")}) {
        const auto entry = readable(store.stored(id));
        ASSERT_TRUE(entry) << id.toStdString();
        EXPECT_EQ(entry->record, Launch{});
        EXPECT_TRUE(entry->unrecognized.isEmpty());
    }

    store.mutate(QStringLiteral("missing"), bump);
    EXPECT_EQ(entry(QStringLiteral("missing")), QByteArray(R"({"command":"","count":1,"version":1})"));
}

TEST_F(VersionedRecordStoreTest, UnknownFieldsSurviveARewrite)
{
    LaunchStore store(*defaults, configuration(1));
    setEntry(QStringLiteral("a"), R"({"version":1,"command":"hermes","count":2,"future":{"x":[1,2]},"note":"keep me"})");

    const auto before = readable(store.stored(QStringLiteral("a")));
    ASSERT_TRUE(before);
    EXPECT_EQ(before->record, (Launch{QStringLiteral("hermes"), 2, 1}));
    // The version is absent here because the store has used it up, just as the decoder has used up
    // command and count.
    EXPECT_EQ(before->unrecognized, (QJsonObject{{QStringLiteral("future"), QJsonObject{{QStringLiteral("x"), QJsonArray{1, 2}}}},
                                                 {QStringLiteral("note"), QStringLiteral("keep me")}}));

    store.mutate(QStringLiteral("a"), bump);
    EXPECT_EQ(entry(QStringLiteral("a")),
              QByteArray(R"({"command":"hermes","count":3,"future":{"x":[1,2]},"note":"keep me","version":1})"));
}

TEST_F(VersionedRecordStoreTest, VersionDecidesWhatIsReadAndRewritten)
{
    // For a store at version 1, a missing version or a whole number up to 1 is readable. A higher
    // number, a fraction or another JSON type is not, nor is text that does not parse, is not an
    // object or fails the decoder.
    const struct
    {
        const char *json;
        bool readable;
    } cases[] = {
        {R"({"command":"c","count":0})", true},
        {R"({"command":"c","count":0,"version":0})", true},
        {R"({"command":"c","count":0,"version":-3})", true},
        {R"({"command":"c","count":0,"version":1})", true},
        {R"({"command":"c","count":0,"version":2})", false},
        {R"({"command":"c","count":0,"version":"1"})", false},
        {R"({"command":"c","count":0,"version":1.5})", false},
        {R"({"command":"c","count":0,"version":true})", false},
        {R"({"command":"c","count":0,"version":null})", false},
        {R"({"command":"c","count":0)", false},
        {R"([{"command":"c"}])", false},
        {R"({"count":0,"version":1})", false}, // the record's decoder rejects it
    };
    LaunchStore store(*defaults, configuration(1));
    for (const auto &c : cases) {
        setEntry(QStringLiteral("a"), c.json);
        EXPECT_EQ(readable(store.stored(QStringLiteral("a"))).has_value(), c.readable) << c.json;
        // This transformation returns a record whatever it is given, so an unreadable entry that
        // survives was kept by the store.
        store.mutate(QStringLiteral("a"), [](const LaunchStore::Stored &) { return Launch{QStringLiteral("new"), 7, 1}; });
        // A readable entry comes back marked 1 even if it had -3 or no version; an unreadable one
        // must keep its exact bytes.
        const QByteArray expected = c.readable ? QByteArray(R"({"command":"new","count":7,"version":1})") : QByteArray(c.json);
        EXPECT_EQ(entry(QStringLiteral("a")), expected) << c.json;
    }
}

TEST_F(VersionedRecordStoreTest, UnversionedStoreLeavesVersionToTheRecord)
{
    LaunchStore store(*defaults, configuration(std::nullopt));
    setEntry(QStringLiteral("a"), R"({"command":"c","count":1,"version":"whatever"})");
    const auto entry = readable(store.stored(QStringLiteral("a")));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->unrecognized, (QJsonObject{{QStringLiteral("version"), QStringLiteral("whatever")}}));

    store.mutate(QStringLiteral("a"), bump);
    // The local variable named entry hides the fixture's method, hence this->.
    EXPECT_EQ(this->entry(QStringLiteral("a")), QByteArray(R"({"command":"c","count":2,"version":"whatever"})"));
}

TEST_F(VersionedRecordStoreTest, NothingIsWrittenWhenTheTransformationDeclinesOrFails)
{
    LaunchStore store(*defaults, configuration(1));
    // Not in the store's own spelling: a rewrite would show.
    const QByteArray original = R"({ "version": 0, "count": 4, "command": "c" })";
    setEntry(QStringLiteral("a"), original);

    store.mutate(QStringLiteral("a"), [](const LaunchStore::Stored &) { return std::optional<Launch>(); });
    EXPECT_EQ(entry(QStringLiteral("a")), original);

    EXPECT_THROW(store.mutate(QStringLiteral("a"),
                              [](const LaunchStore::Stored &) -> std::optional<Launch> { throw std::logic_error("no"); }),
                 std::logic_error);
    EXPECT_EQ(entry(QStringLiteral("a")), original);

    const auto unwritable = [](const LaunchStore::Stored &) {
        // encodeFields puts the NaN weight in the object, and the store must raise the configured
        // error before it writes anything.
        return Launch{QStringLiteral("c"), 5, std::numeric_limits<double>::quiet_NaN()};
    };
    EXPECT_THROW(store.mutate(QStringLiteral("a"), unwritable), UnwritableLaunch);
    EXPECT_EQ(entry(QStringLiteral("a")), original);
}

TEST_F(VersionedRecordStoreTest, IdsListOnlyThisStoresEntries)
{
    LaunchStore store(*defaults, configuration(1));
    setEntry(QStringLiteral("one"), R"({"command":"c"})");
    setEntry(QStringLiteral("two"), "not even json"); // unreadable entries are still entries
    setEntry(QStringLiteral("_hidden"), R"({"command":"c"})");
    defaults->set(QStringLiteral("test.launcher.x"), QByteArray("{}"));
    defaults->set(QStringLiteral("other.launch.y"), QByteArray("{}"));

    QList<QString> ids = store.ids();
    // The order of ids() is not part of what is tested.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (QList<QString>{QStringLiteral("one"), QStringLiteral("two")}));

    store.remove(QStringLiteral("one"));
    // Removing an id that has no entry does nothing and does not throw.
    store.remove(QStringLiteral("never-there"));
    EXPECT_EQ(store.ids(), QList<QString>{QStringLiteral("two")});
}

TEST_F(VersionedRecordStoreTest, ConcurrentMutationsLoseNoUpdate)
{
    LaunchStore store(*defaults, configuration(1));
    // Reading through a second store shows that the count reached the shared defaults.
    LaunchStore sameEntries(*defaults, configuration(1));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads of 250 bumps start from a missing entry, so the count must end at 1000. Two
        // threads that read the same count before either wrote would leave it lower.
        threads.emplace_back([&] {
            for (int i = 0; i < 250; ++i)
                store.mutate(QStringLiteral("a"), bump);
        });
    }
    // A std::thread destroyed while joinable ends the process, and the count is final only after
    // the last join.
    for (auto &thread : threads)
        thread.join();
    const auto entry = readable(sameEntries.stored(QStringLiteral("a")));
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->record.count, 1000);
}

TEST_F(VersionedRecordStoreTest, TransformationThatUsesItsOwnStoreFailsInsteadOfHanging)
{
    LaunchStore store(*defaults, configuration(1));
    LaunchStore other(*defaults, configuration(1));
    store.mutate(QStringLiteral("a"), bump);

    // It asks for "b" while "a" is being changed: the refusal covers the whole store, not just the
    // entry in hand.
    const auto reentering = [&](const LaunchStore::Stored &stored) {
        (void)store.stored(QStringLiteral("b"));
        return bump(stored);
    };
    EXPECT_THROW(store.mutate(QStringLiteral("a"), reentering), RecordStoreReentryError);
    EXPECT_THROW(store.mutate(QStringLiteral("a"), [&](const LaunchStore::Stored &stored) {
        (void)store.ids();
        return bump(stored);
    }),
                 RecordStoreReentryError);

    // Another store is fine, and the failed calls left the lock free.
    store.mutate(QStringLiteral("a"), [&](const LaunchStore::Stored &stored) {
        other.mutate(QStringLiteral("b"), bump);
        return bump(stored);
    });
    // One bump before the failed calls and one after them make 2; the failed calls added nothing.
    EXPECT_EQ(readable(store.stored(QStringLiteral("a")))->record.count, 2);
    EXPECT_EQ(readable(store.stored(QStringLiteral("b")))->record.count, 1);
}
