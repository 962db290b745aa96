// The viewer library of the downloaded bundle: checked, loaded once per
// process, and called.
#pragma once

#include <windows.h>

#include <string>

#include "app/viewer/peer_scope.h"

namespace quorvex {

// The viewer library and the viewer program in `folder` both pass `trust`.
// The bundle's other files are theirs to load and are not asked about.
bool ViewerCodeTrusted(const std::wstring& folder, ICodeTrust& trust);

// Checks the viewer library and program in `folder` (on every call); on first
// use makes `folder` the process's DLL folder (it stays so) and loads the
// library from it; calls its OpenWebSite with the page address, the title and
// 1280 x 720.
ViewerOpenOutcome CallOpenWebSite(HINSTANCE instance, const std::wstring& folder, ICodeTrust& trust,
                                  const std::wstring& url, const std::wstring& title);

}  // namespace quorvex
