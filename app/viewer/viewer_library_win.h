// The viewer library of the downloaded bundle: checked, loaded once per
// process, and called.
#pragma once

#include <windows.h>

#include <string>

#include "app/viewer/peer_scope.h"

namespace quorvex {

// Checks the viewer library and program in `folder` against `trust` (on every
// call; the bundle's other files are theirs to load and are not asked about),
// holding both so that nothing rewrites them until the call is over; makes
// `folder` the process's current folder (it stays so, as after an unpack); on
// first use makes `folder` the process's DLL folder (it stays so) and loads
// the library from it; calls its OpenWebSite with the page address, the title
// and 1280 x 720.
ViewerOpenOutcome CallOpenWebSite(HINSTANCE instance, const std::wstring& folder, ICodeTrust& trust,
                                  const std::wstring& url, const std::wstring& title);

}  // namespace quorvex
