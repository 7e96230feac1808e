#pragma once

#include "BackendRoutine.h"
#include "BackendRoutineRun.h"
#include "Bot.h"
#include "RoutineRunsModel.h"
#include "RoutineSelection.h"
#include "RoutinesSurfaceModel.h"
#include "foundation/async/TaskHandle.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

namespace nemba {

class Clock;
class RoutinesStore;


// One routine's detail: its facts and the actions its bot allows, looked up
// in the store on every change (nothing of the routine is kept), and its runs,
// loaded at once and every 30 s while shown. The actions' tasks outlive the
// view: they still reload the store and report the routine gone.
class RoutineDetailModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(nemba::RoutinesSurfaceModel *surface READ surface WRITE setSurface NOTIFY selectionChanged)
    // The index of its route on the surface's path.
    Q_PROPERTY(int routeIndex READ routeIndex WRITE setRouteIndex NOTIFY selectionChanged)
    // False: "This routine is no longer on its bot." alone.
    Q_PROPERTY(bool exists READ exists NOTIFY factsChanged)
    Q_PROPERTY(QString routineName READ routineName NOTIFY factsChanged)
    Q_PROPERTY(QString botName READ botName NOTIFY factsChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY factsChanged)
    Q_PROPERTY(QString pillTone READ pillTone NOTIFY factsChanged)
    Q_PROPERTY(QString when READ when NOTIFY factsChanged)
    // Empty: the row is not shown (for these four and the texts below).
    Q_PROPERTY(QString nextRun READ nextRun NOTIFY factsChanged)
    Q_PROPERTY(QString lastRun READ lastRun NOTIFY factsChanged)
    Q_PROPERTY(QString lastResult READ lastResult NOTIFY factsChanged)
    Q_PROPERTY(QString about READ about NOTIFY factsChanged)
    Q_PROPERTY(QString prompt READ prompt NOTIFY factsChanged)
    Q_PROPERTY(QString systemNote READ systemNote NOTIFY factsChanged)
    Q_PROPERTY(bool showsEdit READ showsEdit NOTIFY factsChanged)
    Q_PROPERTY(bool showsPause READ showsPause NOTIFY factsChanged)
    Q_PROPERTY(bool showsResume READ showsResume NOTIFY factsChanged)
    Q_PROPERTY(bool showsRunNow READ showsRunNow NOTIFY factsChanged)
    Q_PROPERTY(bool showsActions READ showsActions NOTIFY factsChanged)
    Q_PROPERTY(bool showsDelete READ showsDelete NOTIFY factsChanged)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY workingChanged)
    // The failure alert shows while this is not empty.
    Q_PROPERTY(QString failure READ failure NOTIFY failureChanged)
    Q_PROPERTY(nemba::RoutineRunsModel *runs READ runsModel CONSTANT)
    // "loading", "retry", "empty" or "list".
    Q_PROPERTY(QString runsState READ runsState NOTIFY runsChanged)
    Q_PROPERTY(QString runsFailure READ runsFailure NOTIFY runsChanged)
    // Whether it is shown: its runs poll only then.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)

public:
    static constexpr qint64 runsLimit = 50;

    using Closed = std::function<void()>;
    using Saved = std::function<void(const BackendRoutine &, const BackendID &)>;

    explicit RoutineDetailModel(QObject *parent = nullptr);
    ~RoutineDetailModel() override;

    [[nodiscard]] RoutinesSurfaceModel *surface() const { return m_surface; }
    void setSurface(RoutinesSurfaceModel *surface);
    [[nodiscard]] int routeIndex() const { return m_routeIndex; }
    void setRouteIndex(int index);
    [[nodiscard]] const std::optional<RoutineSelection> &selection() const { return m_selection; }
    void setSelection(RoutineSelection selection);
    [[nodiscard]] bool active() const { return m_active; }
    void setActive(bool active);

    [[nodiscard]] std::optional<BackendRoutine> routine() const;
    [[nodiscard]] std::optional<Bot> bot() const;
    [[nodiscard]] bool exists() const { return routine() && bot(); }
    [[nodiscard]] QString routineName() const;
    [[nodiscard]] QString botName() const;
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] QString pillTone() const;
    [[nodiscard]] QString when() const;
    [[nodiscard]] QString nextRun() const;
    [[nodiscard]] QString lastRun() const;
    [[nodiscard]] QString lastResult() const;
    [[nodiscard]] QString about() const;
    [[nodiscard]] QString prompt() const;
    [[nodiscard]] QString systemNote() const;
    [[nodiscard]] bool showsEdit() const;
    [[nodiscard]] bool showsPause() const;
    [[nodiscard]] bool showsResume() const;
    [[nodiscard]] bool showsRunNow() const;
    [[nodiscard]] bool showsActions() const;
    [[nodiscard]] bool showsDelete() const;

    [[nodiscard]] bool isWorking() const { return m_isWorking; }
    [[nodiscard]] QString failure() const { return m_failure.value_or(QString()); }
    [[nodiscard]] RoutineRunsModel *runsModel() { return &m_runsModel; }
    [[nodiscard]] const std::optional<QList<BackendRoutineRun>> &runs() const { return m_runs; }
    [[nodiscard]] QString runsState() const;
    [[nodiscard]] QString runsFailure() const { return m_runsFailure.value_or(QString()); }

    Q_INVOKABLE void pause() { startAction(Action::pause); }
    Q_INVOKABLE void resume() { startAction(Action::resume); }
    Q_INVOKABLE void runNow() { startAction(Action::runNow); }
    // After the confirmation.
    Q_INVOKABLE void deleteRoutine() { startAction(Action::remove); }
    Q_INVOKABLE void dismissFailure();
    Q_INVOKABLE void retryRuns();
    Q_INVOKABLE void openRun(int index);

    // What the editor calls after saving the routine it opened with: the
    // routine is gone from here when the saved one has another id.
    [[nodiscard]] Saved savedCallback(const QString &openedID) const;

Q_SIGNALS:
    void selectionChanged();
    void factsChanged();
    void workingChanged();
    void failureChanged();
    void runsChanged();
    void activeChanged();

private:
    enum class Action { pause, resume, runNow, remove };

    static QCoro::Task<> runAction(QPointer<RoutineDetailModel> detail, std::shared_ptr<RoutinesStore> store,
                                   Action action, std::optional<BackendRoutine> routine, RoutineSelection selection,
                                   Closed closed);
    static QCoro::Task<> loadRuns(QPointer<RoutineDetailModel> detail, std::shared_ptr<RoutinesStore> store,
                                  RoutineSelection selection);
    static QCoro::Task<> pollRuns(QPointer<RoutineDetailModel> detail, std::shared_ptr<RoutinesStore> store,
                                  RoutineSelection selection, Clock &clock, CancellationToken token);
    // The bot announced a change: the routine and its runs are read again.
    void botChanged(const BackendID &bot);
    static QCoro::Task<> reloadAfterChange(QPointer<RoutineDetailModel> detail, std::shared_ptr<RoutinesStore> store,
                                           RoutineSelection selection);
    void startAction(Action action);
    void setWorking(bool working);
    void setFailure(std::optional<QString> failure);
    void applyRuns(std::optional<QList<BackendRoutineRun>> runs, std::optional<QString> failure);
    void mergeStarted(const BackendRoutineRun &run);
    // The routine shows a run in progress, or a started run is not listed as
    // ended yet: its facts are read again with the runs.
    [[nodiscard]] bool awaitsARun() const;
    void updateRunsTask();
    [[nodiscard]] Closed closedCallback() const;

    QPointer<RoutinesSurfaceModel> m_surface;
    int m_routeIndex = -1;
    std::optional<RoutineSelection> m_selection;
    bool m_active = true;
    bool m_isWorking = false;
    std::optional<QString> m_failure;
    std::optional<QList<BackendRoutineRun>> m_runs;
    std::optional<QString> m_runsFailure;
    qint64 m_runsRead = 0;
    RoutineRunsModel m_runsModel;
    std::optional<RoutineSelection> m_runsTaskKey;
    std::optional<TaskHandle<>> m_runsTask;
};

} // namespace nemba
