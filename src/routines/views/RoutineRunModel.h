/*
 * Offers one run's conversation to QML: a state to switch on, a failure text, and the transcript
 * and session objects that the chat view draws from. Assigning surface and routeIndex, in either
 * order, picks the run and starts reading it. state, failure and textsToPrepare change together
 * through stateChanged, while runChanged covers the choice of run. The model owns the transcript
 * and session, and owns a Markdown cache only while none is given from outside.
 */
#pragma once

#include "BackendRoutineRun.h"
#include "ChatMessage.h"
#include "ChatTranscriptModel.h"
#include "ChatTranscriptSession.h"
#include "RoutineSelection.h"
#include "RoutinesSurfaceModel.h"
#include "foundation/async/TaskHandle.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace nemba {

class ChatMarkdownCache;
class RoutinesStore;


// One run's conversation as a read-only transcript: the bot's history of the
// run's session, turned into the user's requests and the replies with their
// files, read when shown and whenever the run changes.
class RoutineRunModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(nemba::RoutinesSurfaceModel *surface READ surface WRITE setSurface NOTIFY runChanged)
    Q_PROPERTY(int routeIndex READ routeIndex WRITE setRouteIndex NOTIFY runChanged)
    // "loading", "failed", "empty" or "shown".
    Q_PROPERTY(QString state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString failure READ failure NOTIFY stateChanged)
    Q_PROPERTY(QString runID READ runID NOTIFY runChanged)
    // The replies' Markdown, prepared before the transcript shows.
    Q_PROPERTY(QStringList textsToPrepare READ textsToPrepare NOTIFY stateChanged)
    Q_PROPERTY(nemba::ChatTranscriptModel *transcript READ transcript CONSTANT)
    Q_PROPERTY(nemba::ChatTranscriptSession *session READ session CONSTANT)
    // The application's rendered-Markdown cache; the view keeps its own when none is given.
    Q_PROPERTY(QObject *markdownCache READ markdownCacheObject WRITE setMarkdownCacheObject NOTIFY markdownCacheChanged)

public:
    explicit RoutineRunModel(QObject *parent = nullptr);
    // Defined in the source file, where ChatMarkdownCache is complete; the unique pointer to it
    // could not be destroyed from this header alone.
    ~RoutineRunModel() override;

    [[nodiscard]] RoutinesSurfaceModel *surface() const { return m_surface; }
    void setSurface(RoutinesSurfaceModel *surface);
    [[nodiscard]] int routeIndex() const { return m_routeIndex; }
    void setRouteIndex(int index);
    // Shows a run without a route. Setting the run already loaded signals runChanged but does not
    // read again.
    void setRun(RoutineSelection selection, BackendRoutineRun run);

    [[nodiscard]] QString state() const;
    [[nodiscard]] QString failure() const { return m_failure.value_or(QString()); }
    [[nodiscard]] QString runID() const { return m_run ? m_run->id : QString(); }
    [[nodiscard]] QStringList textsToPrepare() const;
    // Absent until a history has been read; state() tells "loading" from "empty" by this.
    [[nodiscard]] const std::optional<QList<ChatMessage>> &messages() const { return m_messages; }
    // Points into this model, so it must not be used after the model is destroyed.
    [[nodiscard]] ChatTranscriptModel *transcript() { return &m_transcript; }
    [[nodiscard]] ChatTranscriptSession *session() { return &m_session; }
    [[nodiscard]] QObject *markdownCacheObject() const;
    // Null, or an object that is not a ChatMarkdownCache, selects the model's own cache.
    void setMarkdownCacheObject(QObject *cache);

Q_SIGNALS:
    void runChanged();
    void stateChanged();
    void markdownCacheChanged();

private:
    // Static, with a weak view, so that it can resume after the model is destroyed and notice
    // that.
    static QCoro::Task<> load(QPointer<RoutineRunModel> view, std::shared_ptr<RoutinesStore> store,
                              RoutineSelection selection, BackendRoutineRun run, QDateTime now, CancellationToken token);
    void showMessages(QList<ChatMessage> messages);
    void showFailure(QString failure);
    void startLoad();

    QPointer<RoutinesSurfaceModel> m_surface;
    // -1 stands for no route.
    int m_routeIndex = -1;
    std::optional<RoutineSelection> m_selection;
    std::optional<BackendRoutineRun> m_run;
    std::optional<QList<ChatMessage>> m_messages;
    std::optional<QString> m_failure;
    ChatTranscriptModel m_transcript;
    ChatTranscriptSession m_session;
    // Empty while a given cache is in use.
    std::unique_ptr<ChatMarkdownCache> m_ownCache;
    // The cache in use, given or own. Weak, because a given one belongs to someone else and may be
    // destroyed first.
    QPointer<ChatMarkdownCache> m_cache;
    // The id of the run whose load was last started, set at the start and not at the end, so a
    // load in progress is not begun twice.
    std::optional<QString> m_loadKey;
    // Kept so that a new run or the destructor can cancel the read under way.
    std::optional<TaskHandle<>> m_loadTask;
};

} // namespace nemba
