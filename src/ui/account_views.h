#pragma once
// The account windows of the front end, together: registration, password change, password
// recovery and the verification picture. Each is owned by the main window and made hidden at
// start. UI thread.
#include "ui/password_views.h"
#include "ui/registration_view.h"

namespace postern {

struct AccountViews {
  RegistrationView& registration;
  PasswordChangeView& password_change;
  PasswordRecoveryView& recovery;
  VerificationView& verification;
};

}  // namespace postern
