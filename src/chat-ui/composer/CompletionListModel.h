#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>
#include <QtQmlIntegration>

namespace nemba {

// The rows of one of the composer's completion lists (bots to mention, slash
// commands or argument choices), diffed by id so that delegates keep their state.
class CompletionListModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The composer makes its lists.")
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    // How a mention row's status dot is coloured.
    enum class Dot { none, connected, waiting, absent };

    struct Row
    {
        QString id;
        QString title;
        QString hint;
        QString summary;
        Dot dot = Dot::none;
        QString accessibleText;
        // The model popover's rows: "header", "model", "effort", "inheritModel", "inheritReasoning".
        QString kind;
        bool checked = false;
        bool enabled = true;
        bool indented = false;
        QString tooltip;

        friend bool operator==(const Row &, const Row &) = default;
    };

    enum Role {
        IdRole = Qt::UserRole + 1,
        TitleRole,
        HintRole,
        SummaryRole,
        DotRole,
        AccessibleTextRole,
        KindRole,
        CheckedRole,
        EnabledRole,
        IndentedRole,
        TooltipRole,
    };

    explicit CompletionListModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] const QList<Row> &rows() const { return m_rows; }
    void setRows(const QList<Row> &rows);

Q_SIGNALS:
    void countChanged();

private:
    QList<Row> m_rows;
};

} // namespace nemba
