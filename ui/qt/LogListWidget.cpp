// SPDX-License-Identifier: MIT
#include "LogListWidget.h"

#include "LogFile.h"

#include <QHeaderView>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>

// Shows log lines as table rows, where one item per row carries the shown text, the original bytes
// and the arrival time, so removing a row drops all three together. KeptText builds its records
// from the bytes and times, not from the shown text. The column width follows from m_extent and
// the viewport, so SetHorizontalExtent and resizeEvent both end in FitColumn.
CLogListWidget::CLogListWidget(QWidget* parent) : QTableWidget(0, 1, parent)
{
    horizontalHeader()->hide();
    verticalHeader()->hide();
    // Every line has the height of the font's line; rows never size to their contents.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Lowered before the default size is set, since a style's larger minimum could make rows
    // taller than the font's line.
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 1);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setShowGrid(false);
    setWordWrap(false);
    setTextElideMode(Qt::ElideNone);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setTabKeyNavigation(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    FitColumn();
}

namespace {
constexpr int kTimeRole = Qt::UserRole + 1;
}

void CLogListWidget::InsertLine(int index, const QString& shown, const QByteArray& bytes,
                                std::chrono::system_clock::time_point when)
{
    auto* item = new QTableWidgetItem(shown);
    item->setData(Qt::UserRole, bytes);
    // Stored as the clock's raw tick count, which LineTime turns back without rounding.
    item->setData(kTimeRole, QVariant::fromValue<qint64>(when.time_since_epoch().count()));
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    // The row has to exist before setItem can fill it; an index equal to rowCount() appends.
    insertRow(index);
    setItem(index, 0, item);
}

void CLogListWidget::RemoveLine(int index) { removeRow(index); }

void CLogListWidget::ClearLines() { setRowCount(0); }

// The index must name an existing row, as item() returns null for others; the same holds for
// LineBytes and LineTime.
QString CLogListWidget::LineText(int index) const { return item(index, 0)->text(); }

QByteArray CLogListWidget::LineBytes(int index) const { return item(index, 0)->data(Qt::UserRole).toByteArray(); }

std::chrono::system_clock::time_point CLogListWidget::LineTime(int index) const
{
    using Clock = std::chrono::system_clock;
    return Clock::time_point(Clock::duration(item(index, 0)->data(kTimeRole).value<qint64>()));
}

std::string CLogListWidget::KeptText() const
{
    std::string text;
    for (int i = 0; i < rowCount(); ++i) {
        const QByteArray bytes = LineBytes(i);
        text += FormatLogRecord(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())),
                                LineTime(i));
    }
    return text;
}

int CLogListWidget::SelectedLine() const
{
    const QModelIndexList rows = selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

void CLogListWidget::SelectLine(int index)
{
    if (index < 0 || index >= rowCount()) {
        clearSelection();
        return;
    }
    setCurrentCell(index, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Only down to the line: the horizontal position stays where the operator left it.
    const int x = horizontalScrollBar()->value();
    scrollToItem(item(index, 0), QAbstractItemView::EnsureVisible);
    // scrollToItem may also move sideways when the column is wider than the viewport, so the saved
    // position is put back.
    horizontalScrollBar()->setValue(x);
}

void CLogListWidget::SetHorizontalExtent(int extent)
{
    m_extent = std::max(0, extent);
    FitColumn();
}

void CLogListWidget::resizeEvent(QResizeEvent* event)
{
    QTableWidget::resizeEvent(event);
    FitColumn();
}

void CLogListWidget::FitColumn()
{
    // With a viewport of 400, an extent of 900 gives a scroll range of 500, and an extent of 300
    // gives none.
    const int width = std::max(m_extent, viewport()->width());
    // updateGeometries can show or hide a scroll bar, which resizes the viewport and comes back
    // here through resizeEvent; an unchanged width ends that.
    if (columnWidth(0) == width)
        return;
    setColumnWidth(0, width);
    // The view would move its scroll range later; the extent is in force now.
    updateGeometries();
}
