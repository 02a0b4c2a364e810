// SPDX-License-Identifier: MIT
#pragma once
// The log list box: single-column lines with one selection, vertical scrolling by lines
// and a horizontal extent. As on a Windows list box, the horizontal scroll range is the
// extent the owner sets (in pixels), whatever the lines' widths; a line is never elided,
// one wider than the extent is cut at its right end.
//
// It is a one-column table rather than a list view: a list view lays every line out
// again after each insertion, which makes a long log (thousands of lines during a
// transfer) slower at every line, while table rows are added at constant cost.

#include <QByteArray>
#include <QString>
#include <QTableWidget>

#include <chrono>
#include <string>

class CLogListWidget : public QTableWidget {
public:
    explicit CLogListWidget(QWidget* parent = nullptr);

    int Count() const { return rowCount(); }
    // The line shows `shown`; `bytes` is kept as the dialog gave it, with the time it came.
    void InsertLine(int index, const QString& shown, const QByteArray& bytes,
                    std::chrono::system_clock::time_point when = std::chrono::system_clock::now());
    void RemoveLine(int index);
    void ClearLines();
    QString LineText(int index) const;
    QByteArray LineBytes(int index) const;
    std::chrono::system_clock::time_point LineTime(int index) const;
    // Every line as the dialog gave it, behind the time it came, as --log writes them: what
    // "Copy log" and "Save log..." hand over.
    std::string KeptText() const;
    // The selected line, -1 for none.
    int SelectedLine() const;
    // Selects the line and scrolls it into view; -1 clears the selection.
    void SelectLine(int index);

    int HorizontalExtent() const { return m_extent; }
    void SetHorizontalExtent(int extent);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // The column is as wide as the extent, or the viewport where that is wider (so a
    // selected line is highlighted across the list): the view's own scroll range, column
    // width less viewport width, is then the extent's.
    void FitColumn();

    int m_extent = 0;
};
