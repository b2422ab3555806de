#pragma once
// Helpers every form shares: column widths kept in the user's settings store, Greek text on the
// clipboard, the folder picker, clearing grid rows, tree-node images, and the translation of Greek
// control texts with the collection of texts that had no translation.
#include <set>
#include <string>
#include <vector>

class QHeaderView;
class QTableWidget;
class QTreeWidgetItem;
class QIcon;
class QWidget;

// "64:120:80:" from the widths.
std::string ColumnWidthText(const std::vector<int>& widths);
// The widths a stored text gives a control of count columns: numbers clamped to 10..500, a part that
// starts with no number gives 0 (then 10); columns beyond the text keep theirs (nullopt-like: -1).
std::vector<int> ParseColumnWidthText(const std::string& text, int count);

// Under HKEY_CURRENT_USER key path, value name; failures are swallowed.
void SaveColumnWidths(const QHeaderView* header, const std::string& keyPath, const std::string& name);
void LoadColumnWidths(QHeaderView* header, const std::string& keyPath, const std::string& name);

// Puts the text on the clipboard; 0, or an error code when there is no clipboard.
int CopyTextToClipboard(const std::string& text);

// The folder picker (through the prompts); true and the chosen folder when confirmed and its path is
// shorter than the longest path the system takes.
bool BrowseForFolder(QWidget* owner, const std::string& title, std::string& path);

// Empties the row's cells from the first non-fixed column; GridClearRow2 every cell, fixed ones included.
void GridClearRow(QTableWidget* grid, int row, int fixedColumns = 0);
void GridClearRow2(QTableWidget* grid, int row);
// The node's image, the same when selected.
void SetNodeImage(QTreeWidgetItem* node, const QIcon& image);

// UI translation of Greek captions into English.
struct sLANGDATA {
  std::string text1, trans1, text2, trans2;
  sLANGDATA(std::string a, std::string b) : text1(std::move(a)), text2(std::move(b)) {}
};
// True when the text holds a byte 0x80 or above (a Greek text).
bool HasHighByte(const std::string& text);

// A program's version as a person reads it: the version reader's "Undefined" (with its ", error N") in
// Greek, any other text as it is.
std::string ShownVersion(const std::string& version);
// Fills both translations from the built-in table; Greek texts without one go to the untranslated set.
void TranslateLangData(sLANGDATA& data);
// mode 0 translates the column captions of a table or tree and the items of a combo box, mode 1
// restores them; prefix is the form's name.
void TranslateControlTexts(const std::string& prefix, QWidget* control, int mode);
// The texts that had no translation (process-wide).
std::set<std::string>& UntranslatedTexts();
// Merges the collected texts into the file (sorted, no duplicates, lines that now have a translation
// dropped); a file that cannot be read is left alone.
void SaveUndefTexts(const std::string& fileName);
