#pragma once

#include "BackendRoutine.h"
#include "BackendRoutineRun.h"
#include "RoutineSelection.h"
#include "RoutineViewServices.h"
#include "RoutinesStore.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace nemba {

class BackendRegistry;

// A screen above the routines list: a routine's detail or one of its runs.
struct RoutinesRoute
{
    enum class Kind { routine, run };

    Kind kind = Kind::routine;
    RoutineSelection selection;
    // Set for `run` only.
    std::optional<BackendRoutineRun> run;

    friend bool operator==(const RoutinesRoute &, const RoutinesRoute &) = default;
};

// The routines pane's state: the one store its screens share, the navigation
// path above the list, whether the new-routine sheet shows, and the
// coordinator's focus on one bot. The path's changes come out as appended,
// removed-last and replaced, which a StackView follows step by step.
class RoutinesSurfaceModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // The chat window's ChatCoordinator; set once.
    Q_PROPERTY(QObject *coordinator READ coordinator WRITE setCoordinator NOTIFY coordinatorChanged)
    Q_PROPERTY(int depth READ depth NOTIFY pathChanged)
    Q_PROPERTY(QStringList titles READ titles NOTIFY titlesChanged)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY canAddChanged)
    Q_PROPERTY(bool creating READ creating WRITE setCreating NOTIFY creatingChanged)
    // The focused bot's id; empty for all bots.
    Q_PROPERTY(QString focus READ focusText NOTIFY focusChanged)

public:
    explicit RoutinesSurfaceModel(QObject *parent = nullptr);
    ~RoutinesSurfaceModel() override;

    // Before anything is attached (tests).
    void setServices(RoutineViewServices services) { m_services = std::move(services); }
    [[nodiscard]] const RoutineViewServices &services() const { return m_services; }

    [[nodiscard]] QObject *coordinator() const { return m_coordinator; }
    void setCoordinator(QObject *coordinator);
    // The registry and the focus it is first shown with; the store is made here.
    void attach(BackendRegistry &registry, std::optional<BackendID> focus);
    // A later focus: a change empties the path.
    void setFocus(std::optional<BackendID> focus);

    [[nodiscard]] BackendRegistry *registry() const { return m_registry; }
    [[nodiscard]] const std::shared_ptr<RoutinesStore> &store() const { return m_store; }
    [[nodiscard]] const std::optional<BackendID> &focus() const { return m_focus; }
    [[nodiscard]] QString focusText() const { return m_focus ? m_focus->rawValue : QString(); }

    [[nodiscard]] const QList<RoutinesRoute> &path() const { return m_path; }
    [[nodiscard]] int depth() const { return int(m_path.size()); }
    // One per route: the routine's name as the store holds it ("Routine"
    // without one), a run's start ("Run" without one).
    [[nodiscard]] QStringList titles() const;
    [[nodiscard]] bool canAdd() const { return m_canAdd; }
    [[nodiscard]] bool creating() const { return m_creating; }
    void setCreating(bool creating);

    // "routine" or "run".
    Q_INVOKABLE QString routeKind(int index) const;
    // The list chose a routine: the path becomes its detail alone.
    Q_INVOKABLE void select(const QString &botID, const QString &routineID);
    // Removes the last route; nothing with an empty path.
    Q_INVOKABLE void back();
    Q_INVOKABLE void create() { setCreating(true); }

    void openRun(const RoutineSelection &selection, const BackendRoutineRun &run);
    void clearPath();
    // A new routine was saved: its detail alone.
    void showSaved(const BackendRoutine &routine, const BackendID &bot);

Q_SIGNALS:
    void coordinatorChanged();
    void focusChanged();
    void pathChanged();
    // The path grew by one route / lost its last / was replaced whole.
    void routeAppended();
    void routeRemoved();
    void pathReplaced();
    void titlesChanged();
    void canAddChanged();
    void creatingChanged();

private:
    void replacePath(QList<RoutinesRoute> path);
    void updateCanAdd();

    RoutineViewServices m_services;
    QPointer<QObject> m_coordinator;
    BackendRegistry *m_registry = nullptr;
    std::shared_ptr<RoutinesStore> m_store;
    std::optional<BackendID> m_focus;
    QList<RoutinesRoute> m_path;
    bool m_canAdd = false;
    bool m_creating = false;
};

} // namespace nemba
