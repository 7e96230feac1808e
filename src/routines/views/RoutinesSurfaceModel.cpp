/*
 * Keeps the routines pane's navigation path, focus and shared store, and reports each change
 * through signals. The coordinator supplies the registry and the focus; attach() then makes the
 * store and wires the signals that keep canAdd and the titles current. Path changes update m_path
 * first and then emit the specific step, pathChanged and titlesChanged, in that order, so
 * listeners read the new path.
 */
#include "RoutinesSurfaceModel.h"

#include "BackendRegistry.h"
#include "ChatCoordinator.h"
#include "RoutineTexts.h"

namespace nemba {

RoutinesSurfaceModel::RoutinesSurfaceModel(QObject *parent)
    : QObject(parent)
{
}

RoutinesSurfaceModel::~RoutinesSurfaceModel() = default;

void RoutinesSurfaceModel::setCoordinator(QObject *coordinator)
{
    auto *chat = qobject_cast<ChatCoordinator *>(coordinator);
    // Objects of another type are ignored, and so is a further coordinator while one is held,
    // since attach() may run only once.
    if (!chat || m_coordinator)
        return;
    m_coordinator = chat;
    attach(chat->registry(), chat->routinesFocus());
    connect(chat, &ChatCoordinator::routinesFocusChanged, this, [this, chat] { setFocus(chat->routinesFocus()); });
    Q_EMIT coordinatorChanged();
}

void RoutinesSurfaceModel::attach(BackendRegistry &registry, std::optional<BackendID> focus)
{
    Q_ASSERT(!m_registry);
    m_registry = &registry;
    m_focus = std::move(focus);
    m_store = std::make_shared<RoutinesStore>(registry);
    connect(&registry, &BackendRegistry::configurationsChanged, this, &RoutinesSurfaceModel::updateCanAdd);
    connect(&registry, &BackendRegistry::capabilitiesChanged, this, &RoutinesSurfaceModel::updateCanAdd);
    connect(m_store.get(), &RoutinesStore::byBotChanged, this, &RoutinesSurfaceModel::titlesChanged);
    // Needs the store made above; before that canAdd stays false.
    updateCanAdd();
    Q_EMIT focusChanged();
}

void RoutinesSurfaceModel::setFocus(std::optional<BackendID> focus)
{
    // A repeated focus must not get past here, or it would close the screens the user has open.
    if (focus == m_focus)
        return;
    m_focus = std::move(focus);
    Q_EMIT focusChanged();
    clearPath();
}

// Routine names are looked up in the store on each call, so a rename shows once byBotChanged
// passes on as titlesChanged. A run's title comes from the copy in its route and does not follow
// the store.
QStringList RoutinesSurfaceModel::titles() const
{
    QStringList titles;
    for (const RoutinesRoute &route : m_path) {
        if (route.kind == RoutinesRoute::Kind::routine) {
            const std::optional<BackendRoutine> routine
                = m_store ? m_store->routine(route.selection.routineID, route.selection.bot) : std::nullopt;
            titles.append(routine ? routine->name : QStringLiteral("Routine"));
        } else {
            titles.append(route.run && route.run->startedAt ? dateAndTimeText(*route.run->startedAt)
                                                            : QStringLiteral("Run"));
        }
    }
    return titles;
}

void RoutinesSurfaceModel::setCreating(bool creating)
{
    if (creating == m_creating)
        return;
    m_creating = creating;
    Q_EMIT creatingChanged();
}

QString RoutinesSurfaceModel::routeKind(int index) const
{
    // An index outside the path gives an empty string: with two routes, 0 and 1 are valid, -1 and
    // 2 are not.
    if (index < 0 || index >= m_path.size())
        return {};
    return m_path[index].kind == RoutinesRoute::Kind::routine ? QStringLiteral("routine") : QStringLiteral("run");
}

void RoutinesSurfaceModel::select(const QString &botID, const QString &routineID)
{
    replacePath({RoutinesRoute{RoutinesRoute::Kind::routine, RoutineSelection{BackendID{botID}, routineID}, {}}});
}

void RoutinesSurfaceModel::back()
{
    if (m_path.isEmpty())
        return;
    m_path.removeLast();
    Q_EMIT routeRemoved();
    Q_EMIT pathChanged();
    Q_EMIT titlesChanged();
}

void RoutinesSurfaceModel::openRun(const RoutineSelection &selection, const BackendRoutineRun &run)
{
    m_path.append(RoutinesRoute{RoutinesRoute::Kind::run, selection, run});
    Q_EMIT routeAppended();
    Q_EMIT pathChanged();
    Q_EMIT titlesChanged();
}

void RoutinesSurfaceModel::clearPath()
{
    replacePath({});
}

void RoutinesSurfaceModel::showSaved(const BackendRoutine &routine, const BackendID &bot)
{
    replacePath({RoutinesRoute{RoutinesRoute::Kind::routine, RoutineSelection{bot, routine.id}, {}}});
}

void RoutinesSurfaceModel::replacePath(QList<RoutinesRoute> path)
{
    // Clearing an empty path emits nothing. Replacing a path by an equal, non-empty one still
    // emits, so selecting the open routine again is announced as a replacement.
    if (path.isEmpty() && m_path.isEmpty())
        return;
    m_path = std::move(path);
    Q_EMIT pathReplaced();
    Q_EMIT pathChanged();
    Q_EMIT titlesChanged();
}

void RoutinesSurfaceModel::updateCanAdd()
{
    const bool canAdd = m_store && !m_store->bots().isEmpty();
    if (canAdd == m_canAdd)
        return;
    m_canAdd = canAdd;
    Q_EMIT canAddChanged();
}

} // namespace nemba
