/*
 * Small services the forms call directly: carrying column widths between a header and the registry
 * as text, putting text on the clipboard, choosing a folder, clearing grid rows, and switching
 * captions between Greek and English. The translation part keeps process-wide state: a fixed
 * table, a record of captions by form, control and index, and the set of texts that found no
 * translation. TranslateControlTexts fills the record and the set as it meets captions, and
 * SaveUndefTexts later merges the set into a file.
 */
#include "desktop/common/window_helpers.h"

#include <limits.h>

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QTableWidget>
#include <QTreeWidget>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>

#include "desktop/common/ui_prompts.h"
#include "foundation/case_fold.h"
#include "platform/registry.h"

std::string ColumnWidthText(const std::vector<int>& widths) {
  std::string text;
  for (const int w : widths) text += std::to_string(w) + ":";
  return text;
}

std::vector<int> ParseColumnWidthText(const std::string& text, int count) {
  // A negative count would turn into a huge size, so it is taken as 0. The -1 marks a column the
  // text says nothing about, which LoadColumnWidths then leaves as it is.
  std::vector<int> widths(std::max(count, 0), -1);
  std::size_t pos = 0;
  for (int column = 0; column < count && pos < text.size(); ++column) {
    const long value = std::strtol(text.c_str() + pos, nullptr, 10);
    // strtol stops at the colon and gives 0 when it finds no digits, so "5:900:abc:" reads as 5,
    // 900 and 0 and comes out as 10, 500 and 10.
    widths[column] = static_cast<int>(std::clamp(value, 10L, 500L));
    const std::size_t colon = text.find(':', pos);
    // Text without a closing colon ends here; after a closing one pos equals the text's size and
    // the loop condition ends it.
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  return widths;
}

void SaveColumnWidths(const QHeaderView* header, const std::string& keyPath, const std::string& name) {
  if (!header) return;
  std::vector<int> widths;
  for (int i = 0; i < header->count(); ++i) widths.push_back(header->sectionSize(i));
  platform::RegistryKey key;
  // The last argument makes the key when it is missing, so a first save needs no preparation.
  if (key.Open(platform::RegHive::CurrentUser, keyPath, platform::RegAccess::ReadWrite, true)) {
    key.WriteString(name, ColumnWidthText(widths));
  }
}

void LoadColumnWidths(QHeaderView* header, const std::string& keyPath, const std::string& name) {
  if (!header) return;
  platform::RegistryKey key;
  std::string text;
  // A missing key, a missing value and an empty text all end here, before any section is resized.
  if (!key.Open(platform::RegHive::CurrentUser, keyPath, platform::RegAccess::Read) || !key.ReadString(name, text) ||
      text.empty()) {
    return;
  }
  const std::vector<int> widths = ParseColumnWidthText(text, header->count());
  for (int i = 0; i < static_cast<int>(widths.size()); ++i) {
    if (widths[i] >= 0) header->resizeSection(i, widths[i]);
  }
}

int CopyTextToClipboard(const std::string& text) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return 1418;  // the clipboard is not open
  clipboard->setText(QString::fromStdString(text));
  return 0;
}

bool BrowseForFolder(QWidget*, const std::string& title, std::string& path) {
  std::string chosen = path;
  // PATH_MAX counts the closing null, so a path of exactly that many characters is refused too.
  // The prompt works on a copy, so path keeps its old value on a cancel or a refusal.
  if (!Prompts().BrowseFolder(title, chosen) || chosen.size() >= PATH_MAX) return false;
  path = chosen;
  return true;
}

void GridClearRow(QTableWidget* grid, int row, int fixedColumns) {
  if (!grid || row < 0 || row >= grid->rowCount()) return;
  for (int c = std::max(fixedColumns, 0); c < grid->columnCount(); ++c) {
    // A cell that never got an item is empty already and none is made for it; an existing item
    // stays and loses its text.
    if (QTableWidgetItem* item = grid->item(row, c)) item->setText(QString());
  }
}

void GridClearRow2(QTableWidget* grid, int row) {
  GridClearRow(grid, row, 0);
  if (grid && row >= 0 && row < grid->rowCount()) {
    if (QTableWidgetItem* header = grid->verticalHeaderItem(row)) header->setText(QString());
  }
}

void SetNodeImage(QTreeWidgetItem* node, const QIcon& image) {
  if (!node) return;
  // When an icon has no Selected pixmap, Qt derives one from the Normal pixmap and may tint it.
  // Giving the same pixmap for both modes keeps the picture unchanged.
  QIcon both;
  for (const QSize& size : image.availableSizes()) {
    both.addPixmap(image.pixmap(size), QIcon::Normal);
    both.addPixmap(image.pixmap(size), QIcon::Selected);
  }
  // An icon that reports no sizes would leave both empty, so the icon itself is set.
  node->setIcon(0, image.availableSizes().isEmpty() ? image : both);
}

namespace {

// Greek captions of the forms and their English forms.
const char* const kTranslations[][2] = {
    {"1η ερώτηση", "1st question"},
    {"IP διεύθυνση", "IP address"},
    {"Ωρα συστήματος", "System time"},
    {"Εντάξει", "OK"},
    {"Άκυρο", "Cancel"},
    {"Ακυρο", "Cancel"},
    {"Παραστατικά", "Documents"},
    {"Ακυρωτικά", "Cancellations"},
    {"Ίδια έκδοση", "Own issue"},
    {"Ιδια έκδοση", "Own issue"},
    {"Τρίτων", "Third parties"},
    {"Επωνυμία", "Name"},
    {"ΑΦΜ", "VAT number"},
    {"Τύπος", "Type"},
    {"Πεδίο", "Field"},
    {"Αξία", "Value"},
    {"Αρ. εγγραφής", "Record Id"},
    {"Τύπος εγγραφής", "Record type"},
    {"Ταυτότητα", "Identity"},
    {"Έτοιμη", "Ready"},
    {"Ετοιμη", "Ready"},
    {"Προς υποβολή", "Submission"},
    {"Δημιουργήθηκε", "Created"},
    {"Αποστάλθηκε", "Sent"},
    {"Πρώτη αποστολή", "First sent"},
    {"Απάντηση", "Answer"},
    {"Υποκ/μα", "Branch"},
    {"Είδος παρ/κού", "Document type"},
    {"Σειρά", "Series"},
    {"Α/Α", "Number"},
    {"Συνολ.αξία", "Total value"},
    {"Γραμμές", "Lines"},
    {"Πλήθος", "Count"},
    {"Αξίες", "Values"},
};

const std::map<std::string, std::string>& TranslationMap() {
  static const std::map<std::string, std::string> map = [] {
    std::map<std::string, std::string> m;
    // Lookup is by exact bytes, which is why some captions are in the table twice, with and
    // without the accent on the first capital.
    for (const auto& pair : kTranslations) m[pair[0]] = pair[1];
    return m;
  }();
  return map;
}

// Leaves translation untouched when the table has no entry. A miss is collected only if it has a
// byte of 0x80 or above, so plain ASCII captions such as "RID" do not fill the set.
void TranslateOne(const std::string& text, std::string& translation) {
  const auto& map = TranslationMap();
  const auto found = map.find(text);
  if (found != map.end()) {
    if (!found->second.empty()) translation = found->second;
  } else if (HasHighByte(text)) {
    UntranslatedTexts().insert(text);
  }
}

// Keyed by prefix, object name and index, for example "Form1.ListView1.0". text1 is the caption
// first seen under the key and is what mode 1 puts back.
std::map<std::string, sLANGDATA>& Entries() {
  static std::map<std::string, sLANGDATA> entries;
  return entries;
}

}  // namespace

bool HasHighByte(const std::string& text) {
  // char may be signed, and then a Greek byte is negative and would never reach 0x80 without the
  // cast.
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

std::string ShownVersion(const std::string& version) {
  if (version.rfind("Undefined", 0) != 0) return version;
  const auto error = version.find(", error ");
  // The 8 is the length of ", error ", so "Undefined, error 5" becomes "άγνωστη (σφάλμα 5)".
  return error == std::string::npos ? "άγνωστη" : "άγνωστη (σφάλμα " + version.substr(error + 8) + ")";
}

void TranslateLangData(sLANGDATA& data) {
  TranslateOne(data.text1, data.trans1);
  TranslateOne(data.text2, data.trans2);
}

std::set<std::string>& UntranslatedTexts() {
  static std::set<std::string> texts;
  return texts;
}

void TranslateControlTexts(const std::string& prefix, QWidget* control, int mode) {
  if (!control || (mode != 0 && mode != 1)) return;
  // Each kind of control is reduced to a list of its texts and a setter by index, so the loop
  // below is the same for all three.
  std::vector<QString> texts;
  std::function<void(int, const QString&)> set;
  if (auto* table = qobject_cast<QTableWidget*>(control)) {
    for (int i = 0; i < table->columnCount(); ++i) {
      // A column without a header item still takes a place, so that i stays the column's number in
      // the key and in the setter.
      texts.push_back(table->horizontalHeaderItem(i) ? table->horizontalHeaderItem(i)->text() : QString());
    }
    set = [table](int i, const QString& t) {
      if (table->horizontalHeaderItem(i)) table->horizontalHeaderItem(i)->setText(t);
    };
  } else if (auto* tree = qobject_cast<QTreeWidget*>(control)) {
    for (int i = 0; i < tree->columnCount(); ++i) texts.push_back(tree->headerItem()->text(i));
    set = [tree](int i, const QString& t) { tree->headerItem()->setText(i, t); };
  } else if (auto* combo = qobject_cast<QComboBox*>(control)) {
    for (int i = 0; i < combo->count(); ++i) texts.push_back(combo->itemText(i));
    set = [combo](int i, const QString& t) { combo->setItemText(i, t); };
  } else {
    return;
  }
  for (int i = 0; i < static_cast<int>(texts.size()); ++i) {
    const std::string key = prefix + "." + control->objectName().toStdString() + "." + std::to_string(i);
    auto found = Entries().find(key);
    if (found == Entries().end()) {
      sLANGDATA entry(texts[i].toStdString(), std::string());
      TranslateLangData(entry);
      found = Entries().emplace(key, entry).first;
      // The key was unknown until now, so the control already shows the text just recorded and
      // there is nothing to put back.
      if (mode == 1) continue;
    }
    if (mode == 0 && !found->second.trans1.empty()) set(i, QString::fromStdString(found->second.trans1));
    if (mode == 1) set(i, QString::fromStdString(found->second.text1));
  }
}

void SaveUndefTexts(const std::string& fileName) {
  // Lines that differ only in case count as one here, and the spelling inserted first stays, so
  // the file's lines win over newly collected texts.
  std::set<std::string, NoCaseCompare> lines;
  std::ifstream in(fileName);
  if (in.is_open()) {
    std::string line;
    while (std::getline(in, line)) lines.insert(line);
    // After a read error the set may hold part of the file, and the truncating write below would
    // lose the rest.
    if (in.bad()) return;
  }
  for (const auto& pair : TranslationMap()) lines.erase(pair.first);
  for (const std::string& text : UntranslatedTexts()) lines.insert(text);
  std::ofstream out(fileName, std::ios::trunc);
  for (const std::string& line : lines) out << line << "\n";
}
