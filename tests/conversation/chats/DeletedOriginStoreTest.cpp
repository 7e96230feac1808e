/*
 * Tests a store that remembers deleted origins per backend as a string list in the user defaults.
 * The cases write through the store, then read the raw list back to check its order and content,
 * and count change signals to see when nothing was written.
 */
#include "DeletedOriginStore.h"

#include "platform/DefaultsStringList.h"
#include "platform/UserDefaults.h"

#include <gtest/gtest.h>


using namespace nemba;

namespace {

// A control character, unlikely to occur in an ID, divides the scope from the origin in a stored
// entry.
const QChar kSeparator(0x001F);

// The backend's ID comes first here, whereas the store's own calls take the origin first.
QString deletedOriginStoreEntry(const QString &scope, const QString &origin)
{
    return scope + kSeparator + origin;
}

class DeletedOriginStoreTest : public ::testing::Test
{
protected:
    // Must be declared before store, which is built from it and, with members destroyed in reverse
    // order, goes away first.
    std::unique_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    DeletedOriginStore store{*defaults};

    [[nodiscard]] QStringList stored() const
    {
        // The marker tells a value that is missing or of another kind apart from a list that is
        // merely empty.
        return stringList(*defaults, DeletedOriginStore::defaultsKey).value_or(QStringList{"<none>"});
    }
};

} // namespace

TEST_F(DeletedOriginStoreTest, RecordAndContains)
{
    EXPECT_FALSE(store.contains("S", BackendID{"B"}));
    store.record({"S2"}, BackendID{"B"});
    // The repeated S1 is stored once, and the list comes out sorted although S2 was recorded
    // first.
    store.record({"S1", "S1"}, BackendID{"B"});
    EXPECT_EQ(stored(), (QStringList{deletedOriginStoreEntry("B", "S1"), deletedOriginStoreEntry("B", "S2")}));
    EXPECT_TRUE(store.contains("S1", BackendID{"B"}));
    EXPECT_FALSE(store.contains("S1", BackendID{"C"}));

    int writes = 0;
    QObject::connect(defaults.get(), &UserDefaults::changed, [&] { ++writes; });
    store.record({}, BackendID{"B"});
    EXPECT_EQ(writes, 0);
    // Nothing new: the same list is still written (the suite reports only real changes).
    store.record({"S1"}, BackendID{"B"});
    EXPECT_EQ(stored(), (QStringList{deletedOriginStoreEntry("B", "S1"), deletedOriginStoreEntry("B", "S2")}));
}

TEST_F(DeletedOriginStoreTest, RebindScopes)
{
    store.record({"S"}, BackendID{"B"});
    store.record({"S"}, BackendID{"C"});
    store.record({"T"}, BackendID{"E"});
    QStringList withStray = stored();
    // Put in directly, since record writes entries with a separator. It happens before the counter
    // is connected, so this write is not counted.
    withStray.append("no separator");
    defaults->set(DeletedOriginStore::defaultsKey, stringListValue(withStray));

    int writes = 0;
    QObject::connect(defaults.get(), &UserDefaults::changed, [&] { ++writes; });
    // No entry belongs to X, so nothing may be written.
    store.rebindScopes({{BackendID{"X"}, BackendID{"Y"}}});
    EXPECT_EQ(writes, 0);

    // Both B and C become D, so their two entries for S merge into one. E has no new scope and
    // stays, and the entry without a separator is kept as it is.
    store.rebindScopes({{BackendID{"B"}, BackendID{"D"}}, {BackendID{"C"}, BackendID{"D"}}});
    EXPECT_EQ(stored(), (QStringList{deletedOriginStoreEntry("D", "S"), deletedOriginStoreEntry("E", "T"), "no separator"}));
    EXPECT_TRUE(store.contains("S", BackendID{"D"}));
    EXPECT_FALSE(store.contains("S", BackendID{"B"}));
}

TEST_F(DeletedOriginStoreTest, ValueOfAnotherKindReadsEmpty)
{
    defaults->set(DeletedOriginStore::defaultsKey, DefaultsValue(QStringLiteral("text")));
    EXPECT_FALSE(store.contains("S", BackendID{"B"}));
    // Rebinding finds no list to change and leaves the text alone, while record afterwards
    // replaces it with a new list.
    store.rebindScopes({{BackendID{"B"}, BackendID{"D"}}});
    EXPECT_EQ(defaults->string(DeletedOriginStore::defaultsKey), "text");
    store.record({"S"}, BackendID{"B"});
    EXPECT_EQ(stored(), QStringList{deletedOriginStoreEntry("B", "S")});
}
