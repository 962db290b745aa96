// The password checks' link in the program: the command interface's TCP
// password connection and discovery's UDP password socket, under the
// process-wide check lock. Tests may put their own link in its place.
#pragma once

#include "app/logic/password_check.h"
#include "link/shared/device_info.h"

namespace quorvex::app {

// The link the entries and the password prompt check with.
IPasswordLink& PasswordLink();
// Replaces it (null: the program's own again). GUI thread, between checks.
void SetPasswordLinkForTest(IPasswordLink* link);

}  // namespace quorvex::app
