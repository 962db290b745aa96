// CDeviceListItemDlg: one row of the device list (template 840): room name,
// address, a lock icon when the base unit asks for a password, and the
// Connect / Connecting … / Disconnect button. ConnectDevice is the one place
// where a connection to a listed base unit starts or ends: it checks the
// stored passwords, asks for one when needed, then hands the entry to the
// list. GUI thread only; the list lock is never held while it runs. The
// check of stored passwords waits seconds for the unit: it runs on a worker
// of the list's, the button disabled meanwhile, and the connect goes on when
// its verdict comes back.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>

#include "app/logic/device_list_entry.h"
#include "app/panes/password_dlg.h"
#include "app/ui/custom_static.h"
#include "app/ui/gdi.h"
#include "app/ui/image_button.h"
#include "app/ui/window.h"

namespace quorvex::app {

class CDeviceListDlg;

class CDeviceListItemDlg : public ui::Dialog {
 public:
  explicit CDeviceListItemDlg(CDeviceListDlg* list);
  ~CDeviceListItemDlg() override;

  // Creates the child row from template 840.
  bool Create(HWND parent);

  void SetDeviceRecord(const DeviceListEntry* entry);
  // mode 1: the entry's button, 0: the main dialog, 100: the dongle's match.
  // 0 done or under way (a check of the stored passwords goes on in the
  // background), -1 the user cancelled the password prompt.
  int ConnectDevice(int mode);
  // A check of the stored passwords is running.
  bool Checking() const { return m_bChecking; }
  // Posted by the check's worker: WPARAM the verdict (0 accepted, -1 refused
  // or no answer, 2 time-out), LPARAM the connect's mode.
  static constexpr UINT kMsgPasswordVerdict = WM_APP + 211;
  // 0 Connect (and not connected), 4 Connecting …, 5 Disconnect.
  int SetStatus(int status);
  void UpdateHostName(const char* address, const char* hostName);
  void ShowAddressLine(int showCommand);
  int SetImageOffset(int offset);
  void SendConnectRequest();

  // The password prompt's window while it is open, else null.
  HWND PromptWindow() const { return m_pwdDlg.Hwnd(); }
  const DeviceListEntry& Entry() const { return m_entry; }
  DeviceListEntry& Entry() { return m_entry; }

  // The list destroyed this entry while its ConnectDevice ran (a modal prompt
  // pumps messages): the object goes when ConnectDevice returns.
  bool InConnect() const { return m_nConnectDepth > 0; }
  void MarkDeletePending() { m_bDeletePending = true; }

  int m_bConnected = 0;
  int m_nKey = 0;
  DeviceListEntry m_entry{};
  int m_bClosing = 0;
  CPwdDlg m_pwdDlg;
  int m_bShowingAddress = 0;
  int m_bShowHostName = 0;
  std::string m_strHostName;
  std::string m_strIPAddr;

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(WORD id, WORD code, HWND control) override;
  void OnSize(UINT type, int cx, int cy) override;
  void OnDestroy() override;
  void OnOK() override {}
  void OnCancel() override {}
  bool PreTranslateMessage(MSG& msg) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void Layout(int cx, int cy);
  void OnSelect();
  void StartPasswordCheck(int mode);
  void OnPasswordVerdict(int verdict, int mode);
  // The connect after the check (or without one): the prompt when the
  // stored passwords did not pass, then the hand-over to the list.
  int FinishConnect(int mode, int verdict, bool passed);
  BOOL OnEraseBkgnd(HDC dc);

  CDeviceListDlg* m_pList;
  ui::CCustomStatic m_lblName;
  ui::CCustomStatic m_lblAddress;
  ui::CCustomImgButton m_btnConnect;
  ui::CCustomImgButton m_btnSpare;
  ui::CCustomImgButton m_btnLock;
  ui::CCustomImgButton m_btnRequest;
  COLORREF m_crText = RGB(255, 255, 255);
  int m_nImageOffset = 0;
  ui::DibSection m_background;
  int m_nConnectDepth = 0;
  bool m_bDeletePending = false;
  bool m_bChecking = false;
  // Shared with the check's worker, which may outlive this entry.
  std::shared_ptr<std::atomic<bool>> m_pClosing = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace quorvex::app
