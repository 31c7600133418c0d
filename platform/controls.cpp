/*
 * Bridges the program's UTF-8 byte strings and Qt widgets, where each accessor treats a null
 * widget as empty or does nothing. A table cell whose text does not survive the round trip through
 * QString keeps its exact bytes under an extra item data role. ItemText returns those bytes only
 * while the shown text still matches them. Column 0's item also carries the state-image index and
 * the row's folder bytes, and the list's notes live as a byte-array list in a dynamic property.
 */
#include "platform/controls.h"

#include <QCheckBox>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QTableWidget>
#include <algorithm>

#include "platform/qt_text.h"

namespace platform {

namespace {

// File names on Linux may hold any bytes, which a shown text cannot always carry (invalid UTF-8
// shows as U+FFFD). Such a cell keeps its exact bytes beside the shown text.
constexpr int ListBytesRole = ListStateImageRole + 1;

// The round trip differs only for text that QString cannot carry, such as a name with byte 0xFF
// shown as U+FFFD; otherwise the role is cleared, so bytes of an earlier text never come back.
void SetItemText(QTableWidgetItem* item, const std::string& text) {
  const QString shown = Q(text);
  item->setText(shown);
  if (S(shown) != text) {
    item->setData(ListBytesRole, QByteArray(text.data(), static_cast<qsizetype>(text.size())));
  } else {
    item->setData(ListBytesRole, QVariant());
  }
}

// If the text was changed behind SetItemText, the kept bytes are stale and the shown text wins.
std::string ItemText(const QTableWidgetItem* item) {
  const QVariant bytes = item->data(ListBytesRole);
  if (bytes.isValid()) {
    const QByteArray exact = bytes.toByteArray();
    // Only while the shown text is still the one those bytes were set with.
    if (Q(exact.toStdString()) == item->text()) return exact.toStdString();
  }
  return S(item->text());
}

// The folder kept with a row, as the bytes of its path.
constexpr int ListFolderRole = ListBytesRole + 1;

// The property that keeps a list's notes.
const char* const ListNotesProperty = "zephloraNotes";

// Rejects a null list and any row or column outside the current table, so callers may pass -1.
bool InTable(const QTableWidget* list, int row, int column) {
  return list != nullptr && row >= 0 && row < list->rowCount() && column >= 0 &&
         column < list->columnCount();
}

}  // namespace

std::string EditText(const QLineEdit* edit) {
  return edit != nullptr ? S(edit->text()) : std::string();
}

void SetEditText(QLineEdit* edit, const std::string& text) {
  if (edit == nullptr) return;
  edit->setText(Q(text));
  edit->setCursorPosition(0);
}

bool CheckBoxChecked(const QCheckBox* box) { return box != nullptr && box->isChecked(); }

void SetCheckBoxChecked(QCheckBox* box, bool checked) {
  if (box != nullptr) box->setChecked(checked);
}

int SpinBoxValue(const QSpinBox* box) { return box != nullptr ? box->value() : 0; }

void SetSpinBoxValue(QSpinBox* box, int value) {
  if (box == nullptr) return;
  const QSignalBlocker quiet(box);  // as a check box set sends no click
  box->setValue(value);
}

int ComboSelectedIndex(const QComboBox* combo) {
  return combo != nullptr ? combo->currentIndex() : -1;
}

std::string ComboItemText(const QComboBox* combo, int index) {
  if (combo == nullptr || index < 0 || index >= combo->count()) return std::string();
  return S(combo->itemText(index));
}

int ListRowCount(const QTableWidget* list) {
  return list != nullptr ? list->rowCount() : 0;
}

// Only column 0 gets an item; column 1 reads "" until ListSetCellText creates one.
int ListAppendRow(QTableWidget* list, const std::string& title) {
  if (list == nullptr) return -1;
  const int row = list->rowCount();
  list->insertRow(row);
  auto* item = new QTableWidgetItem;
  SetItemText(item, title);
  list->setItem(row, 0, item);
  return row;
}

void ListAppendRows(QTableWidget* list, const std::vector<ListRow>& rows) {
  if (list == nullptr) return;
  // A row at a time costs the view a layout each; in chunks, with the windows painting between
  // them, a hundred thousand rows never freeze the window.
  constexpr size_t kChunk = 5000;
  // 12000 rows go in as chunks of 5000, 5000 and 2000, with events processed after the first two
  // only.
  for (size_t start = 0; start < rows.size(); start += kChunk) {
    const size_t end = std::min(rows.size(), start + kChunk);
    // The earlier state is put back rather than forced on, so a caller that had already turned
    // updates off keeps them off.
    const bool updates = list->updatesEnabled();
    list->setUpdatesEnabled(false);
    const int first = list->rowCount();
    // Grows the table once per chunk instead of inserting row by row.
    list->setRowCount(first + static_cast<int>(end - start));
    for (size_t i = start; i < end; ++i) {
      const int row = first + static_cast<int>(i - start);
      auto* title = new QTableWidgetItem;
      SetItemText(title, rows[i].title);
      // -1 is not stored, so ListStateImage finds no data and reads -1, as for ListAppendRow.
      if (rows[i].stateImage != -1) title->setData(ListStateImageRole, rows[i].stateImage);
      if (!rows[i].folder.empty()) {
        title->setData(ListFolderRole, QByteArray(rows[i].folder.data(),
                                                  static_cast<qsizetype>(rows[i].folder.size())));
      }
      list->setItem(row, 0, title);
      auto* cell = new QTableWidgetItem;
      SetItemText(cell, rows[i].column1);
      list->setItem(row, 1, cell);
    }
    list->setUpdatesEnabled(updates);
    // Windows repaint between chunks, but user input waits until the whole append is over.
    if (end < rows.size()) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
}

void ListSetCellText(QTableWidget* list, int row, int column, const std::string& text) {
  if (!InTable(list, row, column)) return;
  QTableWidgetItem* item = list->item(row, column);
  // A cell may have no item yet, for example column 1 of a row from ListAppendRow, so one is made
  // on demand.
  if (item == nullptr) {
    item = new QTableWidgetItem;
    list->setItem(row, column, item);
  }
  SetItemText(item, text);
}

std::string ListCellText(const QTableWidget* list, int row, int column) {
  if (!InTable(list, row, column)) return std::string();
  const QTableWidgetItem* item = list->item(row, column);
  return item != nullptr ? ItemText(item) : std::string();
}

void ListSetStateImage(QTableWidget* list, int row, int index) {
  if (!InTable(list, row, 0)) return;
  QTableWidgetItem* item = list->item(row, 0);
  if (item == nullptr) {
    item = new QTableWidgetItem;
    list->setItem(row, 0, item);
  }
  item->setData(ListStateImageRole, index);
}

int ListStateImage(const QTableWidget* list, int row) {
  if (!InTable(list, row, 0)) return -1;
  const QTableWidgetItem* item = list->item(row, 0);
  if (item == nullptr) return -1;
  const QVariant data = item->data(ListStateImageRole);
  return data.isValid() ? data.toInt() : -1;
}

std::string ListRowFolder(const QTableWidget* list, int row) {
  if (!InTable(list, row, 0)) return std::string();
  const QTableWidgetItem* item = list->item(row, 0);
  // A row without a folder has no data, which reads as an empty byte array and so as "".
  return item != nullptr ? item->data(ListFolderRole).toByteArray().toStdString() : std::string();
}

void ListAppendNotes(QTableWidget* list, const std::vector<std::string>& notes) {
  if (list == nullptr || notes.empty()) return;
  // The property holds a copy, so the extended list must be set back to be kept.
  QByteArrayList kept = list->property(ListNotesProperty).value<QByteArrayList>();
  for (const std::string& note : notes) {
    kept.append(QByteArray(note.data(), static_cast<qsizetype>(note.size())));
  }
  list->setProperty(ListNotesProperty, QVariant::fromValue(kept));
}

std::vector<std::string> ListNotes(const QTableWidget* list) {
  std::vector<std::string> notes;
  if (list == nullptr) return notes;
  // A list that never had notes converts to an empty list, giving no notes.
  for (const QByteArray& note : list->property(ListNotesProperty).value<QByteArrayList>()) {
    notes.push_back(note.toStdString());
  }
  return notes;
}

}  // namespace platform
