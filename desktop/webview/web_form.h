#pragma once
// TWebForm: a modal window showing an HTML page made in memory by the program. Pages talk back by
// navigating to a few fixed page names, which the window acts on instead of loading.
#include <QDialog>
#include <string>

class QTextBrowser;

class TWebForm : public QDialog {
 public:
  explicit TWebForm(QWidget* parent = nullptr);

  // Shows the page (a whole UTF-8 HTML document); false when it could not be shown (the reason was shown).
  bool LoadHtml(const std::string& page);

  // Set by a page that picks a value; read by the caller after the window closed.
  std::string ChosenValue;

 private:
  QTextBrowser* WebBrowser1 = nullptr;
};
