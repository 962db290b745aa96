// CToolBarDlg: the strip of image buttons along the top of the main window
// (template 836). It opens and closes the device-list and settings panels,
// offers the share-source menu (the whole desktop or one application
// window), switches the base unit's room camera and microphone, toggles the
// split/full-screen presentation and the pause of the share, and starts the
// viewer. GUI thread only, except the two current-key members, which the
// device manager's dispatch thread writes.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <vector>

#include "app/ui/custom_static.h"
#include "app/ui/image_button.h"
#include "app/ui/tooltip.h"
#include "app/logic/toolbar_layout.h"
#include "app/ui/window.h"
#include "media/window_share.h"

namespace quorvex {
class BackgroundCalls;
}

namespace quorvex::app {

class CMainDlg;

class CToolBarDlg : public ui::Dialog {
 public:
  explicit CToolBarDlg(CMainDlg* owner);
  ~CToolBarDlg() override;

  // Creates the pane from template 836 as a child of parent.
  bool Create(HWND parent);

  // 1001 device-list panel, 1002 settings panel.
  void OnPanelButton(int id);
  // The id of the panel button pressed last (-1 before any).
  int LastPanelButton() const { return m_nLastPanelButton; }
  void SetCompactMode(int mode, BOOL restore);
  // DPI image offset: 0, 2, 4 or 6.
  void SetImageOffset(int offset);
  void SetCameraState(int state);  // 0..2
  void SetMicState(int state);     // 3..5
  void HideMediaState();
  void UpdateSplitScreenButton();
  void ShowSplitScreenButton(int cmd);
  void ShowToggleButton(int cmd);
  // Shows or hides the viewer button (a show command), then relays out.
  void ShowPeerScopeButton(int cmd);
  void RelayoutButtons();
  void OnPeerScope();
  // Disabled while the main dialog checks or fetches the viewer.
  void EnablePeerScopeButton(bool enable);

  // Keys of the base unit's current camera and microphone (kNoMediaKey
  // until it names them); written by the device manager when it does.
  std::atomic<int> m_nCurCameraKey{kNoMediaKey};
  std::atomic<int> m_nCurMicKey{kNoMediaKey};
  // The entries of the last share-source menu; entry i carries id i + 1.
  std::vector<CWindowEntry> m_vecShareSources;

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(WORD id, WORD code, HWND control) override;
  void OnSize(UINT type, int cx, int cy) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;
  void OnDestroy() override;
  void OnOK() override {}
  void OnCancel() override {}

 private:
  void OnShareSourceMenu();
  void OnCameraMenu();
  void OnMicMenu();
  void OnMediaMenu(bool camera);
  // A share-source menu choice (the menus return their choice to the code
  // that opened them); false when id names no entry.
  bool SelectShareSource(UINT id);
  void SwitchMediaDevice(bool camera, int key);
  void OnSplitScreenButton();
  void OnSplitShareResult(int result);
  void OnToggleButton();
  void OnPauseResult(bool requested, int result);
  void OnDownloadResult(WPARAM result);
  void LayoutAll();
  void LayoutAll(int cx, int cy);
  void SetPaused(bool paused);
  void ApplyButtonImages();
  void SetButtonToolTip(ui::CCustomImgButton& button, UINT stringId);

  CMainDlg* m_pMainDlg;
  ui::CCustomImgButton m_btnSettings;    // 1002
  ui::CCustomImgButton m_btnUnused1000;  // 1000
  ui::CCustomImgButton m_btnDeviceList;  // 1001
  ui::CCustomImgButton m_btnUnused1005;  // 1005
  ui::CCustomImgButton m_btnUnused1006;  // 1006
  ui::CCustomImgButton m_btnSplit;       // 1007
  ui::CCustomImgButton m_btnPause;       // 1008
  ui::CCustomImgButton m_btnPeerScope;   // 1038
  ui::CCustomImgButton m_btnShareSource; // 1039
  ui::CCustomStatic m_lblCamera;         // 1067
  ui::CCustomStatic m_lblMic;            // 1068
  ui::ToolTip m_toolTip;

  int m_nLayoutMode = 0;
  int m_nImageOffset = 0;
  int m_nDeviceListImage = 6004;
  int m_nSettingsImage = 6020;
  int m_nPeerScopeImage = 157;
  int m_nShareSourceImage = 194;
  int m_nLastPanelButton = -1;
  int m_nSplitImage = 9901;
  int m_nPauseImage = 9921;
  int m_nCameraState = -1;
  int m_nMicState = -1;
  int m_nCameraImage = 9831;
  int m_nMicImage = 9861;
  bool m_bControlsReady = false;
  bool m_bPanelChanged = false;

  // The base unit's answers take up to 2.5 s: the commands wait on threads
  // of their own and post their results back.
  static constexpr UINT kMsgPauseResult = WM_APP + 150;   // WPARAM requested pause, LPARAM result
  static constexpr UINT kMsgMediaResult = WM_APP + 151;   // WPARAM camera, LPARAM key
  static constexpr UINT kMsgSplitResult = WM_APP + 152;   // LPARAM share request result
  std::unique_ptr<BackgroundCalls> m_pCalls;
};

}  // namespace quorvex::app
