/*
 * Offers the file records as coroutine operations while the disk work runs on one serial thread.
 * Each operation passes a function on the records to onRecords, with true if it can change them
 * and false if it only reads or sweeps. Answers handed to answerAfterSave wait for a shared save,
 * so a run of changes costs one write of "files.json". The records, the waiting answers and the
 * save flag sit together in Owned, which the queued jobs reach through a plain pointer.
 */
#include "NembaFileStore.h"

#include "FilePreview.h"
#include "ResponsesTransportError.h"
#include "foundation/async/DetachedTask.h"

#include <QPointer>
#include <QTimer>

namespace nemba {

NembaFileStore::NembaFileStore(GatewayInbox inbox, QObject *parent)
    : QObject(parent)
    , m_inbox(inbox)
    , m_owned(std::make_unique<Owned>(std::move(inbox)))
    , m_thread(std::make_unique<SerialFileWriter>())
{
    // Read on the store's thread: every operation queued after it finds the records.
    Owned *owned = m_owned.get();
    m_thread->add([owned] { owned->records.load(); });
    // The sweep reads the whole inbox: it waits until the window is up.
    QTimer::singleShot(firstSweepDelay, this, [this] {
        Owned *records = m_owned.get();
        m_thread->add([records] { records->records.sweep(); });
    });
}

NembaFileStore::~NembaFileStore()
{
    // Queued jobs hold plain pointers into m_owned, so the thread has to go first, while the
    // records still exist; members are destroyed only after this body.
    m_thread.reset();
}

void NembaFileStore::answerAfterSave(Owned &owned, SerialFileWriter &thread, std::function<void()> answer)
{
    owned.answers.push_back(std::move(answer));
    // Say three changes are queued. The first queues the save behind the other two; these find the
    // flag set and only add their answers. The one save then covers all three.
    if (owned.saveQueued)
        return;
    owned.saveQueued = true;
    // Behind every operation queued so far: they share this one write.
    Owned *shared = &owned;
    thread.add([shared] { saveAndAnswer(*shared); });
}

void NembaFileStore::saveAndAnswer(Owned &owned)
{
    // Reset before the records are taken, so a later change queues a save of its own instead of
    // relying on this one.
    owned.saveQueued = false;
    if (const std::optional<QByteArray> encoded = owned.records.takeChanges())
        owned.records.save(*encoded);
    // Answers go out only after the save was attempted. They are moved out first, leaving the
    // shared list empty for the next run.
    std::vector<std::function<void()>> answers = std::exchange(owned.answers, {});
    for (const std::function<void()> &answer : answers)
        answer();
    // Sweeping comes last so that no caller waits while the inbox is read through.
    if (owned.records.takeSweep())
        owned.records.sweep();
}

QCoro::Task<NembaFile> NembaFileStore::store(QByteArray bytes, QString name, QString mimeType, QString agentID,
                                             QString ownerID, QString fileID)
{
    return onRecords<NembaFile>(
        [bytes = std::move(bytes), name = std::move(name), mimeType = std::move(mimeType), agentID = std::move(agentID),
         ownerID = std::move(ownerID), fileID = std::move(fileID)](NembaFileRecords &records) {
            return records.store(bytes, name, mimeType, agentID, ownerID, fileID);
        },
        true);
}

QCoro::Task<NembaFile> NembaFileStore::registerFile(BackendFile file, QString sessionID, QString agentID, QString ownerID)
{
    return onRecords<NembaFile>(
        [file = std::move(file), sessionID = std::move(sessionID), agentID = std::move(agentID),
         ownerID = std::move(ownerID)](NembaFileRecords &records) {
            return records.registerFile(file, sessionID, agentID, ownerID);
        },
        true);
}

QCoro::Task<std::optional<QByteArray>> NembaFileStore::cachedData(QString fileID, FileRepresentation representation,
                                                                  QString agentID, QString ownerID)
{
    return onRecords<std::optional<QByteArray>>(
        [fileID = std::move(fileID), representation, agentID = std::move(agentID),
         ownerID = std::move(ownerID)](NembaFileRecords &records) {
            // Passed as a read although it may touch the stored copy: the records themselves stay
            // the same, so there is nothing to save.
            return records.cachedData(fileID, representation, agentID, ownerID);
        },
        false);
}

// Works in three steps: ask the records whether a preview applies, make the JPEG away from the
// store's thread, then return to that thread to keep it. Other operations can run between the
// steps, so the digest from the first travels to the last. If the file changed meanwhile,
// keepPreview throws and the caller gets no preview.
QCoro::Task<QByteArray> NembaFileStore::makePreview(QString fileID, QString agentID, QString ownerID, QByteArray original)
{
    struct Wanted
    {
        bool wanted = false;
        std::optional<QString> digest;
    };
    // The ids are copied into this function, not moved, because the last step needs them again.
    QCoro::Task<Wanted> asking = onRecords<Wanted>(
        [fileID, agentID, ownerID](NembaFileRecords &records) {
            Wanted wanted;
            wanted.wanted = records.wantsPreview(fileID, agentID, ownerID, wanted.digest);
            return wanted;
        },
        false);
    const Wanted wanted = co_await std::move(asking);
    // A file that is no image, or is an SVG, is its own preview: the caller gets the original
    // bytes back and nothing is stored.
    if (!wanted.wanted)
        co_return original;

    // Named first: GCC 12 may destroy a temporary in a co_await expression twice.
    QCoro::Task<std::optional<QByteArray>> making
        = runDetached<std::optional<QByteArray>>([original] { return makePreviewJPEG(original); });
    const std::optional<QByteArray> preview = co_await std::move(making);
    if (!preview)
        throw ResponsesTransportError(QStringLiteral("nemba:file_invalid"),
                                      QStringLiteral("The image preview could not be created."));
    QCoro::Task<> keeping = onRecords<void>(
        [fileID, agentID, ownerID, digest = wanted.digest, bytes = *preview](NembaFileRecords &records) {
            records.keepPreview(fileID, agentID, ownerID, digest, bytes);
        },
        true);
    // Awaited so that a failure to keep the preview reaches the caller, and the bytes are returned
    // only once they are recorded.
    co_await std::move(keeping);
    co_return *preview;
}

QCoro::Task<NembaFileStore::Source> NembaFileStore::source(QString fileID, QString agentID, QString ownerID)
{
    return onRecords<Source>(
        [fileID = std::move(fileID), agentID = std::move(agentID), ownerID = std::move(ownerID)](NembaFileRecords &records) {
            return records.source(fileID, agentID, ownerID);
        },
        false);
}

QCoro::Task<std::optional<NembaFile>> NembaFileStore::fileRecord(QString fileID, QString agentID, QString ownerID)
{
    return onRecords<std::optional<NembaFile>>(
        [fileID = std::move(fileID), agentID = std::move(agentID), ownerID = std::move(ownerID)](NembaFileRecords &records) {
            return records.fileRecord(fileID, agentID, ownerID);
        },
        false);
}

QCoro::Task<> NembaFileStore::storeLoaded(QByteArray bytes, QString fileID, QString agentID, QString ownerID)
{
    return onRecords<void>(
        [bytes = std::move(bytes), fileID = std::move(fileID), agentID = std::move(agentID),
         ownerID = std::move(ownerID)](NembaFileRecords &records) { records.storeLoaded(bytes, fileID, agentID, ownerID); },
        true);
}

QCoro::Task<BackendAttachment> NembaFileStore::attachment(QString fileID, QString agentID, QString ownerID)
{
    return onRecords<BackendAttachment>(
        [fileID = std::move(fileID), agentID = std::move(agentID), ownerID = std::move(ownerID)](NembaFileRecords &records) {
            return records.attachment(fileID, agentID, ownerID);
        },
        false);
}

QCoro::Task<> NembaFileStore::sweep()
{
    // Removes copies from the inbox but leaves the records alone, so no save is needed; storedPath
    // notices missing copies when they are next asked for.
    return onRecords<void>([](NembaFileRecords &records) { records.sweep(); }, false);
}

} // namespace nemba
