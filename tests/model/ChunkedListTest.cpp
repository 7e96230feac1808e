#include "foundation/data/ChunkedList.h"

#include <QList>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace nemba;

namespace {

using Strings = ChunkedList<QString>;

QList<QString> numbered(int count, int from = 0)
{
    QList<QString> items;
    for (int i = 0; i < count; ++i)
        items.append(QString::number(from + i));
    return items;
}

// The list's elements read three ways: by index, forwards and backwards.
void expectSame(const Strings &list, const QList<QString> &expected)
{
    ASSERT_EQ(list.size(), expected.size());
    EXPECT_EQ(list.toList(), expected);
    for (qsizetype i = 0; i < expected.size(); ++i)
        ASSERT_EQ(list.at(i), expected.at(i)) << "at " << i;
    EXPECT_TRUE(std::equal(list.crbegin(), list.crend(), expected.crbegin(), expected.crend()));
}

} // namespace

// Random edits on a list and on its copies, checked against QList doing the
// same: a copy must never see its original's changes, nor the reverse, at any
// size around the chunks' edges.
TEST(ChunkedListTest, EditsMatchQListAndNeverReachACopy)
{
    std::mt19937 random(7);
    for (const int start : {0, 1, 63, 64, 65, 128, 200}) {
        Strings list(numbered(start));
        QList<QString> model = numbered(start);
        QList<std::pair<Strings, QList<QString>>> copies;
        int next = 1000;
        for (int step = 0; step < 400; ++step) {
            const qsizetype size = model.size();
            const int operation = int(random() % 11);
            const qsizetype at = size == 0 ? 0 : qsizetype(random() % size);
            const QString item = QString::number(next++);
            switch (operation) {
            case 0:
            case 1:
                list.append(item);
                model.append(item);
                break;
            case 2:
                if (size > 0) {
                    list[at] = item;
                    model[at] = item;
                }
                break;
            case 3: {
                const qsizetype position = qsizetype(random() % (size + 1));
                list.insert(position, item);
                model.insert(position, item);
                break;
            }
            case 4:
                if (size > 0) {
                    const qsizetype n = std::min<qsizetype>(size - at, qsizetype(random() % 70));
                    list.remove(at, n);
                    model.remove(at, n);
                }
                break;
            case 5: {
                const auto odd = [](const QString &s) { return s.back().digitValue() % 2 == 1; };
                EXPECT_EQ(list.removeIf(odd), model.removeIf(odd));
                break;
            }
            case 6:
                if (size > 0) {
                    EXPECT_EQ(list.takeLast(), model.takeLast());
                }
                break;
            case 7: {
                const qsizetype n = qsizetype(random() % (size + 1));
                list = list.first(n);
                model = model.first(n);
                break;
            }
            case 8:
                copies.append({list, model});
                break;
            case 9:
                if (size > 0) {
                    // Half the time back to what a copy holds there, which
                    // a chunk held over the copy's then holds apart no more.
                    QString value = item;
                    if (!copies.isEmpty() && random() % 2 == 0) {
                        const QList<QString> &held = copies.at(qsizetype(random() % copies.size())).second;
                        if (at < held.size())
                            value = held.at(at);
                    }
                    list.replace(at, value);
                    model[at] = value;
                }
                break;
            case 10:
                if (!copies.isEmpty()) {
                    const auto &[other, held] = copies.at(qsizetype(random() % copies.size()));
                    const qsizetype from = qsizetype(random() % (std::min(size, held.size()) + 1));
                    list.takeTail(other, from);
                    model = model.first(from) + held.mid(from);
                }
                break;
            }
            ASSERT_NO_FATAL_FAILURE(expectSame(list, model)) << "start " << start << ", step " << step;
        }
        for (const auto &[copy, expected] : std::as_const(copies))
            ASSERT_NO_FATAL_FAILURE(expectSame(copy, expected)) << "start " << start;
    }
}

TEST(ChunkedListTest, SlicesAndSearches)
{
    const Strings list(numbered(150));
    struct Case
    {
        Strings slice;
        QList<QString> expected;
    } cases[] = {
        {list.mid(60, 10), numbered(10, 60)}, {list.mid(140), numbered(10, 140)},
        {list.mid(0, 64), numbered(64)},      {list.mid(149, 5), numbered(1, 149)},
        {list.last(70), numbered(70, 80)},    {list.first(0), {}},
        {list.mid(150), {}},
    };
    for (const Case &c : cases)
        expectSame(c.slice, c.expected);
    EXPECT_EQ(list.indexOf(QStringLiteral("100")), 100);
    EXPECT_EQ(list.indexOf(QStringLiteral("100"), 101), -1);
    EXPECT_FALSE(list.contains(QStringLiteral("x")));
    EXPECT_EQ(list.value(150, QStringLiteral("none")), QStringLiteral("none"));
}

TEST(ChunkedListTest, CopiesShareWhatTheyHaveNotChanged)
{
    const Strings original(numbered(300));
    Strings copy = original;
    EXPECT_TRUE(copy.isSharedWith(original));
    EXPECT_EQ(copy.sameStart(original), 300);

    copy[250] = QStringLiteral("changed");
    EXPECT_FALSE(copy.isSharedWith(original));
    EXPECT_EQ(copy.sameStart(original), 250);
    EXPECT_NE(copy, original);
    // The unchanged chunks are the same memory, the changed one is not.
    EXPECT_EQ(&copy.at(10), &original.at(10));
    EXPECT_EQ(&copy.at(191), &original.at(191));
    EXPECT_NE(&copy.at(192), &original.at(192));
    EXPECT_EQ(original.at(250), QStringLiteral("250"));

    // Equal lists compare equal whether they share chunks or not.
    copy[250] = QStringLiteral("250");
    EXPECT_EQ(copy, original);
    EXPECT_EQ(Strings(numbered(300)), original);
}

// What two lists hold in the very same chunks: a copy shares its original's
// whole chunks until either changes one, and equal lists built apart share
// none, however equal their elements.
TEST(ChunkedListTest, SharedStartCountsTheChunksBothHold)
{
    const Strings original(numbered(300));
    const auto changedAt = [&](qsizetype at) {
        Strings copy = original;
        copy[at] = QStringLiteral("changed");
        return copy;
    };
    const auto appended = [&](const Strings &list) {
        Strings copy = list;
        copy.push_back(QStringLiteral("more"));
        return copy;
    };
    struct Case
    {
        const char *name;
        Strings other;
        qsizetype shared;
    } cases[] = {
        {"a copy", original, 300},
        {"a copy changed in its last chunk", changedAt(299), 256},
        {"a copy changed in its first chunk", changedAt(3), 0},
        {"a copy changed on a chunk's edge", changedAt(128), 128},
        // The partial last chunk is copied on the first append.
        {"a copy appended to", appended(original), 256},
        {"a copy of a full chunk appended to", appended(original.first(256)), 256},
        {"a shorter copy", original.first(100), 64},
        {"a copy truncated on a chunk's edge", original.first(192), 192},
        {"an equal list built apart", Strings(numbered(300)), 0},
        {"an empty list", Strings(), 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.other.sharedStart(original), c.shared) << c.name;
        EXPECT_EQ(original.sharedStart(c.other), c.shared) << c.name;
        // Whatever they share, equal starts still compare equal element by element.
        EXPECT_GE(c.other.sameStart(original), c.shared) << c.name;
    }
    EXPECT_EQ(original.front(), QStringLiteral("0"));
    EXPECT_EQ(appended(original).toVector().back(), QStringLiteral("more"));
}

// A copy that replaces a few elements holds those apart and keeps reading the
// rest from its original's chunks; taking a grown original's tail keeps the
// replaced elements and shares everything else again.
TEST(ChunkedListTest, ReplacedElementsLeaveTheRestShared)
{
    const Strings original(numbered(300));
    Strings copy = original;
    copy.replace(10, QStringLiteral("ten"));
    copy.replace(200, QStringLiteral("two hundred"));
    EXPECT_EQ(copy.at(10), QStringLiteral("ten"));
    EXPECT_EQ(original.at(10), QStringLiteral("10"));
    EXPECT_EQ(&copy.at(11), &original.at(11));
    EXPECT_EQ(&copy.at(201), &original.at(201));
    EXPECT_EQ(copy.sameStart(original), 10);

    Strings grown = original;
    grown[250] = QStringLiteral("edited");
    for (const QString &item : numbered(30, 300))
        grown.append(item);
    copy.takeTail(grown, 250);
    QList<QString> expected = numbered(330);
    expected[10] = QStringLiteral("ten");
    expected[200] = QStringLiteral("two hundred");
    expected[250] = QStringLiteral("edited");
    expectSame(copy, expected);
    EXPECT_EQ(&copy.at(100), &grown.at(100));
    EXPECT_EQ(&copy.at(240), &grown.at(240));
    EXPECT_EQ(&copy.at(320), &grown.at(320));

    // Set back, nothing is held apart: the lists share every chunk again.
    copy.replace(10, QStringLiteral("10"));
    copy.replace(200, QStringLiteral("200"));
    EXPECT_EQ(copy.sharedStart(grown), 330);
    EXPECT_EQ(copy, grown);

    // Writing through the copy makes the chunk its own, the original untouched.
    copy.replace(5, QStringLiteral("five"));
    copy[6] = QStringLiteral("six");
    copy.append(QStringLiteral("last"));
    EXPECT_EQ(copy.at(5), QStringLiteral("five"));
    EXPECT_EQ(copy.at(6), QStringLiteral("six"));
    EXPECT_EQ(copy.at(7), QStringLiteral("7"));
    EXPECT_EQ(grown.at(6), QStringLiteral("6"));
    EXPECT_EQ(copy.size(), 331);
}
