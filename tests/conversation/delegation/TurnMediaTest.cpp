/*
 * Checks how a turn's file list changes when another version of a file arrives, and when files
 * alone count as a reply. Many of the rules depend on whether a file's bytes are on disk, so a
 * small Disk stands behind the FileOnDiskTest predicate, and files are added to it between checks
 * to change the outcome.
 */
#include "DelegationTestSupport.h"
#include "DelegationTurn.h"

#include <QSet>

#include <gtest/gtest.h>

namespace nemba {
namespace {

using namespace nemba::test;

// Files on disk, compared whole, standing in for the file repository.
struct Disk
{
    QList<FileReference> present;

    // The lambda keeps a pointer to this Disk, so it sees files added later and must not outlive
    // it.
    [[nodiscard]] FileOnDiskTest test() const
    {
        return [this](const FileReference &file) { return present.contains(file); };
    }
    void add(const FileReference &file) { present.append(file); }
};

TEST(TurnMedia, ShouldReplaceMediaRules)
{
    Disk disk;
    const FileReference backend = backendFile(QStringLiteral("f"));
    // Same id but another bot: as whole references are compared, having one on disk says nothing
    // about the other.
    FileReference newerBackend = backendFile(QStringLiteral("f"), QStringLiteral("bot-b"));
    FileReference local = localFile(QStringLiteral("f"));
    const FileReference unavailable = unavailableFile(QStringLiteral("f"));

    EXPECT_TRUE(shouldReplaceMedia(backend, local, disk.test())) << "a final source beats a fetchable one";
    EXPECT_FALSE(shouldReplaceMedia(local, backend, disk.test()));
    EXPECT_TRUE(shouldReplaceMedia(backend, newerBackend, disk.test())) << "between fetchable ones the newer wins";
    EXPECT_TRUE(shouldReplaceMedia(backend, unavailable, disk.test()));
    disk.add(backend);
    EXPECT_FALSE(shouldReplaceMedia(backend, unavailable, disk.test())) << "bytes at hand are kept";
    EXPECT_FALSE(shouldReplaceMedia(backend, newerBackend, disk.test()));
    EXPECT_TRUE(shouldReplaceMedia(backend, local, disk.test()));
    // With both on disk no bytes are lost by switching, so the newer one wins again.
    disk.add(newerBackend);
    EXPECT_TRUE(shouldReplaceMedia(backend, newerBackend, disk.test()));
}

TEST(TurnMedia, UpsertAndMerge)
{
    Disk disk;
    const FileReference kept = backendFile(QStringLiteral("kept"));
    const FileReference fetched = backendFile(QStringLiteral("fetched"));
    const FileReference gone = backendFile(QStringLiteral("gone"));
    const FileReference final = localFile(QStringLiteral("final"));
    const FileReference nowhere = unavailableFile(QStringLiteral("nowhere"));
    disk.add(fetched);

    DelegationTurn turn = turnWith(QStringLiteral("t"));
    for (const FileReference &file : {kept, fetched, gone, final, nowhere})
        turn.upsertMedia(file, disk.test());
    turn.upsertMedia(unavailableFile(QStringLiteral("fetched")), disk.test());
    EXPECT_EQ(turn.media.at(1), fetched) << "an on-disk file is not traded for an unavailable one";

    DelegationTurn incomplete = turn;
    incomplete.mergeMedia({}, false, disk.test());
    EXPECT_EQ(incomplete.media, turn.media);

    // A complete list drops a fetchable file that it omits and that is not on disk, here gone. The
    // file fetched is on disk and stays, and so do the local file and the unavailable one.
    DelegationTurn complete = turn;
    complete.mergeMedia({kept}, true, disk.test());
    EXPECT_EQ(complete.media, (QList<FileReference>{kept, fetched, final, nowhere}));
    // Now kept is omitted too and goes by the same rule.
    complete.mergeMedia({}, true, disk.test());
    EXPECT_EQ(complete.media, (QList<FileReference>{fetched, final, nowhere}));
    const FileReference added = backendFile(QStringLiteral("added"));
    complete.mergeMedia({added}, true, disk.test());
    EXPECT_EQ(complete.media.constLast(), added);
    EXPECT_EQ(complete.attachments, turn.attachments);
}

TEST(TurnMedia, ConversationTurnHasReply)
{
    Disk disk;
    ConversationTurn<FileReference> record;
    record.text = QStringLiteral(" \n");
    EXPECT_FALSE(conversationTurnHasReply(record, disk.test()));
    // A fetchable file counts as a reply once its bytes are on disk; an unavailable one, further
    // down, counts without them.
    record.media = {backendFile(QStringLiteral("b"))};
    EXPECT_FALSE(conversationTurnHasReply(record, disk.test()));
    disk.add(record.media.at(0));
    EXPECT_TRUE(conversationTurnHasReply(record, disk.test())) << "once cached";
    record.media = {unavailableFile(QStringLiteral("u"))};
    EXPECT_TRUE(conversationTurnHasReply(record, disk.test()));
    record.media.clear();
    record.text = QStringLiteral("reply");
    EXPECT_TRUE(conversationTurnHasReply(record, disk.test()));
}

} // namespace
} // namespace nemba
