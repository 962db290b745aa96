/*
 * Keeps the shell's notification record for one tray icon and sends it with Shell_NotifyIconW.
 * Init, SetIcon and SetTip only edit the record. Add registers it and asks for version 4
 * behaviour, Update resends it, ShowBalloon sends a copy with the balloon fields, and Remove
 * deletes it. The destructor removes the icon and destroys the owned HICON.
 */
#include "app/ui/tray_icon.h"

namespace quorvex::ui {

CTrayIcon::CTrayIcon() { m_nid.cbSize = sizeof m_nid; }

CTrayIcon::~CTrayIcon() {
  Remove();
  if (m_hIcon != nullptr) DestroyIcon(m_hIcon);
}

void CTrayIcon::Init(HWND owner, UINT id, UINT callbackMessage, const wchar_t* tip) {
  m_nid.hWnd = owner;
  m_nid.uID = id;
  m_nid.uCallbackMessage = callbackMessage;
  m_nid.uFlags |= NIF_MESSAGE;
  SetTip(tip);
}

bool CTrayIcon::SetIcon(HICON icon) {
  if (m_hIcon != nullptr) DestroyIcon(m_hIcon);
  m_hIcon = icon;
  m_nid.hIcon = icon;
  if (icon != nullptr)
    m_nid.uFlags |= NIF_ICON;
  else
    m_nid.uFlags &= ~static_cast<UINT>(NIF_ICON);
  return true;
}

void CTrayIcon::SetTip(const wchar_t* tip) {
  if (tip == nullptr) {
    m_nid.szTip[0] = L'\0';
    m_nid.uFlags &= ~static_cast<UINT>(NIF_TIP | NIF_SHOWTIP);
    return;
  }
  // lstrcpynW cuts a long tip to the array size, terminator included.
  lstrcpynW(m_nid.szTip, tip, ARRAYSIZE(m_nid.szTip));
  // Add() asks for version 4 behaviour, under which the shell hides the
  // plain tip unless told to show it.
  m_nid.uFlags |= NIF_TIP | NIF_SHOWTIP;
}

bool CTrayIcon::Add() {
  if (m_bAdded) return Update();
  if (!Shell_NotifyIconW(NIM_ADD, &m_nid)) return false;
  m_bAdded = true;
  // A copy carries uVersion, so the stored record stays as it was for later NIM_MODIFY calls.
  NOTIFYICONDATAW version = m_nid;
  version.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &version);
  return true;
}

bool CTrayIcon::Update() {
  if (!m_bAdded) return false;
  NOTIFYICONDATAW data = m_nid;
  // Only ShowBalloon sends balloon fields; clearing NIF_INFO keeps a plain resend from showing
  // one.
  data.uFlags &= ~static_cast<UINT>(NIF_INFO);
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

bool CTrayIcon::ShowBalloon(const wchar_t* title, const wchar_t* text, DWORD infoFlags) {
  if (!m_bAdded) return false;
  NOTIFYICONDATAW data = m_nid;
  data.uFlags |= NIF_INFO;
  lstrcpynW(data.szInfoTitle, title != nullptr ? title : L"", ARRAYSIZE(data.szInfoTitle));
  lstrcpynW(data.szInfo, text != nullptr ? text : L"", ARRAYSIZE(data.szInfo));
  data.dwInfoFlags = infoFlags;
  return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

bool CTrayIcon::Remove() {
  if (!m_bAdded) return false;
  // The flag drops before the call, so a failed NIM_DELETE still counts as removed and the
  // destructor does not try again.
  m_bAdded = false;
  return Shell_NotifyIconW(NIM_DELETE, &m_nid) != FALSE;
}

}  // namespace quorvex::ui
