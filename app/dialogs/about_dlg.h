// CAboutDlg: this program's version, the base unit's and (in dongle mode) the
// transmitter's, each with a note saying whether it matches the base unit.
// OK only hides the pane.
//
// The main dialog owns one pane and its source: made on the first tray
// request, refreshed on later ones and on the refresh event, destroyed with
// the main dialog (the source must outlive the pane).
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/logic/background_calls.h"
#include "app/ui/window.h"

namespace quorvex {

// GetExeVersion: "a.b.c.d" from the product version of the program's (or
// `path`'s) version resource. False, with an empty text, when it has none.
bool GetExeVersion(std::wstring* version, const wchar_t* path = nullptr);

// What the pane asks about the link.
class IAboutSource {
 public:
  virtual ~IAboutSource() = default;
  // The link to the base unit is at least connected. GUI thread.
  virtual bool IsConnected() = 0;
  // Nothing when the query failed. They wait for the unit: called on a
  // worker of the pane's.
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
  // Shows what the pane knows at once and asks the link for the versions on
  // a worker; their answer fills the pane when it comes (the wait cursor is
  // over the pane meanwhile). A newer refresh outdates an older answer.
  void RefreshDeviceInfo();
  // A refresh's answer is still out.
  bool Querying() const { return m_nApplied != m_nAsked; }
  static constexpr UINT kMsgVersionsAnswer = WM_APP + 61;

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

  struct Versions {
    bool connected = false;
    std::optional<std::string> base, tx;
  };
  void Apply(const Versions& versions);
  void OnVersionsAnswer(unsigned asked);

  IAboutSource& m_source;
  // The workers of this window's refreshes, with the flag that lets their
  // waits go when it closes.
  std::unique_ptr<BackgroundCalls> m_pCalls;
  std::atomic<bool> m_bClosing{false};
  std::mutex m_answerLock;
  Versions m_answer;           // under m_answerLock
  unsigned m_nAnswered = 0;    // under m_answerLock: the refresh m_answer belongs to
  unsigned m_nAsked = 0, m_nApplied = 0;
  Versions m_shown;            // what the labels show
  int m_nKind = -1;
  bool m_bDongleMode = false;
  HICON m_hIcon = nullptr;
  int m_nDpi = 96;
  // Template places of the labels that move, so that refreshes start over.
  int m_nTxTop = 0;
};

}  // namespace quorvex
