// The account dialogs' modal message boxes, behind an interface so that tests can answer them.
#pragma once

#include <string>

class QWidget;

namespace bsync {

// Main thread only: the boxes are modal windows of the main thread's event loop.
class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // A modal message box with the text and OK; returns when the user has closed it.
  virtual void Message(const std::string& text) = 0;
  // A modal confirmation box with OK and Cancel; true for OK.
  virtual bool Confirm(const std::string& text) = 0;
  // The same for a step that cannot be undone (deleting the user's files, trusting a new server
  // key): Cancel is the default button, so that Enter or a stray key press keeps things as they
  // are.
  virtual bool ConfirmRisky(const std::string& text) { return Confirm(text); }
};

// The boxes as the user sees them: QMessageBox, captioned with the program's name.
class QtMessageBoxes : public MessageBoxes {
 public:
  void Message(const std::string& text) override;
  bool Confirm(const std::string& text) override;
  bool ConfirmRisky(const std::string& text) override;
};

}  // namespace bsync
