#pragma once
// The desktop program's prompts: the Qt dialogs, with the value pick list shown as a page of the embedded
// browser (codes and their descriptions in a table the operator picks from).
#include <string>
#include <vector>

#include "desktop/common/ui_prompts.h"

class cWEBPROMPTS : public cQTPROMPTS {
 public:
  int SelectValue(const std::string& caption, const std::vector<std::string>& choices,
                  const std::string& current) override;
};

// The index among the choices ("code description" texts) of the text the page handed back, -1 when none:
// the same text first, else the first choice with the same code.
int ChoiceIndex(const std::vector<std::string>& choices, const std::string& chosen);
