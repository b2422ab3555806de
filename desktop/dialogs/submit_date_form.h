#pragma once
// TSubmitDateForm: one date from a calendar limited to one month.
#include <QDate>
#include <QDialog>

class QCalendarWidget;
class QToolButton;

class TSubmitDateForm : public QDialog {
 public:
  explicit TSubmitDateForm(QWidget* parent = nullptr);
  // Limits the calendar to the month of the date; the calendar's date is left as it is.
  void LimitToMonth(const QDate& date);
  QDate Date() const;

  QCalendarWidget* MonthCalendar1;
  QToolButton *ToolButtonSave, *ToolButtonCancel;
};
