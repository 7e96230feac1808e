/*
 * Exposes a model menu to QML as properties and a row list. The inputs the owner binds are read
 * back from one ComposerModelMenu value, while the search text, the highlighted id and the rows
 * are kept beside it as the popover's own state. Edits flow outwards through
 * selectedConfigurationEdited, which ChatPaneModel connects to its selectConfiguration; the owner
 * then feeds the stored choice back in through selectedConfiguration. The signals are split the
 * same way: changed for the inputs and what is derived from them, queryChanged and
 * highlightChanged for the popover.
 */
#pragma once

#include "CompletionListModel.h"
#include "ComposerModelMenu.h"

#include <QObject>
#include <QVariant>
#include <QtQmlIntegration>

namespace nemba {

// The composer's model selector and its searchable popover: the button's label
// and accessibility value, the rows for the search text, the highlighted row
// with its keyboard and pointer moves, and the commits, which only ever write
// the owner's selected configuration. Main thread.
class ModelSelectorState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // BackendModel list, BackendSessionConfigurationCapabilities, BackendSessionConfiguration
    // and BackendSessionConfigurationChange values, as the agent gives them.
    Q_PROPERTY(QVariant models READ models WRITE setModels NOTIFY changed)
    Q_PROPERTY(QString defaultModelID READ defaultModelID WRITE setDefaultModelID NOTIFY changed)
    Q_PROPERTY(QVariant capabilities READ capabilities WRITE setCapabilities NOTIFY changed)
    Q_PROPERTY(QVariant reportedConfiguration READ reportedConfiguration WRITE setReportedConfiguration NOTIFY changed)
    Q_PROPERTY(QVariant acceptedConfiguration READ acceptedConfiguration WRITE setAcceptedConfiguration NOTIFY changed)
    Q_PROPERTY(QVariant pendingConfiguration READ pendingConfiguration WRITE setPendingConfiguration NOTIFY changed)
    Q_PROPERTY(QVariant selectedConfiguration READ selectedConfiguration WRITE setSelectedConfiguration NOTIFY changed)
    Q_PROPERTY(bool isShown READ isShown NOTIFY changed)
    Q_PROPERTY(QString buttonTitle READ buttonTitle NOTIFY changed)
    Q_PROPERTY(QString accessibilityValue READ accessibilityValue NOTIFY changed)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(QString highlightedID READ highlightedID NOTIFY highlightChanged)
    Q_PROPERTY(CompletionListModel *rows READ rows CONSTANT)

public:
    explicit ModelSelectorState(QObject *parent = nullptr);

    // Returned by reference into this object, so a caller that keeps the menu beyond the next
    // change needs a copy.
    [[nodiscard]] const ComposerModelMenu &menu() const { return m_menu; }
    void setMenu(const ComposerModelMenu &menu);

    [[nodiscard]] QVariant models() const { return QVariant::fromValue(m_menu.models); }
    void setModels(const QVariant &models);
    // A missing default and an empty id both read as an empty string here; menu() still tells them
    // apart.
    [[nodiscard]] QString defaultModelID() const { return m_menu.defaultModelID.value_or(QString()); }
    void setDefaultModelID(const QString &id);
    [[nodiscard]] QVariant capabilities() const { return QVariant::fromValue(m_menu.capabilities); }
    void setCapabilities(const QVariant &capabilities);
    [[nodiscard]] QVariant reportedConfiguration() const { return QVariant::fromValue(m_menu.reportedConfiguration); }
    void setReportedConfiguration(const QVariant &configuration);
    [[nodiscard]] QVariant acceptedConfiguration() const { return QVariant::fromValue(m_menu.acceptedConfiguration); }
    void setAcceptedConfiguration(const QVariant &change);
    [[nodiscard]] QVariant pendingConfiguration() const { return QVariant::fromValue(m_menu.pendingConfiguration); }
    void setPendingConfiguration(const QVariant &change);
    [[nodiscard]] QVariant selectedConfiguration() const { return QVariant::fromValue(m_menu.selectedConfiguration); }
    void setSelectedConfiguration(const QVariant &change);

    // Asks the menu for its visible models and does not look at m_query, so a search without hits
    // does not by itself hide the selector.
    [[nodiscard]] bool isShown() const { return !m_menu.visibleModels().isEmpty(); }
    [[nodiscard]] QString buttonTitle() const;
    [[nodiscard]] QString accessibilityValue() const { return m_logic.accessibilityValue(); }
    [[nodiscard]] QString query() const { return m_query; }
    void setQuery(const QString &query);
    // An empty string stands for no highlighted row, since QML has no view of the optional.
    [[nodiscard]] QString highlightedID() const { return m_highlightedID.value_or(QString()); }
    // Points at a member, so the address stays the same for this object's whole life. That is why
    // the property can be CONSTANT: the contents change through the model's own signals, not
    // through a new pointer.
    [[nodiscard]] CompletionListModel *rows() { return &m_rows; }

    // The popover came on screen: start from the current choice.
    Q_INVOKABLE void open();
    Q_INVOKABLE void moveHighlight(int offset);
    Q_INVOKABLE void hover(const QString &id);
    Q_INVOKABLE void commitHighlighted();
    Q_INVOKABLE void commit(const QString &id);

Q_SIGNALS:
    // Shared by every input property and by the derived title, accessibility value and visibility,
    // so one emission makes QML read all of their bindings again.
    void changed();
    void queryChanged();
    void highlightChanged();
    // The owner's selection, to be stored (a BackendSessionConfigurationChange).
    void selectedConfigurationEdited(const QVariant &change);

private:
    void refresh();
    void syncHighlight();
    void setHighlight(const std::optional<QString> &id);
    [[nodiscard]] QStringList navigableRowIDs() const;
    void write(const BackendSessionConfigurationChange &change);

    // Backs the input properties: their getters read it directly, with no second copy to keep in
    // step.
    ComposerModelMenu m_menu;
    ComposerModelPickerLogic m_logic;
    QString m_query;
    // Holds an id rather than a row number, so it does not depend on where the row stands in the
    // list.
    std::optional<QString> m_highlightedID;
    CompletionListModel m_rows;
};

} // namespace nemba
