/*
 * Offers plain text choices as a pick list in the browser: SelectValue parses them into keys and
 * descriptions, and ChoiceIndex turns the text handed back into a position in the caller's own
 * list.
 */
#include "desktop/webview/web_prompts.h"

#include <QApplication>

#include "desktop/webview/web_form.h"
#include "records/code_lists.h"

int ChoiceIndex(const std::vector<std::string>& choices, const std::string& chosen) {
  for (std::size_t i = 0; i < choices.size(); ++i)
    if (choices[i] == chosen) return static_cast<int>(i);
  // The exact text was tried over the whole list first, so choices sharing a code stay distinct.
  cIKEYDESC wanted;
  wanted.Parse(chosen);
  for (std::size_t i = 0; i < choices.size(); ++i) {
    cIKEYDESC pair;
    pair.Parse(choices[i]);
    if (pair.key == wanted.key) return static_cast<int>(i);
  }
  return -1;
}

int cWEBPROMPTS::SelectValue(const std::string& caption, const std::vector<std::string>& choices,
                              const std::string& current) {
  std::vector<cIKEYDESC> list(choices.size());
  for (std::size_t i = 0; i < choices.size(); ++i) list[i].Parse(choices[i]);
  std::string chosen;
  if (!WebSelectValue(caption, list, current, chosen, QApplication::activeWindow())) return -1;
  return ChoiceIndex(choices, chosen);
}
