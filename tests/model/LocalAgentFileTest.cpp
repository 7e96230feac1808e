#include "services/LocalAgentFile.h"

#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace nemba;
using LocalAgentFile::NamedFile;

namespace {

// Handle texts as the agents' side writes them: Base64 of compact JSON with
// sorted keys and escaped solidi.
const QString kGoldenHandle = QStringLiteral(
    "eyJpbm9kZSI6MTg0NDY3NDQwNzM3MDk1NTE2MTUsIm1vZGlmaWVkTmFub3NlY29uZHMiOjEyMzQ1Njc4OSwibW9kaWZpZWRTZWNvbmRzIjoxNzAw"
    "MDAwMDAwLCJwYXRoIjoiXC9Vc2Vyc1wvYW5hXC9NZWluIE9yZG5lclwvw7wudHh0Iiwic2l6ZSI6NDA5NiwidmVyc2lvbiI6MX0=");
const NamedFile kGoldenFile{1, QStringLiteral("/Users/ana/Mein Ordner/\u00fc.txt"), 4096, 1700000000, 123456789,
                            18446744073709551615ULL};

const QString kSmallHandle = QStringLiteral(
    "eyJpbm9kZSI6MTIzNDUsIm1vZGlmaWVkTmFub3NlY29uZHMiOjAsIm1vZGlmaWVkU2Vjb25kcyI6LTUsInBhdGgiOiJcL3RtcFwvYSIsInNpemUiOjEsInZlcnNpb24iOjF9");
const NamedFile kSmallFile{1, QStringLiteral("/tmp/a"), 1, -5, 0, 12345};

void localAgentFileWriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void setModified(const QString &path, qint64 seconds, qint64 nanoseconds)
{
    const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

NamedFile handleFor(const QString &path)
{
    const auto handle = test::runSync(LocalAgentFile::makeHandle(path));
    if (!handle) {
        ADD_FAILURE() << "no handle for " << path.toStdString();
        return {};
    }
    const auto file = LocalAgentFile::decodeHandle(*handle);
    if (!file) {
        ADD_FAILURE() << "handle does not decode: " << handle->toStdString();
        return {};
    }
    return *file;
}

std::optional<QByteArray> read(const NamedFile &file)
{
    return test::runSync(LocalAgentFile::readVerified(file));
}

QString base64(const QByteArray &json)
{
    return QString::fromLatin1(json.toBase64());
}

} // namespace

TEST(LocalAgentFile, GoldenHandlesDecodeAndEncodeByteForByte)
{
    EXPECT_EQ(LocalAgentFile::decodeHandle(kGoldenHandle), kGoldenFile);
    EXPECT_EQ(LocalAgentFile::encodeHandle(kGoldenFile), kGoldenHandle);
    EXPECT_EQ(LocalAgentFile::decodeHandle(kSmallHandle), kSmallFile);
    EXPECT_EQ(LocalAgentFile::encodeHandle(kSmallFile), kSmallHandle);
}

TEST(LocalAgentFile, DecodesOtherKeyOrdersSpacingAndExtraKeys)
{
    const auto file = LocalAgentFile::decodeHandle(
        base64(R"({ "version": 1, "size": 1, "path": "/tmp/a", "extra": [1, {"inode": 7}],
                    "modifiedSeconds": -5, "modifiedNanoseconds": 0, "inode": 12345 })"));
    EXPECT_EQ(file, kSmallFile);
}

TEST(LocalAgentFile, RejectsTextsThatAreNotVersionOneHandles)
{
    const QString valid = kSmallHandle;
    const struct
    {
        const char *label;
        QString text;
    } cases[] = {
        {"empty", QString()},
        {"not Base64", QStringLiteral("not a handle!")},
        {"padding removed", kGoldenHandle.chopped(1)},
        {"line break inside", valid.left(8) + QLatin1Char('\n') + valid.mid(8)},
        {"URL-safe alphabet", QString(valid).replace(QLatin1Char('+'), QLatin1Char('-'))
                                  .replace(QLatin1Char('/'), QLatin1Char('_'))
                                  .replace(QLatin1Char('L'), QLatin1Char('-'))},
        {"non-ASCII", QStringLiteral("\u00e9\u00e9\u00e9\u00e9")},
        {"not JSON", base64("inode=1")},
        {"array", base64(R"([1,2])")},
        {"version 2", base64(R"({"inode":1,"modifiedNanoseconds":0,"modifiedSeconds":0,"path":"\/a","size":1,"version":2})")},
        {"no version", base64(R"({"inode":1,"modifiedNanoseconds":0,"modifiedSeconds":0,"path":"\/a","size":1})")},
        {"no inode", base64(R"({"modifiedNanoseconds":0,"modifiedSeconds":0,"path":"\/a","size":1,"version":1})")},
        {"null inode", base64(R"({"inode":null,"modifiedNanoseconds":0,"modifiedSeconds":0,"path":"\/a","size":1,"version":1})")},
        {"inode as text", base64(R"({"inode":"1","modifiedNanoseconds":0,"modifiedSeconds":0,"path":"\/a","size":1,"version":1})")},
        {"negative inode", base64(R"({"inode":-1,"modifiedNanoseconds":0,"modifiedSeconds":0,"path":"\/a","size":1,"version":1})")},
        {"inode past 64 bits", base64(R"({"inode":18446744073709551616,"modifiedNanoseconds":0,"modifiedSeconds":0,"path":"\/a","size":1,"version":1})")},
        {"fractional inode", base64(R"({"inode":1.5,"modifiedNanoseconds":0,"modifiedSeconds":0,"path":"\/a","size":1,"version":1})")},
        {"size as text", base64(R"({"inode":1,"modifiedNanoseconds":0,"modifiedSeconds":0,"path":"\/a","size":"1","version":1})")},
        {"path as number", base64(R"({"inode":1,"modifiedNanoseconds":0,"modifiedSeconds":0,"path":1,"size":1,"version":1})")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(LocalAgentFile::decodeHandle(c.text), std::nullopt) << c.label;
}

TEST(LocalAgentFile, LargeInodeKeepsEveryDigit)
{
    // 2^63 + 1 is not a double; read as one it would come back as 2^63.
    const auto file = LocalAgentFile::decodeHandle(base64(
        R"({"inode":9223372036854775809,"modifiedNanoseconds":0,"modifiedSeconds":0,"path":"\/a","size":1,"version":1})"));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->inode, 9223372036854775809ULL);
    EXPECT_EQ(LocalAgentFile::decodeHandle(LocalAgentFile::encodeHandle(*file)), file);
}

TEST(LocalAgentFile, FileIDHashesPrefixAndExpandedPath)
{
    EXPECT_EQ(LocalAgentFile::fileID(QStringLiteral("hermes:"), QStringLiteral("/home/ana/report.pdf")),
              QStringLiteral("file_118e2154cd79e3d870b2be58856fab5c"));

    const QString home = QDir::homePath();
    const QString prefix = QStringLiteral("p");
    EXPECT_EQ(LocalAgentFile::fileID(prefix, QStringLiteral("~/notes/a.txt")),
              LocalAgentFile::fileID(prefix, home + QStringLiteral("/notes/a.txt")));
    EXPECT_EQ(LocalAgentFile::fileID(prefix, QStringLiteral("~")), LocalAgentFile::fileID(prefix, home));
    EXPECT_EQ(LocalAgentFile::fileID(prefix, QStringLiteral("~root/a")), LocalAgentFile::fileID(prefix, QStringLiteral("/root/a")));
    // Only the tilde is expanded; ".." stays as written, and an unknown user is left alone.
    EXPECT_NE(LocalAgentFile::fileID(prefix, QStringLiteral("/a/../b")), LocalAgentFile::fileID(prefix, QStringLiteral("/b")));
    EXPECT_EQ(LocalAgentFile::fileID(prefix, QStringLiteral("~no-such-user-x/a")),
              LocalAgentFile::fileID(prefix + QStringLiteral("~no-such-user-x"), QStringLiteral("/a")));
    EXPECT_NE(LocalAgentFile::fileID(QStringLiteral("a"), QStringLiteral("/x")),
              LocalAgentFile::fileID(QStringLiteral("b"), QStringLiteral("/x")));
}

TEST(LocalAgentFile, HandleReadsBackTheFileExactly)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.bin"));
    const QByteArray bytes("\x00\x01report\xff", 10);
    localAgentFileWriteFile(path, bytes);

    const NamedFile file = handleFor(path);
    struct stat status{};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    EXPECT_EQ(file.path, QFileInfo(path).canonicalFilePath());
    EXPECT_EQ(file.size, 10);
    EXPECT_EQ(file.inode, quint64(status.st_ino));
    EXPECT_EQ(file.modifiedSeconds, qint64(status.st_mtim.tv_sec));
    EXPECT_EQ(file.modifiedNanoseconds, qint64(status.st_mtim.tv_nsec));
    EXPECT_EQ(read(file), bytes);
}

TEST(LocalAgentFile, HandleOfALinkRecordsItsTarget)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("target.txt"));
    localAgentFileWriteFile(target, "content");
    const QString link = dir.filePath(QStringLiteral("link.txt"));
    ASSERT_TRUE(QFile::link(target, link));

    const NamedFile file = handleFor(link);
    EXPECT_EQ(file.path, QFileInfo(target).canonicalFilePath());
    EXPECT_EQ(file, handleFor(target));
    EXPECT_EQ(read(file), QByteArray("content"));
}

TEST(LocalAgentFile, HandlesOnlyForNonEmptyRegularFilesUpTo100MiB)
{
    QTemporaryDir dir;
    const auto sized = [&](const QString &name, qint64 size) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        EXPECT_TRUE(file.resize(size)); // sparse: costs no disk
        return path;
    };
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString dangling = dir.filePath(QStringLiteral("dangling"));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("gone")), dangling));

    const struct
    {
        const char *label;
        QString path;
        bool accepted;
    } cases[] = {
        {"one byte", sized(QStringLiteral("one"), 1), true},
        {"exactly 100 MiB", sized(QStringLiteral("max"), 104'857'600), true},
        {"one byte over", sized(QStringLiteral("over"), 104'857'601), false},
        {"empty", sized(QStringLiteral("empty"), 0), false},
        {"folder", dir.path(), false},
        {"missing", dir.filePath(QStringLiteral("missing")), false},
        {"pipe", fifo, false},
        {"dangling link", dangling, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(test::runSync(LocalAgentFile::makeHandle(c.path)).has_value(), c.accepted) << c.label;
}

TEST(LocalAgentFile, ReadFailsOnceTheFileIsNoLongerTheSame)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.txt"));
    const QString elsewhere = dir.filePath(QStringLiteral("other.txt"));

    const struct
    {
        const char *label;
        std::function<void(const NamedFile &)> change;
    } cases[] = {
        {"rewritten with the same length",
         [&](const NamedFile &f) {
             localAgentFileWriteFile(path, "HELLO"); // same inode, new content
             setModified(path, f.modifiedSeconds + 1, f.modifiedNanoseconds);
         }},
        {"replaced by another file",
         [&](const NamedFile &f) {
             // Same size and time: only the inode tells it apart.
             localAgentFileWriteFile(elsewhere, "world");
             setModified(elsewhere, f.modifiedSeconds, f.modifiedNanoseconds);
             ASSERT_EQ(::rename(QFile::encodeName(elsewhere).constData(), QFile::encodeName(path).constData()), 0);
         }},
        {"touched", [&](const NamedFile &f) { setModified(path, f.modifiedSeconds, f.modifiedNanoseconds + 1); }},
        {"appended to",
         [&](const NamedFile &f) {
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write("!");
             file.close();
             setModified(path, f.modifiedSeconds, f.modifiedNanoseconds);
         }},
        {"moved away", [&](const NamedFile &) { ASSERT_TRUE(QFile::rename(path, elsewhere)); }},
        {"replaced by a pipe",
         [&](const NamedFile &) {
             ASSERT_TRUE(QFile::remove(path));
             ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
         }},
    };
    for (const auto &c : cases) {
        QFile::remove(path);
        QFile::remove(elsewhere);
        localAgentFileWriteFile(path, "hello");
        setModified(path, 1700000000, 5);
        const NamedFile file = handleFor(path);
        ASSERT_EQ(read(file), QByteArray("hello")) << c.label;
        c.change(file);
        EXPECT_EQ(read(file), std::nullopt) << c.label;
    }
}

TEST(LocalAgentFile, ReadRefusesARecordThatIsNotOfVersionOne)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f.txt"));
    localAgentFileWriteFile(path, "hello");
    NamedFile file = handleFor(path);
    file.version = 2;
    EXPECT_EQ(read(file), std::nullopt);
}
