#pragma once
// Small pieces the monitoring windows build their tool bars from.
class QBoxLayout;
class QToolButton;

// A tool button with the text as its caption and hint (UTF-8), added to the bar.
QToolButton* AddToolButton(QBoxLayout* bar, const char* objectName, const char* text);
