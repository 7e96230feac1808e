#pragma once

#include "BackendConfiguration.h"
#include "DirectAgentEditorModel.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>

#include <functional>

namespace nemba {

class BackendRegistry;

// The detail page of one bot: what it is, where it lives, its status and
// strengths, its routines, and the actions that fit where it lives. Reads the
// registry's live entry each time and asks to close once the bot is gone.
class BotDetailModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString botID READ botID CONSTANT)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    // Each {"title", "value"}: Name, Type, Computer?, Address?, Status.
    Q_PROPERTY(QVariantList rows READ rows NOTIFY changed)
    Q_PROPERTY(QString capabilities READ capabilities NOTIFY changed)
    Q_PROPERTY(QString routinesFooter READ routinesFooter NOTIFY changed)
    // "direct", "missingComputer" or "managed".
    Q_PROPERTY(QString actions READ actions NOTIFY changed)
    Q_PROPERTY(nemba::DirectAgentEditorModel *editor READ editor NOTIFY editorChanged)
    Q_PROPERTY(bool confirmingRemoval READ confirmingRemoval NOTIFY confirmingRemovalChanged)

public:
    using ShowRoutines = std::function<void(const BackendID &)>;

    BotDetailModel(BackendRegistry &registry, BackendConfiguration configuration, ShowRoutines showRoutines,
                   QObject *parent = nullptr);

    [[nodiscard]] QString botID() const { return m_configuration.id.rawValue; }
    // The registry's entry, or the one the page was opened with.
    [[nodiscard]] BackendConfiguration current() const;
    [[nodiscard]] QString title() const { return current().name; }
    [[nodiscard]] QVariantList rows() const;
    [[nodiscard]] QString capabilities() const;
    [[nodiscard]] QString routinesFooter() const;
    [[nodiscard]] QString actions() const;
    [[nodiscard]] DirectAgentEditorModel *editor() const { return m_editor; }
    [[nodiscard]] bool confirmingRemoval() const { return m_confirmingRemoval; }

    Q_INVOKABLE void edit();
    Q_INVOKABLE void requestRemoval();
    Q_INVOKABLE void cancelRemoval();
    Q_INVOKABLE void confirmRemoval();
    Q_INVOKABLE void showRoutines();
    Q_INVOKABLE void done();

Q_SIGNALS:
    void changed();
    void editorChanged();
    void confirmingRemovalChanged();
    // The page should close.
    void dismissed();

private:
    void registryChanged();
    void setConfirmingRemoval(bool confirming);

    BackendRegistry &m_registry;
    BackendConfiguration m_configuration;
    ShowRoutines m_showRoutines;
    QPointer<DirectAgentEditorModel> m_editor;
    bool m_confirmingRemoval = false;
    bool m_present = true;
};

} // namespace nemba
