/*
 * Presents a list of routine runs to a Qt view, one flat row per run. setRuns() hands a whole new
 * list to applyKeyedRows(), which matches rows by run id, and data() then derives the texts and
 * flags from the stored run on request.
 */
#include "RoutineRunsModel.h"

#include "RoutineRowTexts.h"

namespace nemba {

int RoutineRunsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_runs.size());
}

QVariant RoutineRunsModel::data(const QModelIndex &index, int role) const
{
    Q_ASSERT(checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid));
    const BackendRoutineRun &run = m_runs[index.row()];
    switch (role) {
    case IdRole:
        return run.id;
    case TitleRole:
        return runTitle(run);
    case DetailRole:
        // A run with no detail text gives an empty string, not an invalid variant.
        return runDetail(run).value_or(QString());
    case HasTranscriptRole:
        return run.sessionID.has_value();
    case FailedRole:
        // A run without an outcome yet reads as not failed.
        return run.outcome && run.outcome->kind() == BackendRunOutcome::Kind::failed;
    default:
        return {};
    }
}

QHash<int, QByteArray> RoutineRunsModel::roleNames() const
{
    return {{IdRole, "runID"}, {TitleRole, "title"}, {DetailRole, "detail"}, {HasTranscriptRole, "hasTranscript"},
            {FailedRole, "failed"}};
}

void RoutineRunsModel::setRuns(QList<BackendRoutineRun> runs)
{
    applyKeyedRows(m_runs, std::move(runs), [](const BackendRoutineRun &run) { return run.id; });
}

} // namespace nemba
