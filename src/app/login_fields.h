// The login dialog's fields as the settings file sees them (LoadSettings, SaveSettings).
// Main thread only.
#pragma once

#include "dialogs/frm_login.h"
#include "settings/settings.h"

namespace bsync {

class FormLoginFields : public LoginFields {
 public:
  explicit FormLoginFields(TfrmLogin& form) : form_(form) {}
  std::string Email() const override { return form_.edtEmail->text().toStdString(); }
  void SetEmail(const std::string& text) override {
    form_.edtEmail->setText(QString::fromStdString(text));
  }
  std::string Password() const override { return form_.edtPasswort->text().toStdString(); }
  void SetPassword(const std::string& text) override {
    form_.edtPasswort->setText(QString::fromStdString(text));
  }
  bool AutoLogin() const override { return form_.cbAutoLogin->isChecked(); }
  void SetAutoLogin(bool ticked) override { form_.cbAutoLogin->setChecked(ticked); }

 private:
  TfrmLogin& form_;
};

}  // namespace bsync
