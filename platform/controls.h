#pragma once
// Reading and writing the controls as the handlers do: texts are UTF-8 byte strings.
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QSpinBox;
class QTableWidget;

namespace platform {

// Edit boxes. Replacing the text leaves the caret at position 0 with nothing selected.
std::string EditText(const QLineEdit* edit);
void SetEditText(QLineEdit* edit, const std::string& text);

// Combo boxes: the selected index (-1 when none); the text of the item at index ("" outside
// 0 .. count - 1).
int ComboSelectedIndex(const QComboBox* combo);
std::string ComboItemText(const QComboBox* combo, int index);

// Check boxes: ticked or not. Setting one sends no click.
bool CheckBoxChecked(const QCheckBox* box);
void SetCheckBoxChecked(QCheckBox* box, bool checked);

// Spin boxes: their whole number, always within their range. Setting a value outside the range
// gives the nearest end of it; setting one sends no change.
int SpinBoxValue(const QSpinBox* box);
void SetSpinBoxValue(QSpinBox* box, int value);

// The list view. A row's title is the text of column 0. Cells outside the table read "". A cell
// reads back the exact bytes it was given, even those that are not UTF-8 (file names may be).
// The state-image index is kept as item data of column 0 (ListStateImageRole); a row appended
// without one reads -1, as does a row outside the table.
constexpr int ListStateImageRole = 0x0100 + 1;  // Qt::UserRole + 1
int ListRowCount(const QTableWidget* list);
int ListAppendRow(QTableWidget* list, const std::string& title);  // returns the new row's index
// Appends many rows, as ListAppendRow, ListSetCellText (column 1) and ListSetStateImage would
// one by one, in chunks between which the windows paint (they take no input meanwhile).
struct ListRow {
  std::string title;
  std::string column1;
  int stateImage = -1;
  std::string folder;  // kept with the row and never shown (ListRowFolder); "" for none
};
void ListAppendRows(QTableWidget* list, const std::vector<ListRow>& rows);
void ListSetCellText(QTableWidget* list, int row, int column, const std::string& text);
std::string ListCellText(const QTableWidget* list, int row, int column);
void ListSetStateImage(QTableWidget* list, int row, int index);
int ListStateImage(const QTableWidget* list, int row);
// The folder kept with a row (the folder whose scan found it), each byte kept; "" for none.
std::string ListRowFolder(const QTableWidget* list, int row);
// Texts kept with the list beside its rows and never shown in it, such as the folders a scan
// could not read; like the rows they are only ever appended, each byte kept.
void ListAppendNotes(QTableWidget* list, const std::vector<std::string>& notes);
std::vector<std::string> ListNotes(const QTableWidget* list);

}  // namespace platform
