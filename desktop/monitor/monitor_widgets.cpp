#include "desktop/monitor/monitor_widgets.h"

#include <QBoxLayout>
#include <QToolButton>

QToolButton* AddToolButton(QBoxLayout* bar, const char* objectName, const char* text) {
  auto* b = new QToolButton;
  b->setObjectName(objectName);
  b->setText(QString::fromUtf8(text));
  b->setToolTip(QString::fromUtf8(text));
  bar->addWidget(b);
  return b;
}
