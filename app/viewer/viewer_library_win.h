// The viewer library of the downloaded bundle: checked, loaded once per
// process, and called.
#pragma once

#include <windows.h>

#include <string>

#include "app/viewer/peer_scope.h"

namespace quorvex {

// Every program file (.exe, .dll) under `folder` passes `trust`.
bool ViewerCodeTrusted(const std::wstring& folder, ICodeTrust& trust);

// Checks the program files under `folder` (on every call), loads the viewer
// library from it on first use and calls its OpenWebSite with the page address, the title and 1280 x 720.
ViewerOpenOutcome CallOpenWebSite(HINSTANCE instance, const std::wstring& folder, ICodeTrust& trust,
                                  const std::wstring& url, const std::wstring& title);

}  // namespace quorvex
