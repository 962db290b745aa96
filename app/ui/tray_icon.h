// CTrayIcon: the program's notification-area icon: the shell's record, a
// flag that it was added, and the icon it shows (owned: destroyed when
// replaced or at the end).
//
// Use: m_tray.Init(hwnd, 1, WM_TRAY_NOTIFY, L"Quorvex"); m_tray.SetIcon(icon);
//      m_tray.Add(); ... m_tray.Remove();
#pragma once

#include <windows.h>
#include <shellapi.h>

namespace quorvex::ui {

class CTrayIcon {
 public:
  CTrayIcon();
  ~CTrayIcon();
  CTrayIcon(const CTrayIcon&) = delete;
  CTrayIcon& operator=(const CTrayIcon&) = delete;

  // Fills the record: owner window, icon id, callback message, tip text.
  void Init(HWND owner, UINT id, UINT callbackMessage, const wchar_t* tip);
  // Destroys the icon held so far; with an icon keeps it and sets NIF_ICON,
  // without clears NIF_ICON. Returns true.
  bool SetIcon(HICON icon);
  HICON Icon() const { return m_hIcon; }
  void SetTip(const wchar_t* tip);
  bool Add();
  // Sends the record again (after SetIcon or SetTip) when added.
  bool Update();
  // A balloon notice; the tray icon must be added.
  bool ShowBalloon(const wchar_t* title, const wchar_t* text, DWORD infoFlags = NIIF_INFO);
  bool Remove();
  bool IsAdded() const { return m_bAdded; }
  const NOTIFYICONDATAW& Data() const { return m_nid; }

 private:
  bool m_bAdded = false;
  NOTIFYICONDATAW m_nid{};
  HICON m_hIcon = nullptr;
};

}  // namespace quorvex::ui
