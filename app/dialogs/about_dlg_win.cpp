/*
 * Fills the About dialog with the program's file version, the base unit's version and, in dongle
 * mode, the transmitter's version, and places its labels for the screen's DPI. OnInitDialog sets
 * the fixed texts, records the transmitter label's top as the layout anchor and starts a refresh.
 * Each refresh takes a new number in m_nAsked, shows the old values at once and runs the device
 * queries on a BackgroundCalls worker. The worker stores its result under m_answerLock and posts
 * kMsgVersionsAnswer, and only the newest refresh's answer reaches Apply. WM_DESTROY sets
 * m_bClosing and waits for the workers before the dialog goes.
 */
#include "app/dialogs/about_dlg.h"

#include <array>
#include <vector>

#include "app/dialogs/dialog_text_win.h"
#include "app/logic/reply_text.h"
#include "link/net/device_cmd.h"
#include "link/shared/device_cmd_wire.h"
#include "resource.h"

namespace quorvex {

bool GetExeVersion(std::wstring* version, const wchar_t* path) {
  version->clear();
  std::vector<wchar_t> self(1024);
  if (path == nullptr) {
    const DWORD n = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
    // GetModuleFileNameW returns the buffer size when it truncates, so n equal to the size is
    // taken as a path that did not fit.
    if (n == 0 || n >= self.size()) return false;
    path = self.data();
  }
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) return false;
  std::vector<std::uint8_t> info(size);
  if (!::GetFileVersionInfoW(path, 0, size, info.data())) return false;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root query "\\" yields the VS_FIXEDFILEINFO; a block shorter than that structure is
  // treated as missing.
  if (!::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) || fixed == nullptr ||
      length < sizeof(VS_FIXEDFILEINFO)) {
    return false;
  }
  // Four 16-bit fields need at most 5 digits each, plus three dots, so 23 characters at most.
  wchar_t text[64];
  wsprintfW(text, L"%d.%d.%d.%d", HIWORD(fixed->dwProductVersionMS), LOWORD(fixed->dwProductVersionMS),
            HIWORD(fixed->dwProductVersionLS), LOWORD(fixed->dwProductVersionLS));
  *version = text;
  return true;
}

DeviceAboutSource::DeviceAboutSource(std::function<bool()> connected, std::function<bool()> programMismatch)
    : m_connected(std::move(connected)), m_programMismatch(std::move(programMismatch)) {}

namespace {

// Each query waits up to this long. A dongle-mode refresh asks twice in a row, so its worker can
// take about 4 seconds.
constexpr unsigned kQueryTimeoutMs = 2000;

// Sends command `code` with a payload of kCmdPayloadSize zero bytes and waits up to
// kQueryTimeoutMs for an accepted reply. Any other result gives nullopt. The text is read from the
// last kCmdPayloadSize bytes of the kCmdRecordSize-byte record.
std::optional<std::string> AskText(int code, int kind) {
  const std::array<std::uint8_t, kCmdPayloadSize> zeros{};
  CmdBytes reply{};
  if (CDeviceCmdApi::WaitCmdResult(code, kind, zeros.data(), static_cast<int>(zeros.size()), reply.data(),
                                   kQueryTimeoutMs) != kCmdAccepted) {
    return std::nullopt;
  }
  // The text fills at most the reply's payload, with or without a zero.
  return ReplyText(reply.data() + (kCmdRecordSize - kCmdPayloadSize), kCmdPayloadSize);
}

std::wstring Labelled(UINT caption, const std::wstring& value) { return LoadText(caption) + L": " + value; }

}  // namespace

// Both queries block their caller for up to the timeout; in this file they run only on the refresh
// worker.
std::optional<std::string> DeviceAboutSource::BaseUnitVersion() { return AskText(CMD_PC2TCR_GET_VERSION, 1); }
std::optional<std::string> DeviceAboutSource::TransmitterVersion() { return AskText(CMD_PC2TCD_GET_STATUS, 3); }

// Apply reads mismatchKind as 1 for the program, 2 for the transmitter and 3 for both. The values
// take effect at the next Apply.
void CAboutDlg::SetDevice(int mismatchKind, bool dongleMode) {
  m_nKind = mismatchKind;
  m_bDongleMode = dongleMode;
}

BOOL CAboutDlg::OnInitDialog() {
  {
    // 96 dpi is used when no DC is available or it reports no vertical resolution.
    HDC dc = ::GetDC(m_hWnd);
    const int dpi = dc != nullptr ? ::GetDeviceCaps(dc, LOGPIXELSY) : 0;
    if (dc != nullptr) ::ReleaseDC(m_hWnd, dc);
    m_nDpi = dpi > 0 ? dpi : 96;
  }
  // The icon and the label offsets follow the dpi, as the template's controls do.
  const int iconSize = Px(32);
  m_hIcon = static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_PROGRAM), IMAGE_ICON,
                                            iconSize, iconSize, 0));
  ::SetWindowTextW(m_hWnd, LoadText(IDS_ABOUT).c_str());
  // A failed read leaves `version` empty, so the label shows the caption, ": " and nothing after
  // it.
  std::wstring version;
  GetExeVersion(&version);
  ::SetDlgItemTextW(m_hWnd, IDC_ABOUT_PROGRAM_VERSION, Labelled(IDS_STARTER_APP_VER, version).c_str());
  ::SetDlgItemTextW(m_hWnd, IDC_ABOUT_NOTICE, LoadText(IDS_ABOUT_NOTICE).c_str());
  ::SetDlgItemTextW(m_hWnd, IDOK, LoadText(IDS_OK).c_str());
  ::SetDlgItemTextW(m_hWnd, IDC_ABOUT_BASE_VERSION, LoadText(IDS_BASE_UNIT_VER).c_str());
  ::ShowWindow(GetItem(IDC_ABOUT_ICON), SW_HIDE);
  // Read from the template before any label moves; Apply places the transmitter note, the base
  // label and the notice relative to it.
  m_nTxTop = LabelTop(IDC_ABOUT_TX_VERSION);
  // Reset on each open, so a reused dialog object starts with no versions shown, both counters at
  // zero and new queries not abandoned.
  m_bClosing.store(false);
  m_shown = Versions{};
  m_nAsked = m_nApplied = 0;
  RefreshDeviceInfo();
  return TRUE;
}

// MapWindowPoints from the desktop (null) converts both corners of the screen rectangle to dialog
// client coordinates.
int CAboutDlg::LabelTop(int id) const {
  RECT r{};
  ::GetWindowRect(GetItem(id), &r);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
  return r.top;
}

// Only the label's top changes; its x and size stay as they are.
void CAboutDlg::MoveLabel(int id, int top) {
  RECT r{};
  HWND label = GetItem(id);
  ::GetWindowRect(label, &r);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
  ::SetWindowPos(label, nullptr, r.left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The number in m_nAsked makes any answer from an earlier refresh stale. When disconnected, the
// empty Versions is applied at once, with connected false and no versions, so both labels read
// not-available.
void CAboutDlg::RefreshDeviceInfo() {
  if (m_hWnd == nullptr) return;
  const unsigned asked = ++m_nAsked;
  if (!m_source.IsConnected()) {
    m_nApplied = asked;
    Apply(Versions{});
    return;
  }
  // Meanwhile the pane shows what it had.
  Apply(Versions{true, m_shown.base, m_shown.tx});
  // The worker is created on first use and kept until WM_DESTROY.
  if (!m_pCalls) m_pCalls = std::make_unique<BackgroundCalls>();
  // The dongle flag and window handle are copied for the worker. The lambda still uses `this` for
  // m_source and the answer fields, which WM_DESTROY's WaitAll keeps alive.
  const bool dongle = m_bDongleMode;
  HWND wnd = m_hWnd;
  m_pCalls->Run([this, wnd, asked, dongle] {
    // The queries' waits end when the pane closes.
    const ScopedWaitAbandon letGo(&m_bClosing);
    Versions versions;
    versions.connected = true;
    versions.base = m_source.BaseUnitVersion();
    if (dongle) versions.tx = m_source.TransmitterVersion();
    {
      // The slot holds one answer; m_nAnswered records which refresh wrote it, so a message whose
      // number no longer matches is dropped.
      std::lock_guard<std::mutex> lock(m_answerLock);
      m_answer = std::move(versions);
      m_nAnswered = asked;
    }
    ::PostMessageW(wnd, kMsgVersionsAnswer, asked, 0);
  });
}

// Two checks: the slot must still hold this message's refresh, and that refresh must be the
// newest. For example, with refreshes 1 and 2 both out, answer 1 arriving while m_nAsked is 2 is
// dropped and answer 2 is applied.
void CAboutDlg::OnVersionsAnswer(unsigned asked) {
  Versions versions;
  {
    std::lock_guard<std::mutex> lock(m_answerLock);
    if (m_nAnswered != asked) return;
    versions = m_answer;
  }
  // An answer to an older refresh: the newer one's comes too.
  if (asked != m_nAsked) return;
  m_nApplied = asked;
  Apply(versions);
}

// Stored in m_shown so the next refresh can show these values while it waits. An empty version
// string counts as missing and shows the not-available text.
void CAboutDlg::Apply(const Versions& versions) {
  m_shown = versions;
  const std::wstring na = LoadText(IDS_NOT_AVAILABLE);
  const bool connected = versions.connected;
  const std::optional<std::string>& base = versions.base;
  const bool haveBase = base && !base->empty();
  ::SetDlgItemTextW(m_hWnd, IDC_ABOUT_BASE_VERSION,
                    Labelled(IDS_BASE_UNIT_VER, haveBase ? FromUtf8(*base) : na).c_str());

  // Any m_nKind other than 1, 2 or 3 marks both parts as matching.
  const bool programOff = m_nKind == 1 || m_nKind == 3;
  const bool transmitterOff = m_nKind == 2 || m_nKind == 3;
  auto note = [](bool mismatch) { return LoadText(mismatch ? IDS_VERSION_MISMATCH : IDS_VERSION_MATCH); };
  ::SetDlgItemTextW(m_hWnd, IDC_ABOUT_PROGRAM_NOTE, note(programOff).c_str());
  ::SetDlgItemTextW(m_hWnd, IDC_ABOUT_TX_NOTE, note(transmitterOff).c_str());

  auto show = [this](int id, bool on) { ::ShowWindow(GetItem(id), on ? SW_SHOW : SW_HIDE); };
  int baseTop = 0;
  // In dongle mode the transmitter note sits Px(25) under the transmitter label and the base label
  // Px(50) under it. The note is hidden without a transmitter version, and the program note shows
  // only while connected.
  if (m_bDongleMode) {
    show(IDC_ABOUT_TX_VERSION, true);
    show(IDC_ABOUT_TX_NOTE, true);
    show(IDC_ABOUT_PROGRAM_NOTE, connected);
    const std::optional<std::string>& tx = versions.tx;
    const bool haveTx = tx && !tx->empty();
    MoveLabel(IDC_ABOUT_TX_NOTE, m_nTxTop + Px(25));
    baseTop = m_nTxTop + Px(50);
    if (!haveTx) show(IDC_ABOUT_TX_NOTE, false);
    ::SetDlgItemTextW(m_hWnd, IDC_ABOUT_TX_VERSION, Labelled(IDS_TX_VER, haveTx ? FromUtf8(*tx) : na).c_str());
  } else {
    ::SetDlgItemTextW(m_hWnd, IDC_ABOUT_PROGRAM_NOTE, note(m_source.ProgramMismatch()).c_str());
    // Without a dongle, the program note's text set above comes from m_source.ProgramMismatch()
    // rather than m_nKind.
    show(IDC_ABOUT_TX_VERSION, false);
    show(IDC_ABOUT_TX_NOTE, false);
    const bool known = connected && haveBase;
    // The base label takes the transmitter label's top when the version is known, otherwise Px(20)
    // above it, where the hidden program note leaves space.
    baseTop = known ? m_nTxTop : m_nTxTop - Px(20);
    show(IDC_ABOUT_PROGRAM_NOTE, known);
  }
  MoveLabel(IDC_ABOUT_BASE_VERSION, baseTop);
  // The notice must be moved before FitNotice, which sizes it from its current top.
  MoveLabel(IDC_ABOUT_NOTICE, baseTop + Px(37));
  FitNotice();
  Invalidate();
}

// Measures the notice text with DT_CALCRECT at the label's current width and gives the label that
// height. It puts OK Px(10) below the notice and sets the window height so the client area ends
// Px(10) under OK. For example, a frame of 300 with a client bottom of 260 and wantClient 240
// becomes 280 high.
void CAboutDlg::FitNotice() {
  // The notice line wraps in some languages: it gets the height its text
  // needs and the OK button and the window follow it.
  HWND notice = GetItem(IDC_ABOUT_NOTICE);
  RECT r{};
  ::GetWindowRect(notice, &r);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
  const std::wstring text = LoadText(IDS_ABOUT_NOTICE);
  RECT need{0, 0, r.right - r.left, 0};
  {
    HDC dc = ::GetDC(m_hWnd);
    // Measured in the dialog's own font (WM_GETFONT) rather than the DC's default font.
    HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(Send(WM_GETFONT)));
    ::DrawTextW(dc, text.c_str(), -1, &need, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    ::SelectObject(dc, old);
    ::ReleaseDC(m_hWnd, dc);
  }
  ::SetWindowPos(notice, nullptr, 0, 0, r.right - r.left, need.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  HWND ok = GetItem(IDOK);
  RECT okRect{};
  ::GetWindowRect(ok, &okRect);
  ::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&okRect), 2);
  // The notice keeps r.top because its resize used SWP_NOMOVE.
  const int okTop = r.top + need.bottom + Px(10);
  ::SetWindowPos(ok, nullptr, okRect.left, okTop, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  RECT client = ClientRect();
  RECT frame{};
  ::GetWindowRect(m_hWnd, &frame);
  // Adding the change in client height to the frame height keeps the border and caption sizes.
  const int wantClient = okTop + (okRect.bottom - okRect.top) + Px(10);
  ::SetWindowPos(m_hWnd, nullptr, 0, 0, frame.right - frame.left,
                 (frame.bottom - frame.top) + wantClient - client.bottom, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Paints the client area white and draws statics transparent in black. Paints the icon at (Px(9),
// Px(14)) and Px(32) square. Shows the app-starting cursor while Querying() is true. Cleans up on
// WM_DESTROY before the base handler runs.
LRESULT CAboutDlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_ERASEBKGND: {
      RECT r = ClientRect();
      ::FillRect(reinterpret_cast<HDC>(wParam), &r, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
      return 1;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORDLG: {
      HDC dc = reinterpret_cast<HDC>(wParam);
      ::SetBkMode(dc, TRANSPARENT);
      ::SetTextColor(dc, RGB(0, 0, 0));
      return reinterpret_cast<LRESULT>(::GetStockObject(WHITE_BRUSH));
    }
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = ::BeginPaint(m_hWnd, &ps);
      if (m_hIcon != nullptr) ::DrawIconEx(dc, Px(9), Px(14), m_hIcon, Px(32), Px(32), 0, nullptr, DI_NORMAL);
      ::EndPaint(m_hWnd, &ps);
      return 0;
    }
    case kMsgVersionsAnswer:
      OnVersionsAnswer(static_cast<unsigned>(wParam));
      return 0;
    case WM_SETCURSOR:
      if (Querying()) {
        ::SetCursor(::LoadCursorW(nullptr, IDC_APPSTARTING));
        return TRUE;
      }
      break;
    case WM_DESTROY:
      // The icon came from LoadImageW without LR_SHARED, so the dialog destroys it.
      if (m_hIcon != nullptr) ::DestroyIcon(m_hIcon);
      m_hIcon = nullptr;
      // A query still out is let go; its answer goes nowhere.
      m_bClosing.store(true);
      // Because the flag is set first, the workers' waits end before WaitAll blocks on them.
      if (m_pCalls) m_pCalls->WaitAll();
      // RefreshDeviceInfo creates a new worker on the next open.
      m_pCalls.reset();
      break;
    default:
      break;
  }
  return Dialog::WindowProc(msg, wParam, lParam);
}

}  // namespace quorvex
