/*
 * Tests the on-disk inbox, which keeps files in a folder per owner and names them by a digest of
 * their bytes. Storing checks the declared size, the form of the digest, the count and the
 * content, and leaves no file behind when one of them is wrong. A sweep removes files by age and
 * then, if the rest exceeds the cap, the oldest until it fits. The moment is passed to the sweep,
 * so the tests plant files with chosen times around it. Looking a file up protects it from
 * eviction, and symbolic links are never followed out of the inbox.
 */
#include "GatewayInbox.h"

#include "foundation/system/Log.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/time.h>

using namespace nemba;

namespace {

class Inbox : public ::testing::Test
{
protected:
    // Plants a file without going through the inbox, so that name, size and time can be chosen
    // freely, even for names the inbox would not give.
    QString put(const QString &owner, const QString &name, qint64 size, const QDateTime &modified)
    {
        QDir().mkpath(inbox.directory(owner));
        const QString path = inbox.directory(owner) + u'/' + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(size, 'x'));
        // Writes the buffered bytes out before the time is set; written later, on closing, they
        // would reset the modification time to the present.
        file.flush();
        EXPECT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
        return path;
    }

    QTemporaryDir folder;
    // Needs folder's path and so must be declared after it.
    GatewayInbox inbox{folder.path() + QStringLiteral("/Inbox")};
    // A fixed moment makes the age limits testable to the second.
    const QDateTime now = QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
};

} // namespace

TEST_F(Inbox, StoresVerifiedFilesUnderTheirDigest)
{
    const QByteArray bytes("hello");
    const QString digest = GatewayInbox::digest(bytes);
    const QString path = inbox.write(QStringLiteral("agent"), bytes, QStringLiteral("text/plain"), digest);
    EXPECT_EQ(QFileInfo(path).fileName(), digest + QStringLiteral(".txt"));
    // The mask covers Qt's permission bits for the group and for others, so just the owner may
    // enter the folder.
    EXPECT_EQ(QFileInfo(inbox.directory(QStringLiteral("agent"))).permissions() & 0x0077, 0);
    // The same bytes again replace the file in one step: one stored file.
    inbox.write(QStringLiteral("agent"), bytes, QStringLiteral("text/plain"), digest);
    EXPECT_EQ(QDir(inbox.directory(QStringLiteral("agent"))).entryList(QDir::Files).size(), 1);

    struct Case
    {
        const char *name;
        QString digest;
        qint64 count;
        QList<QByteArray> chunks;
        GatewayInbox::Failure::Kind kind;
    };
    // "hello" has 5 bytes, so declaring 6 or 4 misses the count from either side. The first row
    // delivers no chunk and still fails as too large and not as a size mismatch, so the declared
    // size is judged before the content.
    const QList<Case> cases{
        {"over the limit", digest, GatewayInbox::largestFile + 1, {}, GatewayInbox::Failure::Kind::tooLarge},
        {"upper case", digest.toUpper(), 5, {bytes}, GatewayInbox::Failure::Kind::malformedDigest},
        {"whole SHA-256", digest + digest, 5, {bytes}, GatewayInbox::Failure::Kind::malformedDigest},
        {"short", digest, 6, {bytes}, GatewayInbox::Failure::Kind::sizeMismatch},
        {"long", digest, 4, {bytes}, GatewayInbox::Failure::Kind::sizeMismatch},
        {"other bytes", digest, 5, {QByteArray("world")}, GatewayInbox::Failure::Kind::digestMismatch},
        {"empty with a digest of bytes", digest, 0, {}, GatewayInbox::Failure::Kind::digestMismatch},
    };
    for (const Case &testCase : cases) {
        QList<QByteArray> chunks = testCase.chunks;
        // An empty array marks the end of the data, as the source has no other way to say so.
        const auto next = [&]() -> QByteArray { return chunks.isEmpty() ? QByteArray() : chunks.takeFirst(); };
        try {
            inbox.store(QStringLiteral("other"), testCase.digest, QStringLiteral("text/plain"), testCase.count, next);
            // Reached just when store did not throw.
            ADD_FAILURE() << testCase.name;
        } catch (const GatewayInbox::Failure &failure) {
            EXPECT_EQ(failure.kind(), testCase.kind) << testCase.name;
        }
        // No partial file stays behind.
        EXPECT_TRUE(QDir(inbox.directory(QStringLiteral("other"))).entryList(QDir::Files).isEmpty()) << testCase.name;
    }
    // A file without bytes is valid if the digest is that of no bytes; the last row failed for its
    // digest, not for being empty.
    const QString empty = inbox.write(QStringLiteral("other"), {}, QStringLiteral("text/plain"), GatewayInbox::digest({}));
    EXPECT_EQ(QFileInfo(empty).size(), 0);
}

TEST_F(Inbox, SweepsByAgeThenBySize)
{
    using namespace std::chrono_literals;
    // Unfinished files have a limit of their own, an hour: 59 minutes stays and 61 minutes goes.
    const QString partialYoung = put(QStringLiteral("a"), QStringLiteral("x.txt.A.partial"), 10, now.addSecs(-59 * 60));
    const QString partialOld = put(QStringLiteral("a"), QStringLiteral("y.txt.B.partial"), 10, now.addSecs(-61 * 60));
    // 604,800 seconds are exactly 7 days. A file of that age stays and one a second older goes, so
    // the limit itself is still allowed.
    const QString weekOld = put(QStringLiteral("a"), QStringLiteral("week.txt"), 10, now.addSecs(-604'800));
    const QString older = put(QStringLiteral("a"), QStringLiteral("older.txt"), 10, now.addSecs(-604'801));
    const QString lonely = put(QStringLiteral("b"), QStringLiteral("gone.txt"), 10, now.addDays(-8));
    inbox.sweep(now, GatewayInbox::sizeCap);
    EXPECT_TRUE(QFile::exists(partialYoung));
    EXPECT_FALSE(QFile::exists(partialOld));
    EXPECT_TRUE(QFile::exists(weekOld));
    EXPECT_FALSE(QFile::exists(older));
    EXPECT_FALSE(QFile::exists(lonely));
    // The sweep removed the only file in this owner's folder, and the emptied folder goes with it.
    EXPECT_FALSE(QFileInfo::exists(inbox.directory(QStringLiteral("b"))));

    QStringList lines;
    QMutex mutex;
    LogForwarding::install([&](LogLevel, const char *, const QString &message) {
        QMutexLocker lock(&mutex);
        lines.append(message);
    });
    // Clears what the first sweep left, so that the next total is exactly 3 × 60 = 180 bytes.
    QDir(inbox.directory(QStringLiteral("a"))).removeRecursively();
    const QString threeDays = put(QStringLiteral("c"), QStringLiteral("3.txt"), 60, now.addDays(-3));
    const QString twoDays = put(QStringLiteral("c"), QStringLiteral("2.txt"), 60, now.addDays(-2));
    const QString oneDay = put(QStringLiteral("c"), QStringLiteral("1.txt"), 60, now.addDays(-1));
    // 180 bytes exceed the cap of 100. Dropping the file of three days leaves 120, still too much;
    // dropping the next leaves 60, which fits, so the newest stays.
    inbox.sweep(now, 100);
    // The callback refers to the local list and mutex, so it must be uninstalled before they go;
    // after that the list is read without the lock.
    LogForwarding::install({});
    EXPECT_TRUE(lines.contains(QStringLiteral("inbox over cap at 180 bytes; evicting oldest"))) << lines.join(u'\n').toStdString();
    EXPECT_FALSE(QFile::exists(threeDays));
    EXPECT_FALSE(QFile::exists(twoDays));
    EXPECT_TRUE(QFile::exists(oneDay));
}

TEST_F(Inbox, AFileInUseIsTheLastToBeEvicted)
{
    const QByteArray older("older bytes");
    const QByteArray newer("newer bytes");
    const QString olderPath = inbox.write(QStringLiteral("k"), older, QStringLiteral("text/plain"), GatewayInbox::digest(older));
    const QString newerPath = inbox.write(QStringLiteral("k"), newer, QStringLiteral("text/plain"), GatewayInbox::digest(newer));
    {
        QFile file(olderPath);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Real time is used in this test instead of the fixed moment, since the lookup below has
        // to count as a use in the present.
        file.setFileTime(QDateTime::currentDateTimeUtc().addDays(-2), QFileDevice::FileModificationTime);
        QFile other(newerPath);
        ASSERT_TRUE(other.open(QIODevice::ReadWrite));
        other.setFileTime(QDateTime::currentDateTimeUtc().addDays(-1), QFileDevice::FileModificationTime);
    }
    // Counts as a use of the file. Without it the file two days old would be evicted before the
    // one a day old.
    EXPECT_TRUE(inbox.existingFile(QStringLiteral("k"), GatewayInbox::digest(older), QStringLiteral("text/plain")));
    // Both files have 11 bytes, 22 together, and the cap is 11: one has to go, and the one left
    // just fits.
    inbox.sweep(QDateTime::currentDateTimeUtc(), older.size());
    EXPECT_TRUE(QFile::exists(olderPath));
    EXPECT_FALSE(QFile::exists(newerPath));
}

// An inbox folder that is a link to a person's own folder: nothing there is
// removed, whatever its age, its name or the cap. A link inside a folder of
// the inbox goes as a link.
TEST_F(Inbox, ASweepNeverReachesThroughALink)
{
    QTemporaryDir person;
    const auto personsFile = [&](const QString &name, const QDateTime &modified) {
        const QString path = person.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(60, 'p'));
        file.flush();
        EXPECT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
        return path;
    };
    // Each file would fall to a different rule: the photo to the age limit of a week, the partial
    // file to its hour, and the fresh video to the cap, since the three make 180 bytes against
    // 100.
    const QStringList personsFiles{personsFile(QStringLiteral("photo.jpg"), now.addDays(-8)),
                                   personsFile(QStringLiteral("notes.txt.partial"), now.addDays(-1)),
                                   personsFile(QStringLiteral("video.mp4"), now.addSecs(-60))};
    const QString root = folder.path() + QStringLiteral("/Inbox");
    const struct
    {
        const char *name;
        QString link;
    } cases[] = {
        {"an owner's folder", inbox.directory(QStringLiteral("phone"))},
        {"the inbox itself", root},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the inbox so that the link can take its place; in the second case the link is the
        // inbox folder itself.
        QDir(root).removeRecursively();
        QDir().mkpath(QFileInfo(c.link).absolutePath());
        ASSERT_TRUE(QFile::link(person.path(), c.link));
        inbox.sweep(now, 100);
        // Emptying the whole inbox must stop at the link just as the sweep does.
        inbox.removeAll();
        for (const QString &path : personsFiles)
            EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
        // Removes the link and not the folder it names, so that the next round does not begin with
        // a recursive removal through it.
        QFile::remove(c.link);
    }

    // An old link in a folder of the inbox's own: the link goes, what it names stays.
    QDir(root).removeRecursively();
    const QString kept = put(QStringLiteral("phone"), QStringLiteral("kept.txt"), 10, now.addSecs(-60));
    const QString link = inbox.directory(QStringLiteral("phone")) + QStringLiteral("/old-link");
    ASSERT_TRUE(QFile::link(personsFiles.constFirst(), link));
    // The two equal entries are the access and the modification time, 8 days back and so past the
    // limit of a week.
    const timeval old[2] = {{now.addDays(-8).toSecsSinceEpoch(), 0}, {now.addDays(-8).toSecsSinceEpoch(), 0}};
    // lutimes sets the times of the link itself; a call that follows links would age the person's
    // file instead and leave the link fresh.
    ASSERT_EQ(::lutimes(QFile::encodeName(link).constData(), old), 0);
    inbox.sweep(now, GatewayInbox::sizeCap);
    // isSymLink looks at the link and not at its target, so false means that the link is gone.
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFile::exists(kept));
    for (const QString &path : personsFiles)
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
}
