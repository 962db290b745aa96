/*
 * Reads, moves and erases edit text so a secret leaves few copies behind. MoveSecretText chains
 * the helpers in order: copy out, put the copy in the twin, overwrite the source edit, swap
 * visibility, then wipe the local copy.
 */
#include "app/ui/secret_text.h"

#include <algorithm>

#include "core/secure_wipe.h"

namespace quorvex::ui {

std::wstring WindowText(HWND wnd) {
  const int n = ::GetWindowTextLengthW(wnd);
  if (n <= 0) return {};
  // Room for n characters plus the terminator that GetWindowTextW writes.
  std::wstring text(static_cast<size_t>(n) + 1, L'\0');
  const int got = ::GetWindowTextW(wnd, text.data(), n + 1);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

void WipeText(std::wstring* text) {
  // Growing to the capacity lets the wipe reach characters left past the current length by
  // earlier, longer content.
  text->resize(text->capacity());
  SecureWipe(text->data(), text->size() * sizeof(wchar_t));
  text->clear();
}

void WipeEdit(HWND edit) {
  if (edit == nullptr) return;
  std::wstring blank(static_cast<size_t>(std::max(0, ::GetWindowTextLengthW(edit))), L' ');
  ::SetWindowTextW(edit, blank.c_str());
  ::SetWindowTextW(edit, L"");
}

void MoveSecretText(HWND from, HWND to) {
  std::wstring text = WindowText(from);
  ::SetWindowTextW(to, text.c_str());
  WipeEdit(from);
  ::ShowWindow(from, SW_HIDE);
  ::ShowWindow(to, SW_SHOW);
  WipeText(&text);
}

}  // namespace quorvex::ui
