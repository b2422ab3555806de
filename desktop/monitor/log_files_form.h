#pragma once
// TLogsForm: the daily log files of one kind, newest first, with their last change and size; a chosen
// file opens (as a temporary copy) in the system's viewer for text files.
#include <QWidget>
#include <string>

class QLabel;
class QToolButton;
class QTreeWidget;

class TLogsForm : public QWidget {
 public:
  explicit TLogsForm(QWidget* parent = nullptr);

  // Sets the kind and rebuilds the list; the main window then shows the window.
  void ShowKind(int kind);
  void ListLogFiles();
  void ToolButtonOpenClick();
  void ToolButtonStatClick();

  int logKind = 0;
  std::string logFolder;

  QLabel* LabelSePath = nullptr;
  QTreeWidget* ListView1 = nullptr;
  QToolButton *ToolButtonOpen = nullptr, *ToolButtonStat = nullptr, *ToolButtonRef = nullptr,
              *ToolButtonClose = nullptr;
};
