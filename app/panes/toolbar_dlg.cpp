// The share toolbar pane. Layout decisions and the menus' plans come from
// app/logic/toolbar_layout; this file holds the window side.
#include "app/panes/toolbar_dlg.h"

#include <cstring>
#include <memory>
#include <string>

#include "app/dialogs/dialog_text_win.h"
#include "app/logic/background_calls.h"
#include "app/logic/control_geometry.h"
#include "app/logic/toolbar_layout.h"
#include "app/main_test_event.h"
#include "app/main_window/main_dlg.h"
#include "app/panes/window_icons_win.h"
#include "app/ui/gdi.h"
#include "app/ui/messages.h"
#include "app/ui/popup_menu.h"
#include "app/viewer/peer_scope.h"
#include "core/log.h"
#include "core/text.h"
#include "core/win_util.h"
#include "link/device_manager/device_manage.h"
#include "link/device_manager/target_address.h"
#include "link/net/device_cmd.h"
#include "media/video_share_link.h"
#include "res/resource.h"

namespace quorvex::app {

namespace {

constexpr unsigned kCmdTimeoutMs = 2500;
constexpr int kMenuImageSize = 32;

// The entry the user chose last in the share-source menu, kept for the
// process (its image lives as long as it).
CWindowEntry g_selectedShareSource;

std::shared_ptr<void> OwnBitmap(HBITMAP bitmap) {
  if (bitmap == nullptr) return nullptr;
  return std::shared_ptr<void>(bitmap, [](void* p) { ::DeleteObject(static_cast<HBITMAP>(p)); });
}

// A PNG resource as a free bitmap: a menu draws its item bitmaps by
// selecting them into its own DC, which a bitmap held in a DibSection's DC
// would refuse.
HBITMAP PngMenuBitmap(UINT id) {
  ui::DibSection png;
  if (!ui::LoadPngResource(&png, id)) return nullptr;
  void* bits = nullptr;
  HBITMAP bitmap = ui::CreateTopDownDib(png.Width(), png.Height(), &bits);
  if (bitmap == nullptr) return nullptr;
  std::memcpy(bits, png.Bits(), static_cast<std::size_t>(png.Stride()) * png.Height());
  return bitmap;
}

// An icon drawn into a 32 x 32 image with alpha: directly at 32 x 32, else at
// its own size and stretched with halftone.
HBITMAP IconToMenuBitmap(HICON icon) {
  ICONINFO info{};
  if (!::GetIconInfo(icon, &info)) return nullptr;
  BITMAP mask{};
  ::GetObjectW(info.hbmMask, sizeof mask, &mask);
  const int width = mask.bmWidth;
  const int height = info.hbmColor == nullptr ? mask.bmHeight / 2 : mask.bmHeight;
  if (info.hbmColor != nullptr) ::DeleteObject(info.hbmColor);
  ::DeleteObject(info.hbmMask);
  if (width <= 0 || height <= 0) return nullptr;

  // Drawn once over black and once over white: where the two differ the icon
  // lets the background through, which gives each pixel's alpha whether the
  // icon carries one or only a mask; the black one is then premultiplied.
  ui::DibSection onBlack, onWhite;
  if (!onBlack.Create(kMenuImageSize, kMenuImageSize) || !onWhite.Create(kMenuImageSize, kMenuImageSize)) return nullptr;
  for (ui::DibSection* image : {&onBlack, &onWhite}) {
    const RECT all{0, 0, kMenuImageSize, kMenuImageSize};
    ::FillRect(image->Dc(), &all, static_cast<HBRUSH>(::GetStockObject(image == &onBlack ? BLACK_BRUSH : WHITE_BRUSH)));
    if (width == kMenuImageSize && height == kMenuImageSize) {
      ::DrawIconEx(image->Dc(), 0, 0, icon, kMenuImageSize, kMenuImageSize, 0, nullptr, DI_NORMAL);
    } else {
      ui::DibSection temp;
      if (!temp.Create(width, height)) return nullptr;
      const RECT own{0, 0, width, height};
      ::FillRect(temp.Dc(), &own, static_cast<HBRUSH>(::GetStockObject(image == &onBlack ? BLACK_BRUSH : WHITE_BRUSH)));
      ::DrawIconEx(temp.Dc(), 0, 0, icon, width, height, 0, nullptr, DI_NORMAL);
      ::SetStretchBltMode(image->Dc(), HALFTONE);
      ::SetBrushOrgEx(image->Dc(), 0, 0, nullptr);
      ::StretchBlt(image->Dc(), 0, 0, kMenuImageSize, kMenuImageSize, temp.Dc(), 0, 0, width, height, SRCCOPY);
    }
  }
  ::GdiFlush();
  void* bits = nullptr;
  HBITMAP out = ui::CreateTopDownDib(kMenuImageSize, kMenuImageSize, &bits);
  if (out == nullptr) return nullptr;
  AlphaFromBlackAndWhite(onBlack.Bits(), onWhite.Bits(), static_cast<std::uint8_t*>(bits),
                         static_cast<std::size_t>(kMenuImageSize) * kMenuImageSize);
  return out;
}

void SetMenuItemBitmap(HMENU menu, UINT item, bool byPosition, HBITMAP bitmap) {
  MENUITEMINFOW mi{};
  mi.cbSize = sizeof mi;
  mi.fMask = MIIM_BITMAP;
  mi.hbmpItem = bitmap;
  ::SetMenuItemInfoW(menu, item, byPosition ? TRUE : FALSE, &mi);
}

std::wstring Text(UINT id) { return LoadText(id); }

}  // namespace

CToolBarDlg::CToolBarDlg(CMainDlg* owner) : m_pMainDlg(owner), m_pCalls(std::make_unique<BackgroundCalls>()) {}

CToolBarDlg::~CToolBarDlg() { m_pCalls->WaitAll(); }

void CToolBarDlg::OnDestroy() {
  // A command still waiting ends within its time-out; its result has no
  // window left to go to.
  m_pCalls->WaitAll();
  Dialog::OnDestroy();
}

bool CToolBarDlg::Create(HWND parent) { return CreateModeless(IDD_TOOLBAR, parent); }

BOOL CToolBarDlg::OnInitDialog() {
  struct Bind {
    ui::CCustomImgButton* button;
    int id;
  };
  const Bind buttons[] = {{&m_btnSettings, kTbSettings},   {&m_btnUnused1000, kTbUnused1000},
                          {&m_btnDeviceList, kTbDeviceList}, {&m_btnUnused1005, kTbUnused1005},
                          {&m_btnUnused1006, kTbUnused1006}, {&m_btnSplit, kTbSplit},
                          {&m_btnPause, kTbPause},         {&m_btnPeerScope, kTbPeerScope},
                          {&m_btnShareSource, kTbShareSource}};
  for (const auto& b : buttons) {
    b.button->SubclassDlgItem(b.id, *this);
    b.button->m_bFillBackground = true;
    // The share-source button keeps its plain command (the menu); the others
    // report through WM_IMGBUTTON_CLICKED.
    b.button->m_bNotifyParent = b.id != kTbShareSource;
    b.button->m_bToolTip = true;
  }
  // The indicator labels are shown without an image until a state arrives and
  // draw nothing of their own: the black fill has to reach under them.
  ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, ::GetWindowLongPtrW(m_hWnd, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_CLIPCHILDREN));
  m_lblCamera.SubclassDlgItem(kTbCamera, *this);
  m_lblMic.SubclassDlgItem(kTbMic, *this);
  m_lblCamera.m_bHandCursor = m_lblMic.m_bHandCursor = true;
  m_toolTip.Create(m_hWnd);

  ApplyButtonImages();
  SetButtonToolTip(m_btnDeviceList, 125);
  SetButtonToolTip(m_btnSettings, 126);
  SetButtonToolTip(m_btnUnused1000, 124);
  SetButtonToolTip(m_btnSplit, 173);
  for (auto* hidden : {&m_btnUnused1000, &m_btnUnused1005, &m_btnUnused1006, &m_btnSplit, &m_btnPause})
    hidden->Show(SW_HIDE);
  m_bControlsReady = true;
  const RECT rc = ClientRect();
  LayoutAll(rc.right - rc.left, rc.bottom - rc.top);
  return TRUE;
}

void CToolBarDlg::SetButtonToolTip(ui::CCustomImgButton& button, UINT stringId) {
  button.SetToolTip(&m_toolTip, Text(stringId).c_str());
}

void CToolBarDlg::ApplyButtonImages() {
  const int off = m_nImageOffset, half = m_nImageOffset / 2;
  // Before any panel change the panel buttons light up on hover; after one
  // both images show the panel's state.
  const int listHover = m_bPanelChanged ? m_nDeviceListImage : m_nDeviceListImage + 1;
  const int settingsHover = m_bPanelChanged ? m_nSettingsImage : m_nSettingsImage + 1;
  m_btnDeviceList.SetImages(m_nDeviceListImage + off, listHover + off);
  m_btnSettings.SetImages(m_nSettingsImage + off, settingsHover + off);
  m_btnPeerScope.SetImages(m_nPeerScopeImage + off, m_nPeerScopeImage + 1 + off);
  m_btnShareSource.SetImages(m_nShareSourceImage + off, m_nShareSourceImage + 1 + off);
  m_btnSplit.SetImages(m_nSplitImage + half, m_nSplitImage + half);
  m_btnPause.SetImages(m_nPauseImage + half, m_nPauseImage + half);
  if (m_nCameraState >= 0) m_lblCamera.SetImage(m_nCameraImage + half);
  if (m_nMicState >= 0) m_lblMic.SetImage(m_nMicImage + half);
  m_lblCamera.Invalidate();
  m_lblMic.Invalidate();
}

LRESULT CToolBarDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_ERASEBKGND: {
      const RECT rc = ClientRect();
      ::FillRect(reinterpret_cast<HDC>(wParam), &rc, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
      return TRUE;
    }
    case ui::WM_IMGBUTTON_CLICKED:
      switch (static_cast<int>(lParam)) {
        case kTbSplit: OnSplitScreenButton(); break;
        case kTbPause: OnToggleButton(); break;
        case kTbPeerScope: OnPeerScope(); break;
        default: OnPanelButton(static_cast<int>(lParam)); break;
      }
      return 0;
    case WM_PEERSCOPE_DOWNLOAD_RESULT:
      OnDownloadResult(wParam);
      return 0;
    case kMsgSplitResult:
      OnSplitShareResult(static_cast<int>(lParam));
      return 0;
    case kMsgPauseResult:
      OnPauseResult(wParam != 0, static_cast<int>(lParam));
      return 0;
    case kMsgMediaResult: {
      const bool camera = wParam != 0;
      (camera ? m_nCurCameraKey : m_nCurMicKey).store(static_cast<int>(lParam));
      QV_TEST_EVENT("toolbar %s key %d", camera ? "camera" : "mic", static_cast<int>(lParam));
      return 0;
    }
    default:
      break;
  }
  return Dialog::WindowProc(msg, wParam, lParam);
}

// ---- panels and modes ----

void CToolBarDlg::OnPanelButton(int id) {
  if (id != kTbDeviceList && id != kTbSettings) return;
  const int open = m_pMainDlg->SwitchPanel(id == kTbDeviceList ? 1 : 2);
  m_bPanelChanged = true;
  if (id == kTbDeviceList) {
    m_nSettingsImage = 6020;
    m_nDeviceListImage = open ? 6005 : 6004;
  } else {
    m_nDeviceListImage = 6004;
    m_nSettingsImage = open ? 6021 : 6020;
  }
  ApplyButtonImages();
  if (m_nLastPanelButton != -1) {
    if (HWND last = GetItem(m_nLastPanelButton)) ::InvalidateRect(last, nullptr, TRUE);
  }
  m_nLastPanelButton = id;
  QV_TEST_EVENT("toolbar panel %d open=%d", id, open);
}

void CToolBarDlg::SetCompactMode(int mode, BOOL restore) {
  if (ToolbarIsCompact(!DongleTargetAddress::Instance()->Get().empty(), mode)) {
    m_nSettingsImage = m_pMainDlg->PanelExpanded() ? 6021 : 6020;
    ApplyButtonImages();
    m_btnUnused1000.Show(SW_HIDE);
    m_btnDeviceList.Show(SW_HIDE);
    m_nLayoutMode = mode;
  } else if (restore) {
    m_btnDeviceList.Show(SW_SHOW);
    m_nLayoutMode = mode;
  } else {
    return;
  }
  LayoutAll();
  QV_TEST_EVENT("toolbar mode %d", m_nLayoutMode);
}

void CToolBarDlg::SetImageOffset(int offset) {
  m_nImageOffset = offset;
  if (!m_bControlsReady) return;
  ApplyButtonImages();
  LayoutAll();
}

// ---- layout ----

void CToolBarDlg::OnSize(UINT type, int cx, int cy) {
  Dialog::OnSize(type, cx, cy);
  if (cx < 0 || cy < 0 || !m_bControlsReady) return;
  LayoutAll(cx, cy);
}

void CToolBarDlg::LayoutAll() {
  const RECT rc = ClientRect();
  LayoutAll(rc.right - rc.left, rc.bottom - rc.top);
}

void CToolBarDlg::LayoutAll(int cx, int cy) {
  if (cx < 0 || cy < 0 || !m_bControlsReady) return;
  // The image size, not the window's: a bound button keeps its size when
  // its images change with the DPI.
  const int w = m_btnSettings.GetImageWidth(), h = m_btnSettings.GetImageHeight();
  for (const auto& p : LayoutToolbar(m_pMainDlg->Scale(), m_nLayoutMode, cx, w, h, m_nMicState)) {
    if (HWND item = GetItem(p.id))
      ::SetWindowPos(item, nullptr, p.rect.x, p.rect.y, p.rect.w, p.rect.h, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  RelayoutButtons();
  Invalidate();
  QV_TEST_EVENT("toolbar layout %dx%d", cx, cy);
}

void CToolBarDlg::RelayoutButtons() {
  if (!m_bControlsReady) return;
  auto rectOf = [](const ui::Window& w) {
    const RECT r = w.RectInParent();
    return TbRect{r.left, r.top, r.right - r.left, r.bottom - r.top};
  };
  RelayoutInput in;
  in.split = rectOf(m_btnSplit);
  in.pause = rectOf(m_btnPause);
  in.splitVisible = ::IsWindowVisible(m_btnSplit.Hwnd()) != FALSE;
  in.pauseVisible = ::IsWindowVisible(m_btnPause.Hwnd()) != FALSE;
  in.peerScopeVisible = ::IsWindowVisible(m_btnPeerScope.Hwnd()) != FALSE;
  in.imageW = m_btnSettings.GetImageWidth();
  in.imageH = m_btnSettings.GetImageHeight();
  const RelayoutResult r = RelayoutToolbar(in);
  const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  ::SetWindowPos(m_btnPeerScope.Hwnd(), nullptr, r.peerScope.x, r.peerScope.y, r.peerScope.w, r.peerScope.h, flags);
  ::SetWindowPos(m_btnShareSource.Hwnd(), nullptr, r.shareSource.x, r.shareSource.y, r.shareSource.w,
                 r.shareSource.h, flags);
  Invalidate();
}

void CToolBarDlg::ShowPeerScopeButton(int cmd) {
  m_btnPeerScope.Show(cmd);
  RelayoutButtons();
}

// ---- indicators ----

void CToolBarDlg::SetCameraState(int state) {
  if (state == m_nCameraState || CameraImageForState(state) == 0) return;
  m_nCameraImage = CameraImageForState(state);
  m_lblCamera.Show(state == 0 ? SW_HIDE : SW_SHOW);
  m_nCameraState = state;
  m_lblCamera.SetImage(m_nCameraImage + m_nImageOffset / 2);
  // The toolbar clips its children: the label repaints itself.
  m_lblCamera.Invalidate();
}

void CToolBarDlg::SetMicState(int state) {
  if (state == m_nMicState || MicImageForState(state) == 0) return;
  m_nMicImage = MicImageForState(state);
  m_lblMic.Show(state == 3 ? SW_HIDE : SW_SHOW);
  m_nMicState = state;
  m_lblMic.SetImage(m_nMicImage + m_nImageOffset / 2);
  // The toolbar clips its children: the label repaints itself.
  m_lblMic.Invalidate();
  LayoutAll();
}

void CToolBarDlg::HideMediaState() {
  m_nCameraState = m_nMicState = -1;
  m_lblCamera.Show(SW_HIDE);
  m_lblMic.Show(SW_HIDE);
  m_lblCamera.InvalidateInParent();
  m_lblMic.InvalidateInParent();
}

// ---- split and pause ----

void CToolBarDlg::OnSplitScreenButton() {
  if (m_pMainDlg->DeviceStatusForPanes() < DEVICE_STATUS_CONNECTED) return;
  if (!m_pMainDlg->IsSharing()) {
    OnSplitShareResult(0);
    return;
  }
  // The share request waits for the base unit (twice when the first fails):
  // one at a time, off this thread.
  if (!::IsWindowEnabled(m_btnSplit.Hwnd())) return;
  CDeviceManage::Instance().m_bForceShare.store(1);
  m_btnSplit.Enable(false);
  QV_TEST_EVENT("toolbar split asked");
  const HWND wnd = m_hWnd;
  m_pCalls->Run([wnd] {
    const int result = CDeviceManage::Instance().RequestShareStart();
    ::PostMessageW(wnd, kMsgSplitResult, 0, static_cast<LPARAM>(result));
  });
}

void CToolBarDlg::OnSplitShareResult(int result) {
  m_btnSplit.Enable(true);
  QV_TEST_EVENT("toolbar split result %d", result);
  if (result == -1) return;
  CDeviceManage& dm = CDeviceManage::Instance();
  const int split = dm.m_bSplitScreen.load() ? 0 : 1;
  dm.m_bSplitScreen.store(split);
  m_nSplitImage = split ? 9911 : 9901;
  UpdateSplitScreenButton();
}

void CToolBarDlg::UpdateSplitScreenButton() {
  const bool split = CDeviceManage::Instance().m_bSplitScreen.load() != 0;
  m_nSplitImage = split ? 9911 : 9901;
  const int half = m_nImageOffset / 2;
  m_btnSplit.SetImages(m_nSplitImage + half, m_nSplitImage + half);
  SetButtonToolTip(m_btnSplit, split ? 174 : 173);
  m_btnSplit.Invalidate();
}

void CToolBarDlg::ShowSplitScreenButton(int cmd) {
  CDeviceManage::Instance().m_bSplitScreen.store(0);
  UpdateSplitScreenButton();
  m_btnSplit.Show(cmd);
  RelayoutButtons();
}

void CToolBarDlg::SetPaused(bool paused) {
  // The capture thread reads the pause from the share state.
  CDeviceManage::Instance().m_bPauseShare.store(paused ? 1 : 0);
  CShareLinkState::Instance().SetPauseShare(paused);
  m_nPauseImage = paused ? 9931 : 9921;
  const int half = m_nImageOffset / 2;
  m_btnPause.SetImages(m_nPauseImage + half, m_nPauseImage + half);
  m_btnPause.Invalidate();
}

void CToolBarDlg::OnToggleButton() {
  if (m_pMainDlg->DeviceStatusForPanes() < DEVICE_STATUS_CONNECTED) return;
  // One command at a time: a second press before the answer would send the
  // same state again and then toggle twice.
  if (!::IsWindowEnabled(m_btnPause.Hwnd())) return;
  const bool paused = CDeviceManage::Instance().m_bPauseShare.load() != 0;
  const auto payload = PausePayload(paused);
  m_btnPause.Enable(false);
  QV_TEST_EVENT("toolbar pause %d asked", paused ? 0 : 1);
  const HWND wnd = m_hWnd;
  m_pCalls->Run([wnd, paused, payload] {
    const int result = CDeviceCmdApi::WaitCmdResult(CMD_PC2TCR_SET_PAUSE, 1, payload.data(),
                                                    static_cast<int>(payload.size()), nullptr, kCmdTimeoutMs);
    ::PostMessageW(wnd, kMsgPauseResult, paused ? 0 : 1, static_cast<LPARAM>(result));
  });
}

void CToolBarDlg::OnPauseResult(bool requested, int result) {
  m_btnPause.Enable(true);
  QV_TEST_EVENT("toolbar pause %d result %d", requested ? 1 : 0, result);
  if (result != 0) return;
  SetPaused(requested);
}

void CToolBarDlg::ShowToggleButton(int cmd) {
  SetPaused(false);
  m_btnPause.Show(cmd);
  RelayoutButtons();
}

// ---- viewer ----

void CToolBarDlg::OnPeerScope() {
  // The main dialog holds the viewer's work; results come back to this pane.
  m_pMainDlg->OpenPeerScopeViewer(m_hWnd);
  if (HWND parent = GetParent()) ::SetFocus(parent);
}

void CToolBarDlg::EnablePeerScopeButton(bool enable) {
  if (m_btnPeerScope.IsBound()) m_btnPeerScope.Enable(enable);
}

// With no connect target the main dialog opens the viewer for the list entry
// the user clicked last.
void CToolBarDlg::OnDownloadResult(WPARAM result) { m_pMainDlg->OnPeerScopeDownloadResult(result); }

// ---- menus ----

bool CToolBarDlg::OnCommand(WORD id, WORD code, HWND control) {
  if (control != nullptr) {
    if (id == kTbShareSource && code == BN_CLICKED) OnShareSourceMenu();
    else if (id == kTbCamera && code == STN_CLICKED) OnCameraMenu();
    else if (id == kTbMic && code == STN_CLICKED) OnMicMenu();
    // The image buttons' own clicks arrive as WM_IMGBUTTON_CLICKED.
    return true;
  }
  return Dialog::OnCommand(id, code, control);
}

void CToolBarDlg::OnShareSourceMenu() {
  m_vecShareSources = BuildShareWindowList(PlatformWindowSystem(), FromWString(Text(194)));
  const WindowHandle desktop = ::GetDesktopWindow();
  const auto items = PlanShareSourceMenu(m_vecShareSources, desktop);

  HMENU popup = ::CreatePopupMenu();
  HMENU windows = ::CreatePopupMenu();
  ::AppendMenuW(popup, MF_POPUP | MF_STRING, reinterpret_cast<UINT_PTR>(windows), Text(196).c_str());
  // The "Window" item's image stays for the process.
  static const HBITMAP windowImage = PngMenuBitmap(202);
  if (windowImage != nullptr) SetMenuItemBitmap(popup, 0, true, windowImage);

  // Every window's icon first, within one bound for them all: a window that
  // does not answer would hold this thread.
  std::vector<ShareSourceWindow> windowsToAsk;
  for (const auto& item : items) {
    if (item.desktop) continue;
    const CWindowEntry& e = m_vecShareSources[item.index];
    windowsToAsk.push_back({static_cast<HWND>(e.hWnd), ToWString(e.strModulePath)});
  }
  const std::vector<ShareSourceIcon> icons = ShareSourceIcons(windowsToAsk);
  std::size_t nextIcon = 0;

  for (const auto& item : items) {
    CWindowEntry& e = m_vecShareSources[item.index];
    const std::wstring title = ToWString(e.strTitle);
    HBITMAP image = nullptr;
    if (item.desktop) {
      ::InsertMenuW(popup, 0, MF_BYPOSITION | MF_STRING, item.id, title.c_str());
      image = PngMenuBitmap(167);
    } else {
      ::AppendMenuW(windows, MF_STRING, item.id, title.c_str());
      const ShareSourceIcon& icon = icons[nextIcon++];
      if (icon.icon != nullptr) image = IconToMenuBitmap(icon.icon);
      if (icon.owned) ::DestroyIcon(icon.icon);
    }
    e.pImage = OwnBitmap(image);
    if (image != nullptr) SetMenuItemBitmap(popup, item.id, false, image);
    QV_TEST_EVENT("toolbar source item %d desktop=%d %s", item.id, item.desktop ? 1 : 0,
                  WideToUtf8(e.strTitle).c_str());
  }

  if (!items.empty()) {
    POINT pt{};
    ::GetCursorPos(&pt);
    QV_TEST_EVENT("toolbar source menu open %d", static_cast<int>(items.size()));
    // The choice comes back here rather than as a posted command: microphone
    // ids are small numbers like these, and a command arriving later could
    // not tell which menu it came from. The items draw themselves, so that
    // the pictures' clear parts show the menu and stand apart from the texts.
    // In the window's first font size, as the tray menu: the system's menu
    // font draws Chinese small and faint at 96 DPI.
    ui::Font font(::CreateFontW(m_pMainDlg->FontHeight1(), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, L"Segoe UI"));
    ui::MenuLook look(font.Get());
    const UINT chosen = look.Track(popup, m_hWnd, pt, TPM_RIGHTBUTTON);
    QV_TEST_EVENT("toolbar source menu closed %u", chosen);
    if (chosen != 0) SelectShareSource(chosen);
  }
  ::DestroyMenu(popup);  // with its submenu
}

bool CToolBarDlg::SelectShareSource(UINT id) {
  const CWindowEntry* entry = FindShareSource(m_vecShareSources, static_cast<int>(id));
  if (entry == nullptr) return false;
  g_selectedShareSource = *entry;
  IWindowSystem& ws = PlatformWindowSystem();
  if (entry->hWnd == ws.DesktopWindow()) {
    g_hShareWindow.exchange(nullptr);
  } else {
    g_hShareWindow.exchange(entry->hWnd);
    if (ws.IsWindow(entry->hWnd)) {
      if (ws.IsMinimized(entry->hWnd) && !ws.Restore(entry->hWnd)) ws.PostRestoreCommand(entry->hWnd);
      ws.BringToForeground(entry->hWnd);
    }
  }
  QV_TEST_EVENT("toolbar share source %u window=%d sharing=%d", id, entry->hWnd == ws.DesktopWindow() ? 0 : 1,
                m_pMainDlg->IsSharing() ? 1 : 0);
  if (!m_pMainDlg->IsSharing()) m_pMainDlg->SharingScreenStart();
  return true;
}

void CToolBarDlg::OnCameraMenu() { OnMediaMenu(true); }
void CToolBarDlg::OnMicMenu() { OnMediaMenu(false); }

void CToolBarDlg::OnMediaMenu(bool camera) {
  POINT pt{};
  ::GetCursorPos(&pt);
  // A copy taken under the device manager's lock: the dispatch thread may
  // replace the list meanwhile.
  CDeviceManage& dm = CDeviceManage::Instance();
  const std::vector<MediaDeviceEntry> list = camera ? dm.CameraList() : dm.MicList();
  QV_TEST_EVENT("toolbar %s menu %d", camera ? "camera" : "mic", static_cast<int>(list.size()));
  if (list.empty()) return;
  const int current = camera ? m_nCurCameraKey.load() : m_nCurMicKey.load();
  std::vector<int> keys;
  for (const auto& e : list) keys.push_back(e.id);
  const auto items = PlanMediaMenu(keys, current);
  HMENU menu = ::CreatePopupMenu();
  for (std::size_t i = 0; i < list.size(); ++i) {
    ::AppendMenuW(menu, MF_STRING | (items[i].checked ? MF_CHECKED : 0), items[i].command,
                  ToWString(MediaMenuText(list[i].name)).c_str());
  }
  ::SetForegroundWindow(m_hWnd);
  const UINT chosen =
      static_cast<UINT>(::TrackPopupMenu(menu, TPM_LEFTBUTTON | TPM_RETURNCMD, pt.x, pt.y, 0, m_hWnd, nullptr));
  ::PostMessageW(m_hWnd, WM_NULL, 0, 0);
  ::DestroyMenu(menu);
  if (const auto key = MediaKeyForCommand(keys, chosen)) SwitchMediaDevice(camera, *key);
}

void CToolBarDlg::SwitchMediaDevice(bool camera, int key) {
  CDeviceManage& dm = CDeviceManage::Instance();
  const std::vector<MediaDeviceEntry> list = camera ? dm.CameraList() : dm.MicList();
  std::vector<int> ids;
  for (const auto& e : list) ids.push_back(e.id);
  std::atomic<int>& current = camera ? m_nCurCameraKey : m_nCurMicKey;
  const auto plan = PlanMediaSwitch(ids, key, current.load(), camera);
  if (!plan) return;
  const HWND wnd = m_hWnd;
  const int newKey = plan->key;
  const auto payload = plan->payload;
  m_pCalls->Run([wnd, camera, newKey, payload] {
    const int result =
        CDeviceCmdApi::WaitCmdResult(camera ? CMD_PC2TCR_SWITCH_CAMERA : CMD_PC2TCR_SWITCH_MIC, 1, payload.data(),
                                     static_cast<int>(payload.size()), nullptr, kCmdTimeoutMs);
    if (result != 0) LogPrint(LOG_CONFIG, camera ? "switch camera fail" : "switch mic fail");
    // The key changes whatever the answer.
    ::PostMessageW(wnd, kMsgMediaResult, camera ? 1 : 0, static_cast<LPARAM>(newKey));
  });
}

}  // namespace quorvex::app
