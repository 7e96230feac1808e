#include "TableModel.h"

#include "Citations.h"
#include "LocalizedTexts.h"
#include "MarkdownController.h"
#include "MarkdownViewValues.h"
#include "foundation/async/TaskHandle.h"

#include <QFont>

namespace nemba {

namespace {

constexpr qreal kDefaultMaxColumnWidth = 200;
// The shared cell of the columns past the shown ones may be this wide.
constexpr qreal kFoldedColumnWidth = 480;

// Starts a controller call that nobody awaits; the controller may go first.
void reportTable(MarkdownController *controller, QString rawMarkdown, bool download)
{
    if (!controller)
        return;
    (void)startTask([weak = QPointer<MarkdownController>(controller), rawMarkdown, download](
                        CancellationToken) -> QCoro::Task<> {
        if (!weak)
            co_return;
        QCoro::Task<> task = download ? weak->downloadTable(rawMarkdown) : weak->copyTable(rawMarkdown);
        co_await task;
    });
}

} // namespace

TableModel::TableModel(QObject *parent)
    : QAbstractListModel(parent)
{
    m_positionsSettle.setSingleShot(true);
    m_positionsSettle.setInterval(std::chrono::milliseconds(300));
    connect(&m_positionsSettle, &QTimer::timeout, this, [this] {
        if (rowCount() > 0)
            Q_EMIT dataChanged(index(0), index(rowCount() - 1), {PositionTextRole, BottomEdgeRole});
    });
}

void TableModel::setBlockVariant(const QVariant &value)
{
    // The very same block, or none again; any other is compared by rows
    // below, not here whole (a streaming table's value is new at each step).
    const auto renderable = value.value<RenderableValue>().renderable;
    const auto current = m_block.value<RenderableValue>().renderable;
    if (renderable.has_value() == current.has_value() && (!renderable || sharesValue(*renderable, *current))
        && value.isValid() == m_block.isValid())
        return;
    m_block = value;
    const auto *table = renderable ? renderable->as<MarkdownRenderable::Table>() : nullptr;
    setTable(table ? *table : MarkdownRenderable::Table{});
    Q_EMIT blockChanged();
}

void TableModel::setContext(MarkdownContext *context)
{
    if (context == m_context)
        return;
    m_context = context;
    Q_EMIT contextChanged();
}

AttributedText TableModel::cellAt(int row, int column) const
{
    return shownCell(m_table, row, column);
}

int TableModel::shownColumns(const MarkdownRenderable::Table &table)
{
    const int columns = int(table.headers.size());
    return columns > kShownColumns ? kShownColumns + 1 : columns;
}

AttributedText TableModel::shownCell(const MarkdownRenderable::Table &table, int row, int column)
{
    if (row < 0 || row > table.rows.size())
        return {};
    const auto &cells = row == 0 ? table.headers : table.rows.at(row - 1);
    if (column < kShownColumns || int(table.headers.size()) <= kShownColumns)
        return size_t(column) < cells.size() ? cells[size_t(column)] : AttributedText();
    // The rest of the row, cells apart as in the table's Markdown.
    QString rest;
    const size_t end = std::min(cells.size(), table.headers.size());
    for (size_t i = kShownColumns; i < end && rest.size() <= kFoldedCharacters; ++i) {
        if (i > size_t(kShownColumns))
            rest += QStringLiteral(" | ");
        rest += cells[i].string();
    }
    if (rest.size() > kFoldedCharacters) {
        rest.truncate(kFoldedCharacters);
        if (rest.back().isHighSurrogate())
            rest.chop(1);
        rest += QChar(0x2026);
    }
    // The row's style where it has one (a heading's font), else none.
    return AttributedText(rest, cells.empty() || cells.front().runs().empty() ? TextAttributes()
                                                                              : cells.front().runs().front().attributes());
}

void TableModel::setTable(const MarkdownRenderable::Table &table)
{
    if (table.headers.size() != m_table.headers.size()) {
        // Positions mean other cells now.
        m_positionsSettle.stop();
        beginResetModel();
        m_table = table;
        endResetModel();
        return;
    }
    const int columns = tableColumnCount();
    const int oldRows = columns == 0 ? 0 : 1 + bodyRowCount();
    const int newRows = columns == 0 ? 0 : 1 + int(table.rows.size());
    // The body rows both hold as the same values: a streaming table's
    // snapshots share their rows, so this costs a comparison per chunk of
    // rows, and the rows after it (the last one, growing, and the new).
    const int sameRows = columns == 0 ? 0 : 1 + int(m_table.rows.sameStart(table.rows));
    // The count changes inside its signals, the cells after it.
    const MarkdownRenderable::Table old = m_table;
    if (newRows < oldRows) {
        beginRemoveRows({}, newRows * columns, oldRows * columns - 1);
        m_table = table;
        endRemoveRows();
    } else if (newRows > oldRows) {
        beginInsertRows({}, oldRows * columns, newRows * columns - 1);
        m_table = table;
        endInsertRows();
    } else {
        m_table = table;
    }
    // One signal per stretch of changed cells, among the heading row and
    // the rows after those kept: a streaming table changes its last ones.
    const int commonRows = std::min(oldRows, newRows);
    int stretch = -1;
    m_lastRowsCompared = 0;
    const auto flush = [&](int end) {
        if (stretch >= 0)
            Q_EMIT dataChanged(index(stretch), index(end - 1));
        stretch = -1;
    };
    const auto compareRow = [&](int row) {
        // A row held as the same value shows the same cells.
        if (row > 0 && row <= old.rows.size()
            && sharesCells(old.rows.at(row - 1), m_table.rows.at(row - 1))) {
            flush(row * columns);
            return;
        }
        ++m_lastRowsCompared;
        for (int column = 0; column < columns; ++column) {
            const int i = row * columns + column;
            const bool changed = !(shownCell(old, row, column) == cellAt(row, column));
            if (changed && stretch < 0)
                stretch = i;
            if (!changed)
                flush(i);
        }
    };
    if (commonRows > 0)
        compareRow(0);
    if (sameRows > 1)
        flush(columns);
    for (int row = std::max(1, sameRows); row < commonRows; ++row)
        compareRow(row);
    flush(commonRows * columns);
    // Position texts and edges follow the row count: one signal for all
    // cells, once the rows stop coming.
    if (oldRows != newRows && commonRows > 0)
        m_positionsSettle.start();
}

QList<qreal> TableModel::columnMaxWidths(qreal width) const
{
    QList<qreal> caps;
    const int columns = tableColumnCount();
    if (columns == 0)
        return caps;
    const qreal share = width / columns;
    for (int i = 0; i < columns; ++i)
        caps.append(share <= kDefaultMaxColumnWidth ? kDefaultMaxColumnWidth : share);
    if (int(m_table.headers.size()) > kShownColumns)
        caps.back() = std::max(kFoldedColumnWidth, share);
    return caps;
}

void TableModel::copy() const
{
    reportTable(m_context ? m_context->controller() : nullptr, m_table.rawMarkdown, false);
}

void TableModel::download() const
{
    reportTable(m_context ? m_context->controller() : nullptr, m_table.rawMarkdown, true);
}

bool TableModel::sharesCells(const TableRow &a, const TableRow &b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const AttributedText &x, const AttributedText &y) {
               return sharesText(x, y);
           });
}

bool TableModel::containsAttachment(const AttributedText &cell)
{
    const auto &runs = cell.runs();
    return std::any_of(runs.begin(), runs.end(), [](const AttributedText::Run &run) {
        return run.length > 0 && run.attributes().attachment.has_value();
    });
}

AttributedText TableModel::attachmentCellText(const AttributedText &cell, const Color &regularTextColor)
{
    bool citations = false;
    bool words = false;
    for (const AttributedText::Run &run : cell.runs()) {
        if (run.length == 0)
            continue;
        const bool citation = run.attributes().attachment
            && InlineCitationAttachment::from(*run.attributes().attachment).has_value()
            && InlineCitationAttachment::from(*run.attributes().attachment)->citationData().has_value();
        (citation ? citations : words) = true;
    }
    const bool lower = citations && words;
    const double descender = FontDescription::systemFont(17).descender();
    AttributedTextBuilder builder;
    for (const AttributedText::Run &run : cell.runs()) {
        TextAttributes attributes = run.attributes();
        if (!attributes.foregroundColor)
            attributes.foregroundColor = regularTextColor;
        if (lower && attributes.attachment) {
            const auto pill = InlineCitationAttachment::from(*attributes.attachment);
            if (pill && pill->citationData())
                attributes.baselineOffset = descender;
        }
        builder.append(cell.string().mid(run.start, run.length), attributes);
    }
    return builder.build();
}

int TableModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid() || m_table.headers.empty())
        return 0;
    return tableColumnCount() * (1 + bodyRowCount());
}

QVariant TableModel::data(const QModelIndex &index, int role) const
{
    Q_ASSERT(checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid));
    const int columns = tableColumnCount();
    const int row = index.row() / columns;
    const int column = index.row() % columns;
    const AttributedText cell = cellAt(row, column);
    switch (role) {
    case KindRole:
        // Headings always show as plain text.
        return row == 0 ? QStringLiteral("heading")
            : containsAttachment(cell) ? QStringLiteral("attachment")
                                       : QStringLiteral("text");
    case TextRole:
        return cell.string();
    case FontRole:
        // Runs carry their own fonts; this stands in where one has none.
        return (m_context ? *m_context : MarkdownContext::fallback()).config().tableStyle.textFonts.normal.toQFont();
    case ContentsRole: {
        if (row == 0 || !containsAttachment(cell))
            return QVariant::fromValue(cell);
        const MarkdownRenderConfig &config = (m_context ? *m_context : MarkdownContext::fallback()).config();
        return QVariant::fromValue(attachmentCellText(cell, config.tableStyle.regularTextColor));
    }
    case PositionTextRole:
        return markdownText::tablePositionAccessibilityLabel(row + 1, bodyRowCount() + 1, column + 1, columns);
    case BottomEdgeRole:
        return row == 0 || row < bodyRowCount();
    case TrailingEdgeRole:
        return column < columns - 1;
    case ColumnRole:
        return column;
    default:
        return {};
    }
}

QHash<int, QByteArray> TableModel::roleNames() const
{
    return {{KindRole, "kind"},
            {TextRole, "text"},
            {FontRole, "font"},
            {ContentsRole, "contents"},
            {PositionTextRole, "positionText"},
            {BottomEdgeRole, "bottomEdge"},
            {TrailingEdgeRole, "trailingEdge"},
            {ColumnRole, "column"}};
}

} // namespace nemba
