#pragma once
// Small pieces the monitoring and maintenance windows share: their tool buttons and the restart question.
class QBoxLayout;
class QToolButton;

// A tool button with the text as its caption and hint (UTF-8), added to the bar.
QToolButton* AddToolButton(QBoxLayout* bar, const char* objectName, const char* text);

// The question that ends a successful save of what the service reads only when it starts.
inline constexpr const char* kRestartQuestion =
    "Πρέπει να επανεκκινήσετε το service, για να λάβει υπόψη τις αλλαγές!\r\nΕπανεκκίνηση τώρα;";
