/*
 * Declares the list model behind a routine's runs, which owns its copy of the runs and computes
 * role values from them when asked.
 */
#pragma once

#include "BackendRoutineRun.h"
#include "KeyedListModel.h"

#include <QList>
#include <QtQml/qqmlregistration.h>

namespace nemba {

// A routine's runs in the bot's order, as rows of the detail's runs section.
class RoutineRunsModel : public KeyedListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the routine detail")

public:
    // Starts above Qt::UserRole, clear of Qt's built-in roles; roleNames() must name each value
    // for QML to reach it.
    enum Role { IdRole = Qt::UserRole + 1, TitleRole, DetailRole, HasTranscriptRole, FailedRole };

    using KeyedListModel::KeyedListModel;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    void setRuns(QList<BackendRoutineRun> runs);
    [[nodiscard]] const QList<BackendRoutineRun> &runs() const { return m_runs; }

private:
    QList<BackendRoutineRun> m_runs;
};

} // namespace nemba
