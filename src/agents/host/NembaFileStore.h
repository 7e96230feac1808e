#pragma once

#include "NembaFileRecords.h"

#include "foundation/async/AsyncResult.h"
#include "services/SerialFileWriter.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace nemba {

// The record of every file the local agent host hands out: uploads of its
// callers and files its agents produce (see NembaFileRecords).
//
// The records and every disk operation on them live on the store's own thread,
// a serial queue: operations run there one at a time, in the order they were
// asked for, and each caller resumes on its own thread with the result. An
// operation that changes the records is answered once "files.json" holds the
// change, so that nothing answered is lost to a kill; the operations queued
// together are saved with one write. Loading the records is queued when the
// store is made, and sweeping the inbox once the window is up, so neither
// holds anyone up.
class NembaFileStore : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 largestFile = NembaFileRecords::largestFile;
    using Source = NembaFileRecords::Source;
    // How long after it is made the store sweeps the inbox.
    static constexpr std::chrono::milliseconds firstSweepDelay = std::chrono::seconds(2);

    explicit NembaFileStore(GatewayInbox inbox, QObject *parent = nullptr);
    // Finishes the operations queued; their callers are not resumed.
    ~NembaFileStore() override;

    // Stores uploaded or inline bytes as the file `fileID` of the agent, readable by `ownerID`.
    [[nodiscard]] QCoro::Task<NembaFile> store(QByteArray bytes, QString name, QString mimeType, QString agentID,
                                               QString ownerID, QString fileID);
    // Records a file an agent produced in a session.
    [[nodiscard]] QCoro::Task<NembaFile> registerFile(BackendFile file, QString sessionID, QString agentID,
                                                      QString ownerID);
    // The stored bytes of the representation, or none when no copy is kept.
    [[nodiscard]] QCoro::Task<std::optional<QByteArray>> cachedData(QString fileID, FileRepresentation representation,
                                                                    QString agentID, QString ownerID);
    // A JPEG preview of an image file, made from `original` once and kept
    // (made off the store's thread); other files give `original` back unchanged.
    [[nodiscard]] QCoro::Task<QByteArray> makePreview(QString fileID, QString agentID, QString ownerID,
                                                      QByteArray original);
    [[nodiscard]] QCoro::Task<Source> source(QString fileID, QString agentID, QString ownerID);
    [[nodiscard]] QCoro::Task<std::optional<NembaFile>> fileRecord(QString fileID, QString agentID, QString ownerID);
    // Keeps the original bytes loaded again from the file's source.
    [[nodiscard]] QCoro::Task<> storeLoaded(QByteArray bytes, QString fileID, QString agentID, QString ownerID);
    // A caller's stored file handed to an agent with a turn.
    [[nodiscard]] QCoro::Task<BackendAttachment> attachment(QString fileID, QString agentID, QString ownerID);
    // Sweeps the inbox now, after what is queued.
    [[nodiscard]] QCoro::Task<> sweep();

    [[nodiscard]] static QString entryKey(const QString &agentID, const QString &fileID)
    {
        return NembaFileRecords::entryKey(agentID, fileID);
    }
    [[nodiscard]] const GatewayInbox &inbox() const { return m_inbox; }

private:
    // What the store's thread holds; touched only there.
    struct Owned
    {
        explicit Owned(GatewayInbox inbox)
            : records(std::move(inbox))
        {
        }
        NembaFileRecords records;
        bool saveQueued = false;
        // The answers of changes waiting for the next save.
        std::vector<std::function<void()>> answers;
    };

    // Runs `work(records)` on the store's thread. With `changes`, the answer
    // waits for the save that follows the operations queued until then.
    template<typename T, typename Work>
    QCoro::Task<T> onRecords(Work work, bool changes);
    static void answerAfterSave(Owned &owned, SerialFileWriter &thread, std::function<void()> answer);
    static void saveAndAnswer(Owned &owned);

    GatewayInbox m_inbox;
    std::unique_ptr<Owned> m_owned;
    // Last: drained of its operations before the records go.
    std::unique_ptr<SerialFileWriter> m_thread;
};

template<typename T, typename Work>
QCoro::Task<T> NembaFileStore::onRecords(Work work, bool changes)
{
    AsyncResult<T> result;
    Owned *owned = m_owned.get();
    SerialFileWriter *thread = m_thread.get();
    m_thread->add([result, owned, thread, work = std::move(work), changes]() mutable {
        std::function<void()> answer;
        try {
            if constexpr (std::is_void_v<T>) {
                work(owned->records);
                answer = [result] { result.resolve(); };
            } else {
                answer = [result, value = work(owned->records)] { result.resolve(value); };
            }
        } catch (...) {
            (void)result.fail(std::current_exception());
            return;
        }
        if (changes)
            answerAfterSave(*owned, *thread, std::move(answer));
        else
            answer();
    });
    co_return co_await result;
}

} // namespace nemba
