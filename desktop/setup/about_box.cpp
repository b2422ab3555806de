/*
 * Shows the product name, its version, the current user and a table of program files with their
 * versions. The constructor lays out the widgets, and each showing goes through FormShow, which
 * reads the environment and settings again and rebuilds the table from AboutFileRows. The row and
 * version texts are made by free functions that need no widget.
 */
#include "desktop/setup/about_box.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "data/settings.h"
#include "desktop/common/window_helpers.h"
#include "foundation/environ.h"
#include "foundation/system_helpers.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::string VersionOf(const std::string& path) {
  std::string version;
  // Reads into version, which is then replaced as a whole if it begins with "Undefined"; other
  // texts are returned as read.
  GetFileVersionText(path.c_str(), version);
  // The error code that the version reader adds is no version either.
  if (version.rfind("Undefined", 0) == 0) version = ShownVersion("Undefined");
  return version;
}

}  // namespace

std::string AboutVersionText(const std::string& version) { return version == "2.0.3.17" ? version + " B" : version; }

// The sender command comes first and is left out when none is set; the three siblings are listed
// in either case.
tABOUTROWS AboutFileRows(const std::string& senderCommand, const std::string& installDir) {
  tABOUTROWS rows;
  if (!senderCommand.empty()) {
    // Both separators count, so "/opt/x/sender" and "x\sender" are each shown as "sender". The
    // version is still read from the full path.
    const auto slash = senderCommand.find_last_of("/\\");
    rows.emplace_back(slash == std::string::npos ? senderCommand : senderCommand.substr(slash + 1),
                      VersionOf(senderCommand));
  }
  for (const char* sibling : {"brindle", "quillon", "pellory"})
    rows.emplace_back(sibling, VersionOf(installDir + "/" + sibling));
  return rows;
}

TAboutForm::TAboutForm(QWidget* parent) : QDialog(parent) {
  setObjectName("AboutForm");
  setWindowTitle(QString::fromUtf8("Σχετικά με το Quenbrook και τα προγράμματά του"));
  auto* layout = new QVBoxLayout(this);
  LabelProduct = new QLabel;
  LabelProduct->setStyleSheet("font: bold 21px Arial;");
  LabelEdition = new QLabel(QString::fromUtf8("Βασική έκδοση"));
  LabelEdition->setStyleSheet("font: bold 16px Arial;");
  LabelVersion = new QLabel;
  // FormShow puts the version between bold tags, which is also why it escapes the version text
  // first.
  LabelVersion->setTextFormat(Qt::RichText);
  ListView1 = new QTreeWidget;
  ListView1->setObjectName("ListView1");
  ListView1->setRootIsDecorated(false);
  ListView1->setHeaderLabels({QString::fromUtf8("Αρχείο"), QString::fromUtf8("Έκδοση")});
  ListView1->header()->setSectionsClickable(false);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  auto* user = new QHBoxLayout;
  user->addWidget(new QLabel(QString::fromUtf8("Τρέχων χρήστης:")));
  LabelUser = new QLabel;
  LabelUser->setStyleSheet("font-weight: bold;");
  user->addWidget(LabelUser, 1);
  auto* ok = new QPushButton("OK");
  connect(ok, &QPushButton::clicked, this, [this] { done(1); });
  // The casts give the list a single element type, without which the loop would not compile. The
  // order here is the order on screen.
  for (QWidget* w : {static_cast<QWidget*>(LabelProduct), static_cast<QWidget*>(LabelEdition),
                     static_cast<QWidget*>(LabelVersion), static_cast<QWidget*>(ListView1)})
    layout->addWidget(w);
  // Room for the header and the four file rows without scrolling.
  ListView1->setMinimumHeight(ListView1->header()->sizeHint().height() + 5 * (fontMetrics().height() + 6));
  layout->addLayout(user);
  layout->addWidget(ok, 0, Qt::AlignRight);
  resize(441, 235);
}

void TAboutForm::FormShow() {
  const cENVIRON& env = Env();
  LabelVersion->setText(QString::fromUtf8("<b>Έκδοση ") + Q(AboutVersionText(env.Version)).toHtmlEscaped() + "</b>");
  LabelProduct->setText(QApplication::applicationDisplayName().isEmpty() ? "Quenbrook"
                                                                         : QApplication::applicationDisplayName());
  // Without this, showing the window a second time would list the files twice.
  ListView1->clear();
  for (const auto& [file, version] : AboutFileRows(MyGlobal.OstrelCmd, env.InstallDir))
    new QTreeWidgetItem(ListView1, {Q(file), Q(version)});
  // Done after the rows are in, as the widths follow their contents.
  for (int c = 0; c < 2; ++c) ListView1->resizeColumnToContents(c);
  LabelUser->setText(Q(env.UserName));
}

void TAboutForm::showEvent(QShowEvent* event) {
  // Filled before the base class handles the event, so the texts are in place when the window
  // appears.
  FormShow();
  QDialog::showEvent(event);
}
