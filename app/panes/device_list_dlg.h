// CDeviceListDlg: the device-list panel of the main window (template 834):
// the typed-address row at the top, one CDeviceListItemDlg row per base unit,
// a scroll bar past eight rows and, while a search runs, the searching
// animation with its cancel button.
//
// The main dialog drives it through OnListCommand; the list calls back only
// through its owner (IDeviceListOwner): the connect or disconnect of an entry
// and the stop of a search. Window work belongs to the GUI thread; the list
// lock guards the map and the order list for the few calls that come from
// the device manager's threads (HasConnectedItem).
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <list>
#include <vector>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/logic/background_calls.h"
#include "app/logic/device_list_entry.h"
#include "app/ui/gdi.h"
#include "app/ui/image_button.h"
#include "app/ui/window.h"
#include "core/win_util.h"

namespace quorvex::app {

class CDeviceListItemDlg;
class IConnectPane;

// What the list needs of the main dialog. CMainDlg provides it (its adapter
// lives with the list's own part of the main dialog); tests give their own.
class IDeviceListOwner {
 public:
  virtual ~IDeviceListOwner() = default;
  // An entry connects (connect true) or disconnects: make it the connect target.
  virtual void ConnectToDevice(bool connect, DeviceListEntry entry) = 0;
  // The user cancelled the running search.
  virtual void StopSearch() = 0;
  // Search length in 5-second periods (normally 1).
  virtual int SearchRounds() const = 0;
  // The main dialog's current DPI scale (1.0 at 96 dpi).
  virtual float Scale() const = 0;
  // Its DPI image offset (0, 2, 4 or 6).
  virtual int ImageOffset() const = 0;
  // Its fonts: h1 (the animation text), h2 (entry labels) and h2's height.
  virtual HFONT FontH1() const = 0;
  virtual HFONT FontH2() const = 0;
  virtual int FontHeight2() const = 0;
  // Its memory copy of the client area, or null; and the list's position
  // in the main window's client area (to pick the same rectangle).
  virtual const ui::DibSection* MemoryBackground() const = 0;
  virtual HWND MainWindow() const = 0;
};

// Holds the list lock (a Win32 mutex: the owning thread may take it again).
class ListLock {
 public:
  explicit ListLock(HANDLE mutex) : m_hMutex(mutex) {
    if (m_hMutex != nullptr) ::WaitForSingleObject(m_hMutex, INFINITE);
  }
  ~ListLock() {
    if (m_hMutex != nullptr) ::ReleaseMutex(m_hMutex);
  }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;

 private:
  HANDLE m_hMutex;
};

class CDeviceListDlg : public ui::Dialog {
 public:
  explicit CDeviceListDlg(IDeviceListOwner* owner);
  ~CDeviceListDlg() override;

  // Creates the hidden child pane from template 834.
  bool Create(HWND parent);

  int OnListCommand(const char* command, int key, const DeviceListEntry* entry, int mode);

  // Commands from another thread are queued with copies of their arguments
  // and this message wakes the list's own thread to run them (the caller gets
  // 0; the count is answered at once). The message carries nothing itself.
  static constexpr UINT kMsgListCommand = WM_APP + 210;

  // Map lookup; takes no lock (callers hold it).
  CDeviceListItemDlg* FindItem(int key);
  void Relayout();
  // While held, added entries are laid out once, when it is let go (a
  // search round's adds). GUI thread.
  void HoldLayout(bool hold);
  int LayoutCount() const { return m_nLayouts; }
  void DeleteItem(int key);
  void DeleteAllItems(bool alsoConnected);
  void MoveToFront(int key);
  // Under the lock: the keys show first, in this order (a search round's
  // entries in name order); no relayout (the refresh that follows does it).
  void ShowInOrder(const std::vector<int>& keys);
  int OnItemConnectChanged(CDeviceListItemDlg* item, bool connect, DeviceListEntry entry);
  void ShowSearching(bool show);
  void OnStopSearch();
  int HasConnectedItem();
  int SetImageOffset(int offset);
  int UpdateConnectedItem(const char* address, const char* hostName);
  int MarkVersionNoticeShown();
  int CloseAllPrompts();
  bool ConnectByAddress(const char* address);
  // Frees an entry whose removal waited for its ConnectDevice to end.
  void ReleaseEntry(CDeviceListItemDlg* item);
  // The entries' password checks: they wait for the unit, so they run off
  // the GUI thread; the list waits for them when it goes (entries may go first).
  void RunInBackground(std::function<void()> call) { m_checks.Run(std::move(call)); }

  // The list lock: held by callers of FindItem (the main dialog's status change).
  HANDLE ListMutex() const { return m_hListMutex.Handle(); }
  IDeviceListOwner* Owner() const { return m_pOwner; }
  float DpiScaleCopy() const { return m_fDpiScale; }
  void SetDpiScaleCopy(float scale) { m_fDpiScale = scale; }
  // The composed background the entries and the connect pane copy from.
  const ui::DibSection& ComposedBackground() const { return m_composed; }
  IConnectPane* ConnectPane() const { return m_connectPane.get(); }
  HWND ScrollBar() const { return m_hScrollBar; }

  static constexpr UINT_PTR TIMER_SEARCH_ANIMATION = 2000;

  CDeviceListItemDlg* m_pActiveItem = nullptr;
  std::map<int, CDeviceListItemDlg*> m_mapItems;
  int m_nPageSize = 8;
  int m_nScrollPos = 0;
  CDeviceListItemDlg* m_pSelectedItem = nullptr;
  int m_nAnimFrame = 0;
  std::list<int> m_listOrder;

 protected:
  BOOL OnInitDialog() override;
  bool OnCommand(WORD id, WORD code, HWND control) override;
  void OnTimer(UINT_PTR id) override;
  void OnSize(UINT type, int cx, int cy) override;
  void OnDestroy() override;
  void OnOK() override {}
  void OnCancel() override {}
  bool PreTranslateMessage(MSG& msg) override;
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  // Removes an entry that is out of the map and the order list already.
  void DestroyEntry(CDeviceListItemDlg* item);
  int RunCommand(const char* command, int key, const DeviceListEntry* entry, int mode);
  void Layout(int cx, int cy);
  void OnVScroll(int code, int pos);
  BOOL OnEraseBkgnd(HDC dc);
  void ComposeBackground(int cx, int cy);

  // A command handed to the list's thread, with copies of its arguments.
  struct PostedCommand {
    std::string command;
    int key = 0;
    bool hasEntry = false;
    DeviceListEntry entry{};
    int mode = 0;
  };
  void RunPostedCommands();

  IDeviceListOwner* m_pOwner;
  std::mutex m_postedLock;  // guards m_posted only; never held while a command runs
  std::deque<PostedCommand> m_posted;
  std::unique_ptr<IConnectPane> m_connectPane;
  CMutexHolder m_hListMutex;
  HWND m_hScrollBar = nullptr;
  ui::CCustomImgButton m_btnAnimation;
  float m_fDpiScale = 1.0f;
  int m_nBarWidth = 0;
  ui::DibSection m_composed;
  BackgroundCalls m_checks;
  bool m_bLayoutHeld = false;
  bool m_bLayoutDue = false;
  int m_nLayouts = 0;
};

}  // namespace quorvex::app
