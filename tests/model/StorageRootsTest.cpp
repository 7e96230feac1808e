/*
 * Checks where the program keeps its files and how it deletes or trashes them. The roots are fixed
 * at first use within a process, so an ordinary run cannot also see the layout of a test host. One
 * test therefore starts this same executable twice with the test host variable set and reads the
 * roots from each child's standard output, its body serving as both parent and child. The tests
 * that change HOME or the XDG variables put the earlier values back, since the whole process
 * shares them.
 */
#include "services/StorageRoots.h"

#include "foundation/system/TestHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

using namespace nemba;

namespace {

struct ChildRoots
{
    QString applicationSupport;
    QString caches;
};

// Runs this test executable again as a test host, where it only reports its roots.
ChildRoots rootsOfATestHostRun()
{
    QProcess child;
    // The child's environment is replaced as a whole, so the variable is added to a copy of this
    // process's environment instead of being set alone.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(testHostVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=StorageRoots.TestHostRootsShareOneFreshFolderPerRun")});
    // Also false when the child could not start. This function returns a value, which rules out
    // ASSERT_TRUE; it runs on and the lookups below fail too.
    EXPECT_TRUE(child.waitForFinished(60'000));
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    // The test framework prints its own lines around the two reports, so ^ and $ have to match at
    // every line: "cachesRoot=/tmp/x" anywhere in the output gives "/tmp/x". Without a match the
    // result is a null string.
    const auto line = [&](const QString &name) {
        const auto match = QRegularExpression(QStringLiteral("^%1=(.*)$").arg(name), QRegularExpression::MultilineOption)
                               .match(output);
        EXPECT_TRUE(match.hasMatch()) << output.toStdString();
        return match.captured(1);
    };
    return {line(QStringLiteral("applicationSupportRoot")), line(QStringLiteral("cachesRoot"))};
}

} // namespace

TEST(StorageRoots, RootsAreComputedOnceAndNotCreated)
{
    // Read before the variables change, so that both roots are already fixed by then.
    const QString support = applicationSupportRoot();
    const QString caches = cachesRoot();
    // Computed once: moving the platform's folders afterwards moves no root.
    QTemporaryDir elsewhere;
    // A null array means the variable was not set, which is how the restoring lines below choose
    // between unsetting and setting.
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    const QByteArray cacheHome = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(elsewhere.path()));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(elsewhere.path()));
    EXPECT_EQ(applicationSupportRoot(), support);
    EXPECT_EQ(cachesRoot(), caches);
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
    dataHome.isNull() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", dataHome);
    cacheHome.isNull() ? qunsetenv("XDG_CACHE_HOME") : qputenv("XDG_CACHE_HOME", cacheHome);

    EXPECT_EQ(storageRoot(StorageFolder::applicationSupport), applicationSupportRoot());
    EXPECT_EQ(storageRoot(StorageFolder::caches), cachesRoot());
    // A test host has its roots in a temporary folder, so the platform paths below do not apply to
    // it.
    if (runsInTestHost())
        return;
    // The platform is asked for its folder again here, so this must come after the variables are
    // restored; otherwise the expected path would lie in the temporary folder.
    EXPECT_EQ(applicationSupportRoot(),
              QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/com.quellbrook.nemba"));
    EXPECT_EQ(cachesRoot(),
              QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/com.quellbrook.nemba"));
}

TEST(StorageRoots, TestHostRootsShareOneFreshFolderPerRun)
{
    if (runsInTestHost()) {
        // The child side: report the roots for the parent to check.
        std::printf("applicationSupportRoot=%s\ncachesRoot=%s\n", qPrintable(applicationSupportRoot()),
                    qPrintable(cachesRoot()));
        std::fflush(stdout);
        // Without this return the child would go on to start children of its own.
        return;
    }
    const ChildRoots first = rootsOfATestHostRun();
    const ChildRoots second = rootsOfATestHostRun();

    // The folder name is an upper-case UUID without braces. The temporary path is escaped because
    // it may hold characters with a meaning in a pattern, such as a dot.
    const QRegularExpression shape(QStringLiteral("^%1/NembaTestHost/[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                                       .arg(QRegularExpression::escape(QDir::tempPath())));
    for (const ChildRoots &roots : {first, second}) {
        const QString base = QFileInfo(roots.applicationSupport).path();
        EXPECT_TRUE(shape.match(base).hasMatch()) << base.toStdString();
        EXPECT_EQ(roots.applicationSupport, base + QStringLiteral("/ApplicationSupport"));
        EXPECT_EQ(roots.caches, base + QStringLiteral("/Caches"));
        // The child has computed and printed its roots, yet no folder was made for them.
        EXPECT_FALSE(QFileInfo::exists(base));
    }
    EXPECT_NE(first.applicationSupport, second.applicationSupport);
}

TEST(StorageRoots, RemoveFilesGoesOnPastFailures)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.json"));
    const QString folder = dir.filePath(QStringLiteral("folder"));
    const QString kept = dir.filePath(QStringLiteral("kept"));
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inner")));
    ASSERT_TRUE(QDir().mkpath(kept + QStringLiteral("/inner")));
    ASSERT_TRUE(QFile::link(kept, link));

    // The missing file comes first, so stopping at the first failure would leave the other three
    // behind.
    removeFiles({dir.filePath(QStringLiteral("missing.json")), link, file, folder});

    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_FALSE(QFileInfo::exists(folder));
    // exists() would follow the link and answer for its target; isSymLink() looks at the link
    // itself.
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(kept + QStringLiteral("/inner"))); // a link goes, not what it points to
}

TEST(StorageRoots, MovingToTheTrashMakesAMissingDataHome)
{
    // A fresh account: a home with no data folder below it, on the same disk
    // as what is trashed, so the home Trash is the one Qt picks.
    QTemporaryDir dir;
    const QString home = dir.filePath(QStringLiteral("home"));
    const QString folder = dir.filePath(QStringLiteral("agent"));
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inner")));
    const QByteArray previousHome = qgetenv("HOME");
    // The optional keeps "not set" apart from "set but empty", so an unset variable stays unset
    // afterwards.
    const std::optional<QByteArray> previousDataHome = qEnvironmentVariableIsSet("XDG_DATA_HOME")
        ? std::optional(qgetenv("XDG_DATA_HOME"))
        : std::nullopt;
    qputenv("HOME", home.toLocal8Bit());
    qunsetenv("XDG_DATA_HOME");
    // Asked while the changed HOME is in force; with XDG_DATA_HOME unset the answer lies below
    // that home.
    const QString dataHome = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    EXPECT_TRUE(dataHome.startsWith(home + u'/'));

    const bool moved = moveToTrash(folder);

    // Restored before the results are checked, and only EXPECT is used since the change, so no
    // failed check can skip this.
    qputenv("HOME", previousHome);
    if (previousDataHome)
        qputenv("XDG_DATA_HOME", *previousDataHome);
    EXPECT_TRUE(moved);
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(QFileInfo::exists(dataHome + QStringLiteral("/Trash/files/agent/inner")));
    // The new data home must not be readable by others: mode 0700 passes, 0755 would leave both
    // bits set.
    EXPECT_EQ(QFileInfo(dataHome).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions{});
}
