// Message boxes that tests answer: the account dialogs' and the main window's questions.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dialogs/message_boxes.h"

namespace bsync::test {

// Message boxes answered from a script; every box shown is recorded.
class ScriptedMessageBoxes : public MessageBoxes {
 public:
  std::vector<std::string> shown;    // "message: TEXT" or "confirm: TEXT"
  std::deque<bool> confirmAnswers;   // taken in order; Cancel when empty
  // Runs while a confirmation box is open, before it is answered (what the user does meanwhile).
  std::function<void()> whileOpen;

  void Message(const std::string& text) override { shown.push_back("message: " + text); }
  bool Confirm(const std::string& text) override {
    shown.push_back("confirm: " + text);
    if (whileOpen) std::exchange(whileOpen, nullptr)();
    if (confirmAnswers.empty()) return false;
    const bool answer = confirmAnswers.front();
    confirmAnswers.pop_front();
    return answer;
  }
};

}  // namespace bsync::test
