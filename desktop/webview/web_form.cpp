#include "desktop/webview/web_form.h"

#include <QTextBrowser>
#include <QVBoxLayout>

TWebForm::TWebForm(QWidget* parent) : QDialog(parent) {
  setObjectName("WebForm");
  setWindowTitle("WebForm");
  resize(525, 370);
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  WebBrowser1 = new QTextBrowser(this);
  WebBrowser1->setObjectName("WebBrowser1");
  layout->addWidget(WebBrowser1);
}

bool TWebForm::LoadHtml(const std::string& page) {
  WebBrowser1->setHtml(QString::fromUtf8(page.data(), static_cast<qsizetype>(page.size())));
  return true;
}
