#pragma once
// Small pieces the monitoring and maintenance windows share: their tool buttons and the restart question.
class QBoxLayout;
class QToolButton;

// The save, close and refresh buttons of an editing window, in a bar of their own under the layout's
// other parts.
struct sEDITBAR {
  QToolButton* ok;
  QToolButton* close;
  QToolButton* refresh;
};
sEDITBAR AddEditBar(QBoxLayout* layout);

// A tool button with the text as its caption and hint (UTF-8), added to the bar.
QToolButton* AddToolButton(QBoxLayout* bar, const char* objectName, const char* text);

// The question that ends a successful save of what the service reads only when it starts.
inline constexpr const char* kRestartQuestion =
    "Πρέπει να επανεκκινήσετε την υπηρεσία, για να λάβει υπόψη τις αλλαγές!\r\nΕπανεκκίνηση τώρα;";
