// CSettingDlg: the settings pane of the main window's panel area (template
// 843, created once, hidden at start). Each check box sends its command to
// the base unit and keeps the new state only when the base unit accepts it;
// the volume, stream mode and USB connection type live beside them. The
// waits for the base unit run on background threads: the answer comes back
// to the pane as a message, so the GUI thread never blocks on the link.
//
// GUI thread only, except SelectComboItemByData (any thread; it works
// through window messages to the combo).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "app/logic/setting_logic.h"
#include "app/ui/check_box.h"
#include "app/ui/custom_static.h"
#include "app/ui/dark_combo_box.h"
#include "app/ui/gdi.h"
#include "app/ui/image_button.h"
#include "app/ui/image_slider.h"
#include "app/ui/window.h"
#include "link/net/device_cmd.h"

namespace quorvex {
class BackgroundCalls;
}

namespace quorvex::app {

class CMainDlg;
class CExtendedScreen;

// Selects the combo's first item whose data is `value`: 1 found, 0 not.
int SelectComboItemByData(HWND combo, int value);
// Deletes the combo's first item whose data is `value`: 1 found, 0 not.
int RemoveComboItemByData(HWND combo, int value);

class CSettingDlg : public ui::Dialog {
 public:
  explicit CSettingDlg(CMainDlg* mainDlg);
  ~CSettingDlg() override;

  // Creates the hidden child pane from template 843.
  bool Create(HWND parent);

  // Enables or greys the controls by link state.
  void EnableControls(int enable);
  // 1028 follows the main dialog's cursor status.
  void UpdateCursorModeCheck(int enable);
  // Base-unit requests 0 (HDMI input) and 1 (peer scope lock); -1 without a record.
  int OnRemoteAudioCmd(const CmdBytes* record);
  void ApplyRemoteRequest(int code, int value);
  void SetRemoteControlCheck(int state);
  void RefreshControlVisibility();
  void SetRateModeLock(int mode);
  void SetStreamModeSel(int index);
  void SetVideoSourceCheck(int id);
  void OnConnectionTypeChange();
  void FillConnectionTypeCombo();
  void ApplyFonts(int offset);
  void UpdateVolumeText();
  void OnStreamModeChange();
  // A toggled check box (or the extended screen's re-apply code).
  void OnSettingChanged(int id);

  // The extended screen (carried out by its own part of the program).
  // Asked of the extended screen's worker; the outcome shows in the pane.
  void SetupExtendedScreen(int keepTopology, int plugIn);
  // The program's exit: the extended screen undone first (monitor unplugged
  // or the topology put back); bounded.
  void UndoExtendedScreen();
  void PlugOutVirtualMonitor();
  void QueryDisplayTopology(int force);
  void RefreshVirtualMonitor();
  // The meeting driver link is hidden (the user accepted the prompt).
  void HideMeetingDriverControl();
  // The missing-driver notice may be given again.
  void ClearDriverNotice();

  int Volume() const { return m_nVolume; }
  int CursorMode() const { return m_nCursorMode; }
  HWND ConnectionTypeCombo() const { return m_cmbUsbType.Hwnd(); }

  // Timer ids.
  static constexpr UINT_PTR kTimerExtendInvalidate = 2104;
  static constexpr UINT_PTR kTimerTopologyPoll = 2106;
  static constexpr UINT_PTR kTimerHdmiEnable = 2110;
  static constexpr UINT_PTR kTimerUsbcEnable = 2111;
  // Re-apply code of the extended screen box (a topology change seen by the poll).
  static constexpr int kReapplyExtend = 20280;
  // A background command's answer: WPARAM the box id (low word) and the
  // state it was clicked to (bits 16-23), LPARAM the result.
  static constexpr UINT kMsgCommandResult = WM_APP + 140;
  // From other threads: WPARAM the connection type's item data / the enable flag.
  static constexpr UINT kMsgSelectConnectionType = WM_APP + 141;
  static constexpr UINT kMsgCursorModeCheck = WM_APP + 142;
  // A base-unit request for the pane: WPARAM the request code, LPARAM its value byte.
  static constexpr UINT kMsgRemoteRequest = WM_APP + 143;

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(WORD id, WORD code, HWND control) override;
  bool OnNotify(NMHDR* header, LRESULT* result) override;
  void OnTimer(UINT_PTR id) override;
  void OnSize(UINT type, int cx, int cy) override;
  void OnDestroy() override;
  void OnOK() override {}
  void OnCancel() override {}
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void Layout();
  BOOL OnEraseBkgnd(HDC dc);
  void SetEnabledLook(int id, bool enable);
  // The enabled state the pane wants for `id`, also while its command is out.
  bool WantsEnabled(int id) const;
  ui::CCustomCheckBox* Box(int id);
  // Runs a box's command in the background; the answer comes back as kMsgCommandResult.
  void SendBoxCommand(int id, int value);
  void OnCommandResult(int id, int value, int result);
  void OnVideoSourceBox(int id);
  void OnVolumeButton(int volume);
  void OnInstallDrivers();
  bool VideoSourceRowShown() const;
  bool UsbRowShown() const;

  CMainDlg* m_pMainDlg;
  int m_nCursorMode = 2;
  int m_nVolume = 100;
  ui::CCustomImgButton m_btnVolumeMin, m_btnVolumeMax;
  ui::CCustomImgSliderCtrl m_slider;
  ui::CCustomCheckBox m_chkExtend, m_chkKeepAspect, m_chkHdmiInput, m_chkRemoteLock, m_chkPeerScopeLock,
      m_chkCursor, m_chkHidden;
  ui::CCustomStatic m_lblVolume, m_lblStreamMode;
  ui::CDarkComboBox m_cmbStreamMode, m_cmbScreenMode;
  ui::DibSection m_background;
  int m_nLabelShift = 10;
  ui::CCustomStatic m_lblInstall, m_lblVideoSource;
  ui::CCustomCheckBox m_chkVideoHdmi, m_chkVideoUsbc;
  ui::CCustomStatic m_lblUsb;
  ui::CDarkComboBox m_cmbUsbType;
  COLORREF m_crDisabled = RGB(109, 109, 109);

  int m_nLastEnable = 1;
  int m_nImageOffset = 0;
  bool m_bControlsReady = false;
  ui::Font m_fontLink;
  int m_nRows = 0;
  int m_nRowHeight = 32;
  std::unique_ptr<BackgroundCalls> m_pCalls;
  // Boxes whose command is out, with the enabled state that the link state
  // asked for meanwhile; the answer applies it instead of simply enabling.
  PendingBoxes m_pending;
  // The extended screen's driver, topology and keyboard hook.
  std::unique_ptr<CExtendedScreen> m_pExtended;
};

}  // namespace quorvex::app
