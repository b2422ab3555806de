#pragma once
// The about box: the program's title and version, the versions of the sender command and of the sibling
// programs, and the user of the window. The rows are made without a window; TAboutForm shows them.
#include <string>
#include <utility>
#include <vector>

#include <QDialog>

class QLabel;
class QTreeWidget;

// The version line's text: the version, with " B" after the one build that carries that mark.
std::string AboutVersionText(const std::string& version);

// File and version rows: the sender command (its file name) when the setting names one, then the sibling
// programs of the install folder. A file without a version shows "Undefined".
using tABOUTROWS = std::vector<std::pair<std::string, std::string>>;
tABOUTROWS AboutFileRows(const std::string& senderCommand, const std::string& installDir);

class TAboutForm : public QDialog {
 public:
  explicit TAboutForm(QWidget* parent = nullptr);
  // Refreshes the box from the environment and the settings (each show does).
  void FormShow();

  QLabel* LabelProduct = nullptr;
  QLabel* LabelEdition = nullptr;
  QLabel* LabelVersion = nullptr;
  QTreeWidget* ListView1 = nullptr;
  QLabel* LabelUser = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
};
