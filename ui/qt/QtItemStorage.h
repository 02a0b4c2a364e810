// SPDX-License-Identifier: MIT
#pragma once
// The items of a list box or combo box widget, kept by the bytes the dialog gave and shown
// as text. Storage only: the list-box rules live in the control handles.

#include <QWidget>

#include <memory>
#include <string>

class CQtItemStorage {
public:
    virtual ~CQtItemStorage() = default;
    virtual int Count() const = 0;
    virtual std::string Text(int index) const = 0;
    virtual void Insert(int index, const std::string& text) = 0;
    virtual void Remove(int index) = 0;
    virtual void Clear() = 0;
    virtual int Selected() const = 0;
    virtual void Select(int index) = 0;
};

// The storage of the widget's items, nullptr for a widget without items.
std::unique_ptr<CQtItemStorage> ItemStorageOf(QWidget* widget);
