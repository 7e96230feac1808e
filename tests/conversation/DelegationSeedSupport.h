#pragma once

#include "DelegationCenterTestSupport.h"

#include "BackendQuestion.h"
#include "BackendQuestionInteraction.h"

namespace nemba::test {

// A center restarted over threads a previous run saved in the store's folder.
class SeededCenterFixture : public DelegationCenterFixture
{
protected:
    // Saves the threads chat by chat, then builds a new store and center over the folder.
    void restartWith(const QList<DelegationThread> &threads)
    {
        center.reset();
        store->flush();
        QStringList chats;
        for (const DelegationThread &thread : threads) {
            if (!chats.contains(thread.chatID))
                chats.append(thread.chatID);
        }
        for (const QString &chat : std::as_const(chats)) {
            QList<DelegationThread> inChat;
            for (const DelegationThread &thread : threads) {
                if (thread.chatID == chat)
                    inChat.append(thread);
            }
            store->save(inChat, chat);
        }
        store->flush();
        store = std::make_unique<DelegationStore>(folder.path());
        center = makeCenter(*store);
    }

    // What a fresh store reads from the folder once pending writes are done.
    [[nodiscard]] QList<DelegationThread> onDisk() const
    {
        store->flush();
        DelegationStore reader(folder.path());
        return reader.load();
    }

    [[nodiscard]] DelegationThread threadByID(const QString &id) const
    {
        const std::optional<DelegationThread> found = center->thread(id);
        EXPECT_TRUE(found.has_value()) << id.toStdString();
        return found.value_or(DelegationThread{});
    }
};

inline BackendInteraction question(const QString &id, BackendInteractionStatus status = BackendInteractionStatus::pending)
{
    BackendQuestion asked;
    asked.id = QStringLiteral("q");
    asked.text = QStringLiteral("Which one?");
    BackendInteraction interaction;
    interaction.id = id;
    interaction.status = status;
    interaction.kind = BackendInteractionKind::question(BackendQuestionInteraction({asked}));
    return interaction;
}

// A thread of the fixture's bot with a session.
inline DelegationThread sessionThread(const QString &id, const QString &chatID, const QString &sessionID,
                                      QList<DelegationTurn> turns)
{
    DelegationThread thread = threadWith(id, chatID, std::move(turns));
    thread.sessionID = sessionID;
    return thread;
}

inline DelegationTurn answeredTurn(const QString &id, const QString &answer = QStringLiteral("Done"))
{
    DelegationTurn turn = turnWith(id, {DelegationTurnItem::answer(textItem(id + QStringLiteral("-a"), answer))});
    turn.finishedAt = at(1);
    return turn;
}

} // namespace nemba::test
