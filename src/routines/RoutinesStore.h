#pragma once

#include "AgentBackend.h"
#include "BackendID.h"
#include "BackendRoutine.h"
#include "BackendSession.h"
#include "Bot.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace nemba {

class BackendRegistry;

// Each bot's routines as it last reported them, and the routines screens' one
// way to a bot's back end. Loads only when asked; when loads of one bot
// overlap, the one started last wins. Main thread only.
class RoutinesStore : public QObject
{
    Q_OBJECT

public:
    // What is known of one bot's routines.
    class Loaded
    {
    public:
        enum class Kind { loaded, failed, loading, unsupported };

        [[nodiscard]] static Loaded loaded(QList<BackendRoutine> routines) { return Loaded(Kind::loaded, std::move(routines), {}); }
        [[nodiscard]] static Loaded failed(QString reason) { return Loaded(Kind::failed, {}, std::move(reason)); }
        [[nodiscard]] static Loaded loading() { return Loaded(Kind::loading, {}, {}); }
        [[nodiscard]] static Loaded unsupported() { return Loaded(Kind::unsupported, {}, {}); }

        [[nodiscard]] Kind kind() const { return m_kind; }
        // The sorted list of `loaded`; empty for the other cases.
        [[nodiscard]] const QList<BackendRoutine> &routines() const { return m_routines; }
        // The text of `failed`; empty for the other cases.
        [[nodiscard]] const QString &reason() const { return m_reason; }

        friend bool operator==(const Loaded &, const Loaded &) = default;

    private:
        Loaded(Kind kind, QList<BackendRoutine> routines, QString reason)
            : m_kind(kind)
            , m_routines(std::move(routines))
            , m_reason(std::move(reason))
        {
        }

        Kind m_kind;
        QList<BackendRoutine> m_routines;
        QString m_reason;
    };

    // The registry must outlive the store.
    explicit RoutinesStore(BackendRegistry &registry, QObject *parent = nullptr);

    [[nodiscard]] const QHash<BackendID, Loaded> &byBot() const { return m_byBot; }
    // None for a bot never loaded.
    [[nodiscard]] std::optional<Loaded> state(const BackendID &bot) const;

    // The configured bots that let the user manage their routines, in configuration order.
    [[nodiscard]] QList<Bot> bots() const;
    // The routine of a loaded bot; none otherwise.
    [[nodiscard]] std::optional<BackendRoutine> routine(const QString &routineID, const BackendID &bot) const;
    // Never fails: the outcome shows in byBot().
    QCoro::Task<> load(BackendID bot);
    // Every configured bot, concurrently.
    QCoro::Task<> loadAll();
    // The bot's supervised back end; throws BackendError::unreachable when the bot is not configured.
    [[nodiscard]] std::shared_ptr<AgentBackend> backend(const BackendID &bot) const;
    // Pauses or resumes the routine, then reloads the bot.
    QCoro::Task<> setEnabled(QString routineID, bool enabled, BackendID bot);
    // The bot's sessions that a routine may belong to, the latest first.
    QCoro::Task<QList<BackendSession>> originSessions(BackendID bot);

    // Enabled first, then by next run (none last), then by name as people sort it.
    [[nodiscard]] static bool routineOrder(const BackendRoutine &a, const BackendRoutine &b);
    // `routines` in routineOrder, equal ones in the bot's order.
    [[nodiscard]] static QList<BackendRoutine> sorted(QList<BackendRoutine> routines);
    // Latest update first; without one, last.
    [[nodiscard]] static QList<BackendSession> sortedSessions(QList<BackendSession> sessions);

Q_SIGNALS:
    void byBotChanged();

private:
    void setState(const BackendID &bot, Loaded state);

    QHash<BackendID, Loaded> m_byBot;
    QHash<BackendID, qint64> m_reads;
    BackendRegistry &m_registry;
};

} // namespace nemba
