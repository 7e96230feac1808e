/*
 * Turns picks into file references in two stages. readPick checks, loads and ingests one pick and
 * runs detached for each; read waits for all of them and then writes the accepted files one by
 * one. A failure travels as a sentence inside the outcome, so one bad pick doesn't stop the
 * others.
 */
#include "ComposerAttachments.h"

#include "AttachmentIngest.h"
#include "AttachmentIntake.h"
#include "FileRepository.h"
#include "FileTypes.h"
#include "foundation/async/AsyncToolkit.h"
#include "foundation/async/DetachedTask.h"

#include <QFile>
#include <QFileInfo>

namespace nemba::ComposerAttachments {

namespace {

// Turns an ingest Failure into a sentence for the user. Any kind other than notADecodableImage is
// reported as too large.
PickOutcome ingested(const QByteArray &data, const QString &mimeType, const QString &name)
{
    try {
        return {AttachmentIngest::ingest(data, mimeType, name, byteBudget, pixelBudget), {}};
    } catch (const AttachmentIngest::Failure &failure) {
        return {std::nullopt, failure.kind() == AttachmentIngest::Failure::Kind::notADecodableImage
                                  ? QStringLiteral("That file isn't an image Nemba can read.")
                                  : QStringLiteral("That image is too large to send.")};
    }
}

} // namespace

PickOutcome readPick(const Pick &pick, bool canStage)
{
    if (pick.kind == Pick::Kind::bytes) {
        // Bytes already in memory pass the same refusal check as files, with their actual size.
        if (const auto refusal = attachmentRefusal(pick.mimeType, canStage, pick.data.size()))
            return {std::nullopt, *refusal};
        return ingested(pick.data, pick.mimeType, pick.name);
    }
    const QString unreadable = QStringLiteral("Nemba couldn't read that file.");
    if (!pick.url.isLocalFile())
        return {std::nullopt, unreadable};
    const QFileInfo info(pick.url.toLocalFile());
    // The type comes from the file name's extension, not from the content.
    const QString mimeType = mimeTypeForFileExtension(info.suffix());
    // A missing file has no size to check; it is reported as unreadable when opening it fails,
    // unless its type is refused first.
    const std::optional<qint64> byteCount = info.exists() ? std::optional(info.size()) : std::nullopt;
    // A file refused by its size is never read.
    if (const auto refusal = attachmentRefusal(mimeType, canStage, byteCount))
        return {std::nullopt, *refusal};
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly))
        return {std::nullopt, unreadable};
    const QByteArray data = file.readAll();
    // readAll can't signal failure through its return value, so without this check a partly read
    // file would pass as whole.
    if (file.error() != QFileDevice::NoError)
        return {std::nullopt, unreadable};
    return ingested(data, mimeType, info.fileName());
}

// The picks are taken by value because the coroutine outlives the call that started it.
QCoro::Task<QList<Result>> read(QList<Pick> picks, bool canStage)
{
    QList<Result> results;
    if (picks.isEmpty())
        co_return results;
    std::vector<QCoro::Task<PickOutcome>> reads;
    reads.reserve(picks.size());
    // Each task holds its own copy of the pick, as it runs apart from this coroutine.
    for (const Pick &pick : std::as_const(picks))
        reads.push_back(runDetached<PickOutcome>([pick, canStage] { return readPick(pick, canStage); }));
    const std::vector<PickOutcome> outcomes = co_await whenAll(std::move(reads));
    for (const PickOutcome &outcome : outcomes) {
        if (!outcome.file) {
            // A refusal is appended in its turn, which keeps results lined up with picks.
            results.append({std::nullopt, outcome.reason});
            continue;
        }
        const BackendFile &file = *outcome.file;
        QCoro::Task<std::optional<FileRepository::WrittenFile>> store =
            FileRepository::writeInline(file, file.inlineData().value_or(QByteArray()));
        const std::optional<FileRepository::WrittenFile> written = co_await std::move(store);
        FileReference reference;
        reference.id = file.id;
        reference.kind = file.kind == BackendFile::Kind::image ? FileReference::Kind::image : FileReference::Kind::file;
        reference.mimeType = file.mimeType;
        reference.name = file.name;
        // If the copy can't be stored, the pick still gives a reference, marked unavailable, and
        // no reason.
        reference.source = written ? FileSource::local(written->fileName) : FileSource::unavailable();
        reference.pixelSize = written && reference.kind == FileReference::Kind::image ? written->pixelSize : std::nullopt;
        if (reference.pixelSize)
            FileRepository::recordPixelSize(reference);
        results.append({reference, QString()});
    }
    co_return results;
}

} // namespace nemba::ComposerAttachments
