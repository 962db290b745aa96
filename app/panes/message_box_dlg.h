// The main dialog's questions: one themed box with a mode (template 151)
// and the meeting-driver box (template 156). OK carries out the action
// itself: writes a carried installer out of the program's resources and
// starts it, ends the program, or moves the room's USB hub to this PC.
#pragma once

#include <windows.h>

#include <string>

#include "app/ui/custom_static.h"
#include "app/ui/gdi.h"
#include "app/ui/window.h"

namespace quorvex::app {

class CMainDlg;

// Modes of CMessageBoxDlg (2 is the meeting box's).
enum MessageBoxMode : int {
  kMsgModeDisplayDriver = 0,
  kMsgModeExit = 1,
  kMsgModeMeetingDriver = 2,
  kMsgModeUsbHub = 5,
};

// Writes RCDATA resource `resourceId` of `module` (null: the program) to
// `path`: 1 written, 0 when the resource is missing (nothing is written) or
// the file could not be created or written.
int WriteResourceToFile(int resourceId, const std::wstring& path);
int WriteResourceToFile(HMODULE module, int resourceId, const std::wstring& path);

// Where the carried installers go: the per-user local application-data
// folder + "\Quorvex" (created when missing); empty when it cannot be made.
std::wstring CarriedFileFolder();

// Writes the resource to folder + fileName (with or without its leading
// backslash), holds the file open against other writers, starts that same
// file (verb "open") and lets it go. False when it could not be written; a
// start that fails is not reported.
bool WriteAndStartCarriedFile(int resourceId, const wchar_t* fileName, bool deleteOldFirst);

class CMessageBoxDlg : public ui::Dialog {
 public:
  CMessageBoxDlg() = default;
  ~CMessageBoxDlg() override;
  // Stored for the next modal run.
  void SetMessage(int mode, const std::wstring& text, CMainDlg* owner);
  // Modal on the GUI thread: IDOK once the OK action finished, IDCANCEL.
  INT_PTR RunModal(HWND owner);
  // WM_CLOSE when the box has a window.
  void Close();
  int Mode() const { return m_nMode; }
  int ShowAtStartup() const { return m_bShowAtStartup; }
  // Colour of the check box's background (the owner's popup colour).
  void SetCheckBoxColour(COLORREF colour) { m_crCheckBox = colour; }

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(WORD id, WORD code, HWND control) override;
  void OnOK() override { OnOkButton(); }
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void OnOkButton();
  void LayoutControls();

  std::wstring m_strMessage;
  int m_nMode = 0;
  CMainDlg* m_pOwner = nullptr;
  int m_bShowAtStartup = 1;
  COLORREF m_crCheckBox = RGB(255, 255, 255);
  HBRUSH m_hCheckBrush = nullptr;
  ui::CCustomStatic m_lblImage;
};

class CMessageDriverMeetingDlg : public ui::Dialog {
 public:
  CMessageDriverMeetingDlg() = default;
  ~CMessageDriverMeetingDlg() override;
  // The mode becomes 2.
  void SetMessage(const std::wstring& text, CMainDlg* owner);
  INT_PTR RunModal(HWND owner);
  void Close();
  int ShowAtStartup() const { return m_bShowAtStartup; }
  void SetShowAtStartup(int answer) { m_bShowAtStartup = answer; }
  void SetCheckBoxColour(COLORREF colour) { m_crCheckBox = colour; }

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(WORD id, WORD code, HWND control) override;
  void OnOK() override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

  std::wstring m_strMessage;
  int m_nMode = kMsgModeMeetingDriver;
  CMainDlg* m_pOwner = nullptr;
  int m_bShowAtStartup = 1;
  COLORREF m_crCheckBox = RGB(255, 255, 255);
  HBRUSH m_hCheckBrush = nullptr;
};

}  // namespace quorvex::app
