/*
 * Keeps the state of one routine form and turns it into a draft that the bot's backend creates or
 * updates. setUp comes first: it takes the surface, fills the fields from the routine being edited
 * or from defaults, and starts listing the bot's chats. The setters ignore a value already held;
 * otherwise they store it and signal the change. Two coroutines do the slow work, one listing
 * chats and one saving. Both hold the editor weakly and copy whatever else they need, so either
 * may finish after the editor is gone.
 */
#include "RoutineEditorModel.h"

#include "AgentBackend.h"
#include "BackendRegistry.h"
#include "Bot.h"
#include "RoutineDetailModel.h"
#include "RoutineTexts.h"
#include "RoutinesStore.h"
#include "RoutinesSurfaceModel.h"
#include "foundation/system/NembaError.h"

#include <QLocale>
#include <QVariantMap>

namespace nemba {

namespace {

// Spaces and tabs only: a name keeps its line breaks.
QString trimmedSpacesAndTabs(const QString &text)
{
    const auto isBlank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    // The bounds close in from both sides. A space, a tab, "Daily", a line break and a space make
    // 9 characters: start stops at 2 and end at 8, so the line break stays. An all-blank text
    // moves start up to end and gives an empty result.
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text[start]))
        ++start;
    while (end > start && isBlank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

// The one zone for times of day in this form, so that hour(), minute() and setTime() agree with
// each other and with the timing read in setUp.
QTimeZone userZone()
{
    return QTimeZone::systemTimeZone();
}

} // namespace

RoutineEditorModel::RoutineEditorModel(QObject *parent)
    : QObject(parent)
{
}

RoutineEditorModel::~RoutineEditorModel()
{
    // Only the chat listing is cancelled here. A running save goes on, and finds its weak pointer
    // to the editor null when it ends.
    if (m_originsTask)
        m_originsTask->cancel();
}

// Runs once QML has assigned the initial properties, so surface and detail can be read together
// whatever order they were written in. They are not read again later: assigning another surface or
// detail afterwards does not restart the form.
void RoutineEditorModel::componentComplete()
{
    if (!m_surfaceProperty)
        return;
    // A detail with a selection decides the bot, the routine and the callback. Without one the
    // form writes a new routine, for the bot in focus if there is one.
    if (m_detailProperty && m_detailProperty->selection()) {
        const RoutineSelection selection = *m_detailProperty->selection();
        const std::optional<BackendRoutine> editing = m_detailProperty->routine();
        setUp(*m_surfaceProperty, selection.bot, editing,
              m_detailProperty->savedCallback(editing ? editing->id : selection.routineID));
        return;
    }
    // The surface is held weakly because this callback travels with the save, which may end after
    // the surface is destroyed.
    setUp(*m_surfaceProperty, m_surfaceProperty->focus(), std::nullopt,
          [surface = QPointer<RoutinesSurfaceModel>(m_surfaceProperty)](const BackendRoutine &routine,
                                                                        const BackendID &bot) {
              if (surface)
                  surface->showSaved(routine, bot);
          });
}

void RoutineEditorModel::setUp(RoutinesSurfaceModel &surface, std::optional<BackendID> initialBot,
                               std::optional<BackendRoutine> editing, Saved onSaved)
{
    // Set before anything else, since now() and startOriginsLoad() both go through m_surface.
    m_surface = &surface;
    m_initialBot = std::move(initialBot);
    m_editing = std::move(editing);
    m_onSaved = std::move(onSaved);
    const QDateTime present = now();
    if (m_editing) {
        m_bot = m_initialBot;
        m_name = m_editing->name;
        m_prompt = m_editing->prompt.value_or(QString());
        m_isEnabled = m_editing->isEnabled;
        m_choice = RoutineTimingChoice::from(m_editing->timing, present, userZone());
        m_originSessionID = m_editing->originSessionID;
    } else {
        m_bot = m_initialBot;
        // With no bot from the presenter, the first one in the store is preselected. m_initialBot
        // stays empty, which is what keeps the bot picker visible. With no bots at all m_bot stays
        // empty too, and canSave() is false.
        if (!m_bot && surface.store()) {
            const QList<Bot> bots = surface.store()->bots();
            if (!bots.isEmpty())
                m_bot = bots.first().id();
        }
        m_choice = RoutineTimingChoice::makeDefault(present, userZone());
    }
    if (BackendRegistry *registry = surface.registry()) {
        connect(registry, &BackendRegistry::configurationsChanged, this, &RoutineEditorModel::botsChanged);
        connect(registry, &BackendRegistry::capabilitiesChanged, this, &RoutineEditorModel::botsChanged);
    }
    // Needs m_bot and m_originSessionID in place: the load lists that bot's chats and keeps the
    // chosen one among them.
    startOriginsLoad();
    Q_EMIT changed();
    Q_EMIT botsChanged();
    Q_EMIT originsChanged();
}

QString RoutineEditorModel::title() const
{
    return m_editing ? QStringLiteral("Edit routine") : QStringLiteral("New routine");
}

QString RoutineEditorModel::confirmLabel() const
{
    return m_isSaving ? QStringLiteral("Saving…") : QStringLiteral("Save");
}

bool RoutineEditorModel::canSave() const
{
    // Both texts must hold more than white space, and the timing choice must yield a timing. A
    // cron text or count that makes none therefore keeps the button off, as does a save already
    // under way.
    return m_bot && !m_name.trimmed().isEmpty() && !m_prompt.trimmed().isEmpty() && m_choice.timing() && !m_isSaving;
}

QVariantList RoutineEditorModel::bots() const
{
    QVariantList entries;
    if (!m_surface || !m_surface->store())
        return entries;
    for (const Bot &bot : m_surface->store()->bots())
        entries.append(QVariantMap{{QStringLiteral("id"), bot.id().rawValue},
                                   {QStringLiteral("name"), bot.configuration.name}});
    return entries;
}

void RoutineEditorModel::setBotID(const QString &id)
{
    // An empty id means no bot, matching what botID() returns when none is chosen.
    std::optional<BackendID> bot = id.isEmpty() ? std::nullopt : std::optional(BackendID{id});
    if (bot == m_bot)
        return;
    m_bot = std::move(bot);
    // The chats belong to a bot, so a new bot needs a new list. This also cancels the listing for
    // the previous one.
    startOriginsLoad();
    Q_EMIT changed();
}

void RoutineEditorModel::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    Q_EMIT changed();
}

void RoutineEditorModel::setPrompt(const QString &prompt)
{
    if (prompt == m_prompt)
        return;
    m_prompt = prompt;
    Q_EMIT changed();
}

void RoutineEditorModel::setEnabled(bool enabled)
{
    if (enabled == m_isEnabled)
        return;
    m_isEnabled = enabled;
    Q_EMIT changed();
}

void RoutineEditorModel::setKind(const QString &kind)
{
    // An unknown kind gives no value and is ignored, leaving the choice as it was.
    const std::optional<RoutineTimingChoice::Kind> chosen = RoutineTimingChoice::kindFromRaw(kind);
    if (!chosen || *chosen == m_choice.kind)
        return;
    m_choice.kind = *chosen;
    // The date may hold an earlier time left from another kind. If it says 09:00 and it is now
    // 14:00, switching to a one-off moves it to 14:00, so the moment does not start out in the
    // past.
    if (m_choice.kind == RoutineTimingChoice::Kind::once && m_choice.date < now())
        m_choice.date = now();
    Q_EMIT changed();
}

void RoutineEditorModel::setCount(qint64 count)
{
    // No range is checked here. Whether the count makes a usable timing is for m_choice.timing()
    // to say, which canSave() and save() both ask.
    if (count == m_choice.count)
        return;
    m_choice.count = count;
    Q_EMIT changed();
}

void RoutineEditorModel::setUnit(const QString &unit)
{
    const std::optional<RoutineTimingChoice::Unit> chosen = RoutineTimingChoice::unitFromRaw(unit);
    if (!chosen || *chosen == m_choice.unit)
        return;
    m_choice.unit = *chosen;
    Q_EMIT changed();
}

QStringList RoutineEditorModel::unitLabels() const
{
    if (m_choice.count == 1)
        return {QStringLiteral("minute"), QStringLiteral("hour"), QStringLiteral("day")};
    return {QStringLiteral("minutes"), QStringLiteral("hours"), QStringLiteral("days")};
}

int RoutineEditorModel::hour() const
{
    return m_choice.date.toTimeZone(userZone()).time().hour();
}

int RoutineEditorModel::minute() const
{
    return m_choice.date.toTimeZone(userZone()).time().minute();
}

void RoutineEditorModel::setHour(int hour)
{
    // The other half of the time is read back from the date: with 09:30 held, an hour of 14
    // becomes setTime(14, 30).
    setTime(hour, minute());
}

void RoutineEditorModel::setMinute(int minute)
{
    setTime(hour(), minute);
}

void RoutineEditorModel::setTime(int hour, int minute)
{
    // Values outside 0 to 23 and 0 to 59 are dropped, not clamped: an hour of 24 changes nothing.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || (hour == this->hour() && minute == this->minute()))
        return;
    // This replaces the whole date, not just its time. The one-off moment lives in the same field,
    // so setting a time of day also changes onceDate().
    m_choice.date = todayAt(hour, minute, now(), userZone());
    Q_EMIT changed();
}

bool RoutineEditorModel::uses12HourClock()
{
    const QString format = QLocale().timeFormat(QLocale::ShortFormat);
    // Qt marks the AM/PM part of a time format with "AP" or "ap", so "h:mm AP" counts as a 12-hour
    // clock and "HH:mm" does not.
    return format.contains(QLatin1Char('a'), Qt::CaseInsensitive);
}

void RoutineEditorModel::setWeekday(int weekday)
{
    // Weekdays are indices 0 to 6, the same ones weekdayNames() lists in order.
    if (weekday < 0 || weekday > 6 || weekday == m_choice.weekday)
        return;
    m_choice.weekday = weekday;
    Q_EMIT changed();
}

QStringList RoutineEditorModel::weekdayNames()
{
    QStringList names;
    for (int index = 0; index < 7; ++index)
        names.append(weekdayName(index));
    return names;
}

void RoutineEditorModel::setOnceDate(const QDateTime &date)
{
    const QDateTime present = now();
    // An earlier moment is raised to the present: at 14:00, a date of 13:00 is stored as 14:00.
    // The comparison below uses the raised value, so that is what decides whether anything
    // changed.
    const QDateTime bounded = date < present ? present : date;
    if (bounded == m_choice.date)
        return;
    m_choice.date = bounded;
    Q_EMIT changed();
}

QDateTime RoutineEditorModel::now() const
{
    // The surface's clock is preferred; the system clock stands in before setUp or once the
    // surface is gone.
    return m_surface ? m_surface->services().now() : QDateTime::currentDateTimeUtc();
}

void RoutineEditorModel::setCron(const QString &cron)
{
    if (cron == m_choice.cron)
        return;
    m_choice.cron = cron;
    Q_EMIT changed();
}

QString RoutineEditorModel::cronReading() const
{
    const QString expression = trimmedSpacesAndTabs(m_choice.cron);
    if (expression.isEmpty())
        return QStringLiteral("Five fields: minute, hour, day of month, month, weekday.");
    // A pattern the parser understands is put into words. Anything else is judged by its number of
    // fields alone, so the bot has the last word on it.
    if (const std::optional<CronPattern> pattern = CronPattern::parse(expression))
        return pattern->summary();
    // Empty parts are skipped, so doubled spaces do not count as fields. "0 9 * *" has four parts
    // and gets the message below.
    if (expression.split(QLatin1Char(' '), Qt::SkipEmptyParts).size() == 5)
        return QStringLiteral("Runs on this cron expression; the bot confirms it when saving.");
    return QStringLiteral("Not a cron expression yet: five fields, separated by spaces.");
}

QVariantList RoutineEditorModel::originEntries() const
{
    // The empty id is the way to choose no chat: setOriginSessionIDText() turns it back into an
    // absent value.
    QVariantList entries{QVariantMap{{QStringLiteral("id"), QString()},
                                     {QStringLiteral("title"), QStringLiteral("Nowhere in Nemba")}}};
    for (const BackendSession &session : m_origins)
        entries.append(QVariantMap{{QStringLiteral("id"), session.id}, {QStringLiteral("title"), session.title}});
    return entries;
}

void RoutineEditorModel::setOriginSessionIDText(const QString &id)
{
    std::optional<QString> chosen = id.isEmpty() ? std::nullopt : std::optional(id);
    if (chosen == m_originSessionID)
        return;
    m_originSessionID = std::move(chosen);
    Q_EMIT originsChanged();
}

BackendRoutineDraft RoutineEditorModel::draft() const
{
    BackendRoutineDraft made;
    made.name = trimmedSpacesAndTabs(m_name);
    // The form has no field for the description, so the edited routine's own is carried over;
    // without this an update would send none.
    made.description = m_editing ? m_editing->description : std::nullopt;
    made.prompt = m_prompt.trimmed();
    // The fallback lets a draft be made while the timing is incomplete. save() returns before
    // asking for a draft in that case.
    made.timing = m_choice.timing().value_or(BackendRoutineTiming::other(QString()));
    made.isEnabled = m_isEnabled;
    made.originSessionID = m_originSessionID;
    return made;
}

void RoutineEditorModel::save()
{
    // Checked again here because save() can be invoked without regard to canSave(). The m_isSaving
    // test keeps a second call from sending the routine twice. Blank texts are left to canSave().
    if (!m_bot || !m_choice.timing() || !m_surface || !m_surface->store() || m_isSaving)
        return;
    m_isSaving = true;
    m_failure.reset();
    Q_EMIT changed();
    // Everything is copied now, so edits made while the save runs do not reach the draft being
    // sent. An editing id selects an update; without one a routine is created.
    auto work = [editor = QPointer<RoutineEditorModel>(this), store = m_surface->store(), draft = draft(), bot = *m_bot,
                 editingID = m_editing ? std::optional(m_editing->id) : std::nullopt,
                 onSaved = m_onSaved](CancellationToken) -> QCoro::Task<> {
        return saveDraft(editor, store, draft, bot, editingID, onSaved);
    };
    (void)startTask(std::move(work));
}

QCoro::Task<> RoutineEditorModel::saveDraft(QPointer<RoutineEditorModel> editor, std::shared_ptr<RoutinesStore> store,
                                            BackendRoutineDraft draft, BackendID bot,
                                            std::optional<QString> editingID, Saved onSaved)
{
    std::optional<BackendRoutine> saved;
    std::optional<QString> failure;
    // Looking up the backend is inside the try as well, so an error there is shown in the form
    // like one from the save itself.
    try {
        const std::shared_ptr<AgentBackend> backend = store->backend(bot);
        QCoro::Task<BackendRoutine> saving
            = editingID ? backend->updateRoutine(*editingID, draft) : backend->createRoutine(draft);
        saved = co_await std::move(saving);
    } catch (const std::exception &error) {
        failure = describeError(error);
    }
    if (saved) {
        // The store is reloaded before the callback runs, so whoever is told about the routine
        // meets a store already refreshed after the save.
        QCoro::Task<> reloading = store->load(bot);
        co_await std::move(reloading);
        if (onSaved)
            onSaved(*saved, bot);
    }
    // The editor may have been destroyed during either wait. The reload and the callback above do
    // not depend on it.
    if (editor)
        editor->finishSave(std::move(failure), saved.has_value());
}

void RoutineEditorModel::finishSave(std::optional<QString> failure, bool dismiss)
{
    // Sent while m_isSaving is still true, so a save() called from a handler of this signal
    // returns at once.
    if (dismiss)
        Q_EMIT dismissed();
    m_failure = std::move(failure);
    m_isSaving = false;
    Q_EMIT changed();
}

void RoutineEditorModel::startOriginsLoad()
{
    // The earlier listing must be stopped before a new one starts, or a slow answer for the
    // previous bot could replace the newer list.
    if (m_originsTask)
        m_originsTask->cancel();
    m_originsTask.reset();
    if (!m_bot || !m_surface || !m_surface->store())
        return;
    auto load = [editor = QPointer<RoutineEditorModel>(this), store = m_surface->store(),
                 bot = *m_bot](CancellationToken token) -> QCoro::Task<> {
        return loadOrigins(editor, store, bot, std::move(token));
    };
    m_originsTask = startTask(std::move(load));
}

QCoro::Task<> RoutineEditorModel::loadOrigins(QPointer<RoutineEditorModel> editor, std::shared_ptr<RoutinesStore> store,
                                              BackendID bot, CancellationToken token)
{
    if (!editor)
        co_return;
    // Chats were already listed for another bot, so the chosen one belongs to that bot and is
    // cleared. On the first load m_originsBot is empty, and the chat of a routine being edited is
    // kept.
    if (editor->m_originsBot && *editor->m_originsBot != bot)
        editor->setOriginSessionIDText(QString());
    QList<BackendSession> sessions;
    try {
        QCoro::Task<QList<BackendSession>> listing = store->originSessions(bot);
        sessions = co_await std::move(listing);
    } catch (const std::exception &) {
        // The picker then offers what it can without the bot's chats.
    }
    // A cancelled load must not apply its result, even if the listing itself succeeded. A failed
    // listing does go on, with an empty list.
    if (token.isCancelled() || !editor)
        co_return;
    editor->applyOrigins(bot, std::move(sessions));
}

void RoutineEditorModel::applyOrigins(const BackendID &bot, QList<BackendSession> sessions)
{
    m_originsBot = bot;
    m_origins = std::move(sessions);
    // The chosen chat may be absent from the list, for instance when the listing failed. It is put
    // in front under a general title so the picker can still show it: with "s9" chosen and "s1"
    // listed, the list becomes "s9", "s1".
    if (m_originSessionID
        && std::none_of(m_origins.cbegin(), m_origins.cend(),
                        [&](const BackendSession &session) { return session.id == *m_originSessionID; })) {
        BackendSession current;
        current.id = *m_originSessionID;
        current.title = QStringLiteral("Current chat");
        m_origins.prepend(current);
    }
    Q_EMIT originsChanged();
}

} // namespace nemba
