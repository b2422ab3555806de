#pragma once
// Qt ships no Greek translation: the standard buttons of question boxes and dialogs, the file dialogs, the
// edit fields' and the web pages' context menus get their Greek texts here, and dates and month names follow the Greek locale.
// Numbers are untouched: stored and parsed texts never go through QLocale, only what a window shows does.
#include <QTranslator>

class cGREEKQTTEXTS : public QTranslator {
 public:
  using QTranslator::QTranslator;
  QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                    int n = -1) const override;
  bool isEmpty() const override { return false; }
};

// Installs the Greek texts on the application (once) and makes Greek (Greece) the default locale.
void InstallGreekTexts();
// Undoes InstallGreekTexts (tests that share the process with others).
void RemoveGreekTexts();
