// A tooltip control whose tools are rectangles of windows that ask for their
// text by callback (TTN_GETDISPINFOW / TTN_NEEDTEXTW sent to the tool's window).
//
// Use: ToolTip tip; tip.Create(mainHwnd); tip.Activate(true);
//      button.m_bToolTip = true; button.SetToolTip(&tip, L"Exit");
// The window that owns a tool relays its mouse messages with RelayEvent.
#pragma once

#include <windows.h>

namespace quorvex::ui {

class ToolTip {
 public:
  ToolTip() = default;
  ~ToolTip();
  ToolTip(const ToolTip&) = delete;
  ToolTip& operator=(const ToolTip&) = delete;

  bool Create(HWND owner);
  void Destroy();
  HWND Hwnd() const { return m_hWnd; }
  void Activate(bool active) const;
  // Registers (or moves) the tool (window, id) over rect, text by callback.
  void SetTool(HWND window, UINT_PTR id, const RECT& rect) const;
  void RemoveTool(HWND window, UINT_PTR id) const;
  // Passes one mouse message of a tool's window on to the tooltip.
  void RelayEvent(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) const;

 private:
  HWND m_hWnd = nullptr;
};

}  // namespace quorvex::ui
