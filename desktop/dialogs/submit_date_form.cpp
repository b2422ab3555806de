#include "desktop/dialogs/submit_date_form.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

TSubmitDateForm::TSubmitDateForm(QWidget* parent) : QDialog(parent) {
  setObjectName("SubmitDateForm");
  setWindowTitle(QString::fromUtf8("Υποβολή"));
  auto* layout = new QVBoxLayout(this);
  MonthCalendar1 = new QCalendarWidget;
  MonthCalendar1->setObjectName("MonthCalendar1");
  layout->addWidget(MonthCalendar1);
  auto* bar = new QHBoxLayout;
  ToolButtonSave = new QToolButton;
  ToolButtonSave->setText("OK");
  ToolButtonCancel = new QToolButton;
  ToolButtonCancel->setText(QString::fromUtf8("Άκυρο"));
  bar->addWidget(ToolButtonSave);
  bar->addWidget(ToolButtonCancel);
  layout->addLayout(bar);
  connect(ToolButtonSave, &QToolButton::clicked, this, [this] { done(1); });
  // Enter (or a double click) on a day confirms it, as OK does.
  connect(MonthCalendar1, &QCalendarWidget::activated, this, [this] { done(1); });
  connect(ToolButtonCancel, &QToolButton::clicked, this, [this] { done(2); });
}

void TSubmitDateForm::LimitToMonth(const QDate& date) {
  // Widen first, so the new minimum never lies after a maximum left by an earlier month.
  MonthCalendar1->setMaximumDate(QDate(2099, 12, 31));
  const QDate first(date.year(), date.month(), 1);
  MonthCalendar1->setMinimumDate(first);
  MonthCalendar1->setMaximumDate(first.addMonths(1).addDays(-1));
}

QDate TSubmitDateForm::Date() const { return MonthCalendar1->selectedDate(); }
