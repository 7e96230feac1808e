/*
 * Exposes one routine form to QML as properties, most of them sharing the changed signal, with the
 * chat picker and bot list on signals of their own. From QML, surface and detail are assigned
 * first and componentComplete then calls setUp; C++ can call setUp directly. Edits go through the
 * setters into the fields, draft() gathers them, and save() sends them. The outcome comes back as
 * dismissed on success or as the failure text, with isSaving true in between.
 */
#pragma once

#include "BackendID.h"
#include "BackendRoutine.h"
#include "BackendRoutineDraft.h"
#include "BackendSession.h"
#include "RoutineDetailModel.h"
#include "RoutineTimingChoice.h"
#include "RoutinesSurfaceModel.h"
#include "foundation/async/TaskHandle.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace nemba {


// A declaration is enough here, as the header names the store only inside shared pointers.
class RoutinesStore;


// The sheet that writes a new routine for a bot or changes one. Its save
// outlives the sheet: it still reloads the store and reports the saved
// routine to whoever presented it.
class RoutineEditorModel : public QObject, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT

    Q_PROPERTY(nemba::RoutinesSurfaceModel *surface MEMBER m_surfaceProperty)
    // Present when the detail edits its routine; absent for a new routine.
    Q_PROPERTY(nemba::RoutineDetailModel *detail MEMBER m_detailProperty)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString confirmLabel READ confirmLabel NOTIFY changed)
    Q_PROPERTY(bool canSave READ canSave NOTIFY changed)
    Q_PROPERTY(bool showsBotPicker READ showsBotPicker NOTIFY changed)
    Q_PROPERTY(bool showsActive READ showsActive NOTIFY changed)
    // [{id, name}] of the bots that manage routines.
    Q_PROPERTY(QVariantList bots READ bots NOTIFY botsChanged)
    Q_PROPERTY(QString botID READ botID WRITE setBotID NOTIFY changed)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY changed)
    Q_PROPERTY(QString prompt READ prompt WRITE setPrompt NOTIFY changed)
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY changed)
    // "every", "daily", "weekly", "once" or "custom".
    Q_PROPERTY(QString kind READ kind WRITE setKind NOTIFY changed)
    Q_PROPERTY(qint64 count READ count WRITE setCount NOTIFY changed)
    // "minutes", "hours" or "days".
    Q_PROPERTY(QString unit READ unit WRITE setUnit NOTIFY changed)
    // Minutes, hours and days, singular for a count of 1.
    Q_PROPERTY(QStringList unitLabels READ unitLabels NOTIFY changed)
    Q_PROPERTY(int hour READ hour WRITE setHour NOTIFY changed)
    Q_PROPERTY(int minute READ minute WRITE setMinute NOTIFY changed)
    Q_PROPERTY(bool uses12HourClock READ uses12HourClock CONSTANT)
    Q_PROPERTY(int weekday READ weekday WRITE setWeekday NOTIFY changed)
    Q_PROPERTY(QStringList weekdayNames READ weekdayNames CONSTANT)
    // The moment of a one-off routine, never before now.
    Q_PROPERTY(QDateTime onceDate READ onceDate WRITE setOnceDate NOTIFY changed)
    Q_PROPERTY(QDateTime now READ now NOTIFY changed)
    Q_PROPERTY(QString cron READ cron WRITE setCron NOTIFY changed)
    Q_PROPERTY(QString cronReading READ cronReading NOTIFY changed)
    // [{id, title}]: "Nowhere in Nemba" (id empty) first, then the bot's chats.
    Q_PROPERTY(QVariantList originEntries READ originEntries NOTIFY originsChanged)
    // Empty: nowhere.
    Q_PROPERTY(QString originSessionID READ originSessionIDText WRITE setOriginSessionIDText NOTIFY originsChanged)
    Q_PROPERTY(bool isSaving READ isSaving NOTIFY changed)
    Q_PROPERTY(QString failure READ failure NOTIFY changed)

public:
    using Saved = std::function<void(const BackendRoutine &, const BackendID &)>;

    explicit RoutineEditorModel(QObject *parent = nullptr);
    ~RoutineEditorModel() override;

    // Nothing can be done yet: the properties are assigned between this call and
    // componentComplete().
    void classBegin() override {}
    void componentComplete() override;

    // Starts the sheet: the bot chosen by the presenter, the routine it
    // edits (none for a new one) and what to call after a save.
    void setUp(RoutinesSurfaceModel &surface, std::optional<BackendID> initialBot,
               std::optional<BackendRoutine> editing, Saved onSaved);

    [[nodiscard]] QString title() const;
    [[nodiscard]] QString confirmLabel() const;
    [[nodiscard]] bool canSave() const;
    // Tests the presenter's bot, not the chosen one. A bot preselected by setUp, or picked by the
    // user, leaves the picker in place.
    [[nodiscard]] bool showsBotPicker() const { return !m_editing && !m_initialBot; }
    // A new routine shows no switch and is sent with m_isEnabled as it stands, true unless
    // something sets it.
    [[nodiscard]] bool showsActive() const { return m_editing.has_value(); }
    [[nodiscard]] QVariantList bots() const;
    // Empty when no bot is chosen, the same meaning setBotID() gives to an empty id.
    [[nodiscard]] QString botID() const { return m_bot ? m_bot->rawValue : QString(); }
    void setBotID(const QString &id);
    [[nodiscard]] QString name() const { return m_name; }
    void setName(const QString &name);
    [[nodiscard]] QString prompt() const { return m_prompt; }
    void setPrompt(const QString &prompt);
    [[nodiscard]] bool isEnabled() const { return m_isEnabled; }
    void setEnabled(bool enabled);
    [[nodiscard]] QString kind() const { return RoutineTimingChoice::rawValue(m_choice.kind); }
    void setKind(const QString &kind);
    [[nodiscard]] qint64 count() const { return m_choice.count; }
    // Takes the number as given; a count without a valid timing shows up as canSave being false.
    void setCount(qint64 count);
    [[nodiscard]] QString unit() const { return RoutineTimingChoice::rawValue(m_choice.unit); }
    void setUnit(const QString &unit);
    [[nodiscard]] QStringList unitLabels() const;
    [[nodiscard]] int hour() const;
    // Ignored outside 0 to 23. Keeps the minute.
    void setHour(int hour);
    [[nodiscard]] int minute() const;
    // Ignored outside 0 to 59. Keeps the hour.
    void setMinute(int minute);
    [[nodiscard]] static bool uses12HourClock();
    [[nodiscard]] int weekday() const { return int(m_choice.weekday); }
    void setWeekday(int weekday);
    [[nodiscard]] static QStringList weekdayNames();
    // The same stored date that hour() and minute() read, here with its day.
    [[nodiscard]] QDateTime onceDate() const { return m_choice.date; }
    void setOnceDate(const QDateTime &date);
    // Its notifier is changed, so QML reads it again after an edit and not as time passes.
    [[nodiscard]] QDateTime now() const;
    [[nodiscard]] QString cron() const { return m_choice.cron; }
    void setCron(const QString &cron);
    [[nodiscard]] QString cronReading() const;
    [[nodiscard]] QVariantList originEntries() const;
    [[nodiscard]] QString originSessionIDText() const { return m_originSessionID.value_or(QString()); }
    void setOriginSessionIDText(const QString &id);
    [[nodiscard]] bool isSaving() const { return m_isSaving; }
    [[nodiscard]] QString failure() const { return m_failure.value_or(QString()); }

    // For C++ callers: the timing as chosen, whether or not it is complete.
    [[nodiscard]] const RoutineTimingChoice &choice() const { return m_choice; }
    [[nodiscard]] const QList<BackendSession> &origins() const { return m_origins; }
    // The draft a save sends now.
    [[nodiscard]] BackendRoutineDraft draft() const;

    // Returns at once and does the work in a task. Does nothing without a bot, a timing or a
    // store, or while another save runs.
    Q_INVOKABLE void save();

Q_SIGNALS:
    // One signal for nearly the whole form, since an edit to one field can alter others: a new
    // count changes unitLabels and may change canSave.
    void changed();
    // Also sent when the registry's configurations or capabilities change, as both can affect
    // which bots are offered.
    void botsChanged();
    // Covers the list and the chosen chat together.
    void originsChanged();
    // The save ended well: the sheet closes.
    void dismissed();

private:
    // Static, with the editor as a weak pointer: a coroutine that used this would break if the
    // editor were destroyed during a wait.
    static QCoro::Task<> loadOrigins(QPointer<RoutineEditorModel> editor, std::shared_ptr<RoutinesStore> store,
                                     BackendID bot, CancellationToken token);
    // Takes its arguments by value so that they live in the coroutine itself and outlast both the
    // caller and the editor.
    static QCoro::Task<> saveDraft(QPointer<RoutineEditorModel> editor, std::shared_ptr<RoutinesStore> store,
                                   BackendRoutineDraft draft, BackendID bot, std::optional<QString> editingID,
                                   Saved onSaved);
    void startOriginsLoad();
    // Both halves are checked together; an invalid one leaves the date untouched.
    void setTime(int hour, int minute);
    void applyOrigins(const BackendID &bot, QList<BackendSession> sessions);
    // Ends the saving state in either case. dismiss is true when the backend returned a routine.
    void finishSave(std::optional<QString> failure, bool dismiss);

    // Written by QML and read in componentComplete(). The rest of the class uses m_surface, which
    // becomes null when the surface is destroyed.
    RoutinesSurfaceModel *m_surfaceProperty = nullptr;
    RoutineDetailModel *m_detailProperty = nullptr;
    QPointer<RoutinesSurfaceModel> m_surface;
    // What the presenter asked for, kept apart from m_bot, which follows the picker.
    std::optional<BackendID> m_initialBot;
    // Present means the save updates this routine by its id; absent means it creates one.
    std::optional<BackendRoutine> m_editing;
    Saved m_onSaved;
    std::optional<BackendID> m_bot;
    QString m_name;
    QString m_prompt;
    bool m_isEnabled = true;
    // Holds the values of all timing kinds side by side, so switching the kind and back keeps the
    // count, weekday and cron text.
    RoutineTimingChoice m_choice;
    std::optional<QString> m_originSessionID;
    QList<BackendSession> m_origins;
    // The bot whose chats m_origins holds. It trails m_bot while a listing runs, and that
    // difference tells loadOrigins() to drop the chosen chat.
    std::optional<BackendID> m_originsBot;
    bool m_isSaving = false;
    // Cleared when a save starts, so an old message does not stay up during a new attempt.
    std::optional<QString> m_failure;
    // Kept so that the listing can be cancelled on a bot change or on destruction. The save has no
    // such handle.
    std::optional<TaskHandle<>> m_originsTask;
};

} // namespace nemba
