// SPDX-License-Identifier: MIT
#include "QtItemStorage.h"

#include "LogListWidget.h"
#include "QtText.h"

#include <QComboBox>

namespace {

// Gives a log list and a combo box one index-based item interface, so callers need not know which
// widget they hold. ItemStorageOf picks the adapter by the widget's runtime type. Both adapters
// hand the widget each item twice, as decoded display text and as the original bytes, and Text
// answers from the bytes. The adapters only borrow the widget, which must outlive them.
class CLogListItems : public CQtItemStorage {
public:
    explicit CLogListItems(CLogListWidget* list) : m_list(list) {}
    int Count() const override { return m_list->Count(); }
    std::string Text(int index) const override { return ToStdString(m_list->LineBytes(index)); }
    void Insert(int index, const std::string& text) override
    {
        m_list->InsertLine(index, ToQString(text), ToBytes(text));
    }
    void Remove(int index) override { m_list->RemoveLine(index); }
    void Clear() override { m_list->ClearLines(); }
    int Selected() const override { return m_list->SelectedLine(); }
    void Select(int index) override { m_list->SelectLine(index); }

private:
    CLogListWidget* m_list;
};

class CComboItems : public CQtItemStorage {
public:
    explicit CComboItems(QComboBox* combo) : m_combo(combo) {}
    int Count() const override { return m_combo->count(); }
    // Reads the user data that Insert put beside the label; an index out of range gives an empty
    // string.
    std::string Text(int index) const override { return ToStdString(m_combo->itemData(index).toByteArray()); }
    void Insert(int index, const std::string& text) override
    {
        m_combo->insertItem(index, ToQString(text), ToBytes(text));
    }
    void Remove(int index) override { m_combo->removeItem(index); }
    void Clear() override { m_combo->clear(); }
    // -1 once the operator has typed a text that is not the selected item's.
    int Selected() const override
    {
        const int index = m_combo->currentIndex();
        // Editing the field leaves currentIndex() alone: with "COM1" selected and "COM" typed, the
        // texts differ and the result is -1.
        return index >= 0 && m_combo->currentText() == m_combo->itemText(index) ? index : -1;
    }
    void Select(int index) override
    {
        m_combo->setCurrentIndex(index);
        if (index >= 0)
            m_combo->setEditText(m_combo->itemText(index));
    }

private:
    QComboBox* m_combo;
};

} // namespace

std::unique_ptr<CQtItemStorage> ItemStorageOf(QWidget* widget)
{
    if (auto* list = dynamic_cast<CLogListWidget*>(widget))
        return std::make_unique<CLogListItems>(list);
    // A null widget fails both casts and ends in nullptr too.
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return std::make_unique<CComboItems>(combo);
    return nullptr;
}
