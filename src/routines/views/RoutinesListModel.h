#pragma once

#include "BackendID.h"
#include "BackendRoutineTiming.h"
#include "KeyedListModel.h"
#include "RoutinesSurfaceModel.h"
#include "foundation/async/TaskHandle.h"

#include <QHash>
#include <QList>
#include <QLocale>
#include <QPointer>
#include <QString>
#include <QTimeZone>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace nemba {


class RoutinesStore;
class Clock;

// The routines list: one section per listed bot that has something to show
// (a header, then a loading row, its failure or its routines), flattened into
// rows. Reloads the store at once and every 30 s while active, keyed on the
// focus and the listed bots.
class RoutinesListModel : public KeyedListModel
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(nemba::RoutinesSurfaceModel *surface READ surface WRITE setSurface NOTIFY surfaceChanged)
    // Whether the list is on screen: its refresh loop runs only then.
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    // "noBots", "loading", "empty" or "sections".
    Q_PROPERTY(QString content READ content NOTIFY contentChanged)
    Q_PROPERTY(QString emptyDescription READ emptyDescription NOTIFY contentChanged)
    Q_PROPERTY(bool hasLoadedOnce READ hasLoadedOnce NOTIFY contentChanged)

public:
    enum Role {
        KindRole = Qt::UserRole + 1,
        KeyRole,
        BotIDRole,
        RoutineIDRole,
        TitleRole,
        BadgeRole,
        TextRole,
        IsEnabledRole,
        SummaryRole,
        PillTextRole,
        PillToneRole,
    };

    // One row: "header" (title, badge), "loading", "failed" (text) or "routine".
    struct Row
    {
        QString kind;
        QString key;
        QString botID;
        QString routineID;
        QString title;
        QString badge;
        QString text;
        bool isEnabled = false;
        QString summary;
        QString pillText;
        QString pillTone;

        friend bool operator==(const Row &, const Row &) = default;
    };

    // What keys the refresh loop: a change restarts it.
    struct RefreshKey
    {
        std::optional<BackendID> bot;
        QList<BackendID> bots;

        friend bool operator==(const RefreshKey &, const RefreshKey &) = default;
    };

    explicit RoutinesListModel(QObject *parent = nullptr);
    ~RoutinesListModel() override;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] RoutinesSurfaceModel *surface() const { return m_surface; }
    void setSurface(RoutinesSurfaceModel *surface);
    [[nodiscard]] bool active() const { return m_active; }
    void setActive(bool active);
    [[nodiscard]] QString content() const { return m_content; }
    [[nodiscard]] QString emptyDescription() const { return m_emptyDescription; }
    [[nodiscard]] bool hasLoadedOnce() const { return m_hasLoadedOnce; }
    [[nodiscard]] const QList<Row> &rows() const { return m_rows; }
    [[nodiscard]] RefreshKey refreshKey() const;

    // One load pass (the refresh action); leaves hasLoadedOnce alone.
    Q_INVOKABLE void refresh();
    // Rebuilds the rows from the store and the registry now.
    void rebuild();

Q_SIGNALS:
    void surfaceChanged();
    void activeChanged();
    void contentChanged();

private:
    static QCoro::Task<> refreshLoop(QPointer<RoutinesListModel> list, std::shared_ptr<RoutinesStore> store,
                                     std::optional<BackendID> bot, Clock &clock, CancellationToken token);
    static QCoro::Task<> loadPass(std::shared_ptr<RoutinesStore> store, std::optional<BackendID> bot);
    void updateRefreshTask();
    void markLoadedOnce();
    // One rebuild for all the store's changes of one event-loop turn: a refresh
    // pass answers bot after bot, and each answer would rebuild every row.
    void rebuildSoon();

    QPointer<RoutinesSurfaceModel> m_surface;
    bool m_active = true;
    bool m_hasLoadedOnce = false;
    QString m_content;
    QString m_emptyDescription;
    QList<Row> m_rows;
    bool m_rebuildQueued = false;
    // Each shown routine's timing with its summary, which a refresh rarely
    // changes and which costs the most of a row to write.
    QHash<QString, std::pair<BackendRoutineTiming, QString>> m_timingSummaries;
    // The locale and time zone those summaries were written for.
    QLocale m_summaryLocale;
    QTimeZone m_summaryZone;
    std::optional<RefreshKey> m_taskKey;
    std::optional<TaskHandle<>> m_refreshTask;
};

} // namespace nemba
