// CAboutDlg: this program's version, the base unit's and (in dongle mode) the
// transmitter's, each with a note saying whether it matches the base unit.
// OK only hides the pane.
//
// The main dialog owns one pane and its source: made on the first tray
// request, refreshed on later ones and on the refresh event, destroyed with
// the main dialog (the source must outlive the pane).
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

#include "app/ui/window.h"

namespace quorvex {

// GetExeVersion: "a.b.c.d" from the product version of the program's (or
// `path`'s) version resource. False, with an empty text, when it has none.
bool GetExeVersion(std::wstring* version, const wchar_t* path = nullptr);

// What the pane asks about the link.
class IAboutSource {
 public:
  virtual ~IAboutSource() = default;
  // The link to the base unit is at least connected.
  virtual bool IsConnected() = 0;
  // Nothing when the query failed.
  virtual std::optional<std::string> BaseUnitVersion() = 0;
  virtual std::optional<std::string> TransmitterVersion() = 0;
  // Over the network link: the base unit found this program's version wrong.
  virtual bool ProgramMismatch() = 0;
};

// The queries over the process-wide command interface (2000 ms each).
class DeviceAboutSource : public IAboutSource {
 public:
  DeviceAboutSource(std::function<bool()> connected, std::function<bool()> programMismatch);
  bool IsConnected() override { return m_connected(); }
  std::optional<std::string> BaseUnitVersion() override;
  std::optional<std::string> TransmitterVersion() override;
  bool ProgramMismatch() override { return m_programMismatch(); }

 private:
  std::function<bool()> m_connected;
  std::function<bool()> m_programMismatch;
};

class CAboutDlg : public ui::Dialog {
 public:
  explicit CAboutDlg(IAboutSource& source) : m_source(source) {}

  // Kind: 0 none, 1 program, 2 transmitter, 3 both.
  void SetDevice(int mismatchKind, bool dongleMode);
  void RefreshDeviceInfo();

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override { Show(SW_HIDE); }
  void OnCancel() override { Show(SW_HIDE); }
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  void MoveLabel(int id, int top);
  void FitNotice();
  int LabelTop(int id) const;
  // Pixels of the pane's design at 96 dpi, at the window's dpi.
  int Px(int pixels) const { return ::MulDiv(pixels, m_nDpi, 96); }

  IAboutSource& m_source;
  int m_nKind = -1;
  bool m_bDongleMode = false;
  HICON m_hIcon = nullptr;
  int m_nDpi = 96;
  // Template places of the labels that move, so that refreshes start over.
  int m_nTxTop = 0;
};

}  // namespace quorvex
