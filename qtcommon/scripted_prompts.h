#pragma once
// The prompts answerer of the window programs' tests: it records every question asked.
#include <deque>
#include <string>
#include <vector>

#include "foundation/system_helpers.h"
#include "qtcommon/ui_prompts.h"

// Answers every prompt: message boxes from a queue of answers (then the box's default button), the other
// pickers with what the test put in.
class cSCRIPTEDPROMPTS : public iUIPROMPTS {
 public:
  cSCRIPTEDPROMPTS() { SetPrompts(this); }
  ~cSCRIPTEDPROMPTS() override { SetPrompts(nullptr); }

  int MessageBox(const std::string& text, const std::string&, unsigned flags) override {
    boxes.push_back(text);
    boxFlags.push_back(flags);
    if (answers.empty()) return DefaultMsgBoxButton(flags);
    const int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  bool InputBox(const std::string&, const std::string&, std::string& value) override {
    value = input;
    return !input.empty();
  }
  bool OpenFileName(const std::string&, const std::string&, std::string& path) override { return Pick(path); }
  bool SaveFileName(const std::string&, const std::string&, std::string& path) override { return Pick(path); }
  bool BrowseFolder(const std::string&, std::string& folder) override { return Pick(folder); }
  void Beep() override { ++beeps; }
  int SelectValue(const std::string& caption, const std::vector<std::string>& choices,
                  const std::string& current) override {
    selectCaptions.push_back(caption);
    selectCurrents.push_back(current);
    for (std::size_t i = 0; i < choices.size(); ++i) {
      if (choices[i] == selected) return static_cast<int>(i);
    }
    return -1;
  }

  // Whether some box's text contains the part.
  bool Asked(const std::string& part) const {
    for (const std::string& b : boxes) {
      if (b.find(part) != std::string::npos) return true;
    }
    return false;
  }

  // The button Enter would press on the last box whose text contains the part; 0 when none was asked.
  int DefaultAnswerOf(const std::string& part) const {
    // Tests clear boxes between steps: the last flags belong to the boxes left.
    const std::size_t shift = boxFlags.size() - boxes.size();
    for (std::size_t i = boxes.size(); i-- > 0;) {
      if (boxes[i].find(part) != std::string::npos) return DefaultMsgBoxButton(boxFlags[shift + i]);
    }
    return 0;
  }

  std::vector<std::string> boxes;
  std::vector<unsigned> boxFlags;  // beside boxes
  std::deque<int> answers;
  std::string input;
  std::string picked;  // empty: the picker is cancelled
  int beeps = 0;
  std::string selected;  // the pick list's choice; none matching: nothing chosen
  std::vector<std::string> selectCaptions;
  std::vector<std::string> selectCurrents;  // the value each pick list was opened on

 private:
  bool Pick(std::string& out) {
    if (picked.empty()) return false;
    out = picked;
    return true;
  }
};
