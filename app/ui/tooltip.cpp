/*
 * Wraps one tooltip control whose tools fetch their text by callback. Create makes the popup once,
 * SetTool adds a tool keyed by window and id or moves an existing one, RemoveTool drops it, and
 * RelayEvent forwards the owner's mouse messages so the control can show and hide tips.
 */
#include "app/ui/tooltip.h"

#include <commctrl.h>

namespace quorvex::ui {

ToolTip::~ToolTip() { Destroy(); }

bool ToolTip::Create(HWND owner) {
  // A second Create keeps the existing control and reports success.
  if (m_hWnd != nullptr) return true;
  m_hWnd = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  if (m_hWnd == nullptr) return false;
  // Texts with line breaks wrap rather than run off the screen.
  SendMessageW(m_hWnd, TTM_SETMAXTIPWIDTH, 0, 400);
  return true;
}

void ToolTip::Destroy() {
  if (m_hWnd != nullptr) DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
}

void ToolTip::Activate(bool active) const {
  if (m_hWnd != nullptr) SendMessageW(m_hWnd, TTM_ACTIVATE, active ? TRUE : FALSE, 0);
}

void ToolTip::SetTool(HWND window, UINT_PTR id, const RECT& rect) const {
  if (m_hWnd == nullptr || window == nullptr) return;
  TTTOOLINFOW info{};
  info.cbSize = sizeof info;
  info.hwnd = window;
  info.uId = id;
  info.rect = rect;
  info.hinst = nullptr;
  info.lpszText = LPSTR_TEXTCALLBACKW;
  // A nonzero reply means the pair (window, id) is already registered, so only its rectangle is
  // updated instead of adding a duplicate tool.
  if (SendMessageW(m_hWnd, TTM_GETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&info)) != 0) {
    info.rect = rect;
    SendMessageW(m_hWnd, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&info));
    return;
  }
  info.rect = rect;
  info.lpszText = LPSTR_TEXTCALLBACKW;
  SendMessageW(m_hWnd, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
}

void ToolTip::RemoveTool(HWND window, UINT_PTR id) const {
  if (m_hWnd == nullptr || window == nullptr) return;
  TTTOOLINFOW info{};
  info.cbSize = sizeof info;
  info.hwnd = window;
  info.uId = id;
  SendMessageW(m_hWnd, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&info));
}

void ToolTip::RelayEvent(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) const {
  if (m_hWnd == nullptr) return;
  MSG m{};
  m.hwnd = window;
  m.message = msg;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = static_cast<DWORD>(GetMessageTime());
  const DWORD pos = GetMessagePos();
  // GetMessagePos packs screen coordinates as signed 16-bit values; the short casts keep negative
  // positions on monitors left of or above the primary one.
  m.pt = {static_cast<short>(LOWORD(pos)), static_cast<short>(HIWORD(pos))};
  SendMessageW(m_hWnd, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
}

}  // namespace quorvex::ui
