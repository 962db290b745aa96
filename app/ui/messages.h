// Messages and notification codes that the owner-drawn controls send their
// parents, and the tray icon's callback message.
#pragma once

#include <windows.h>

namespace quorvex::ui {

// Sent by CCustomCheckBox after a click toggled it; WPARAM 0, LPARAM = control id.
inline constexpr UINT WM_CHECKBOX_CLICKED = WM_USER + 253;
// Sent by CCustomImgButton on a left-button release while it notifies its
// parent; WPARAM 0, LPARAM = control id.
inline constexpr UINT WM_IMGBUTTON_CLICKED = 6237;
// The tray icon's callback message.
inline constexpr UINT WM_TRAY_NOTIFY = WM_USER + 223;

// WM_NOTIFY codes of CCustomImgSliderCtrl (WPARAM = slider id): on every mouse
// move of a drag, and after a click on the channel or the end of a drag.
inline constexpr int SLIDER_NOTIFY_DRAG = -22;
inline constexpr int SLIDER_NOTIFY_SET = -16;

}  // namespace quorvex::ui
