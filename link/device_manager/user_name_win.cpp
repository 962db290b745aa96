/*
 * Returns the user's display name from GetUserNameExW, else the logon name from GetUserNameW, as
 * UTF-8; empty when both calls fail or return an empty name.
 */
#define SECURITY_WIN32
#include <windows.h>
#include <security.h>

#include <string>

#include "core/text.h"
#include "link/device_manager/user_name.h"

namespace quorvex {

std::string ReadSystemUserName() {
  wchar_t name[256] = {};
  ULONG size = 255;  // the display name, at most 254 characters
  if (::GetUserNameExW(NameDisplay, name, &size) && name[0] != L'\0') {
    return WideToUtf8(std::u16string(reinterpret_cast<const char16_t*>(name)));
  }
  // A separate count is used because the first call rewrites size.
  DWORD logonSize = 256;
  if (::GetUserNameW(name, &logonSize) && name[0] != L'\0') {
    return WideToUtf8(std::u16string(reinterpret_cast<const char16_t*>(name)));
  }
  return {};
}

}  // namespace quorvex
