/*
 * Each reported step becomes a tree row at once, with the time since the report before it. Start
 * takes the first reference tick and locks the window, AddStep measures against that tick and
 * moves it forward, and Finish adds the end row and unlocks. Both ways of closing ask the same
 * flag.
 */
#include "desktop/setup/check_form.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/clock.h"

TMyCheckForm::TMyCheckForm(QWidget* parent) : QDialog(parent), TickCount(&platform::GetTickCount) {
  setObjectName("MyCheckForm");
  setWindowTitle(QString::fromUtf8("Έλεγχος"));
  auto* layout = new QVBoxLayout(this);
  ListView1 = new QTreeWidget;
  ListView1->setObjectName("ListView1");
  ListView1->setRootIsDecorated(false);
  ListView1->setHeaderLabels({QString::fromUtf8("Πρόοδος"), QString::fromUtf8("Χρόνος (ms)")});
  ListView1->header()->setStretchLastSection(false);
  ListView1->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  // The time column as wide as its title; a step text cut by the window shows whole as its tooltip.
  ListView1->setColumnWidth(1, std::max(70, ListView1->header()->sectionSizeHint(1)));
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(ListView1);
  resize(494, 575);
}

void TMyCheckForm::Start() {
  ListView1->clear();
  canClose = false;
  lastTick = TickCount();
}

void TMyCheckForm::AddStep(int icon, const std::string& text) {
  const uint32_t now = TickCount();
  auto* item = new QTreeWidgetItem(ListView1, {QString::fromStdString(text), QString()});
  item->setToolTip(0, item->text(0));
  const QStyle::StandardPixmap pixmaps[] = {QStyle::SP_DialogApplyButton, QStyle::SP_MessageBoxCritical,
                                            QStyle::SP_MessageBoxInformation};
  // The icon constants count from 1 and the array from 0, so kStepFailed (2) takes pixmaps[1].
  // kStepNone (-1) fails the range test and leaves the row without an icon.
  if (icon >= kStepPassed && icon <= kStepNote) item->setIcon(0, style()->standardIcon(pixmaps[icon - 1]));
  // The difference of two 32-bit tick counts stays right across a wrap.
  item->setText(1, QString::number(static_cast<int32_t>(now - lastTick)));
  ListView1->scrollToItem(item);
  // Paints now, because the caller keeps the main thread busy and a queued update would wait for
  // the event loop.
  ListView1->viewport()->repaint();
  lastTick = now;
}

void TMyCheckForm::Finish() {
  AddStep(kStepNone, "Τέλος");
  ListView1->topLevelItem(ListView1->topLevelItemCount() - 1)->setText(1, QString());
  canClose = true;
}

void TMyCheckForm::closeEvent(QCloseEvent* event) {
  if (canClose) event->accept();
  else event->ignore();
}

// Escape reaches a dialog through reject and not closeEvent, so it needs the same guard.
void TMyCheckForm::reject() {
  if (canClose) QDialog::reject();
}
