/*
 * Builds captioned buttons and returns plain pointers for the caller to connect; Qt's parent
 * widget owns them once the layout is installed.
 */
#include "desktop/monitor/monitor_widgets.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QToolButton>

QToolButton* AddToolButton(QBoxLayout* bar, const char* objectName, const char* text) {
  auto* b = new QToolButton;
  b->setObjectName(objectName);
  b->setText(QString::fromUtf8(text));
  b->setToolTip(QString::fromUtf8(text));
  bar->addWidget(b);
  return b;
}

sEDITBAR AddEditBar(QBoxLayout* layout) {
  auto* bar = new QHBoxLayout;
  // Braced initializers run left to right, which also fixes the buttons' order on the bar.
  const sEDITBAR buttons{AddToolButton(bar, "ToolButtonOk", "Αποθήκευση"), AddToolButton(bar, "ToolButtonCan", "Κλείσιμο"),
                         AddToolButton(bar, "ToolButtonRe", "Ανανέωση")};
  bar->addStretch();
  layout->addLayout(bar);
  return buttons;
}
