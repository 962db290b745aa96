// The window layer: a C++ object bound to one HWND, dialogs from templates
// (modeless panes and modal dialogs with a loop of our own), and the one
// message pump of the program.
//
// How it fits together:
// - Every bound window carries its object in a window property (kObjectProp);
//   Window::FromHandle finds it. Dialogs, subclassed controls and windows of
//   our own class all use this one mechanism, so DWLP_USER and GWLP_USERDATA
//   stay free for whoever owns the window class.
// - Existing windows (template controls, system-class children) are bound
//   with Attach or SubclassDlgItem (SetWindowSubclass). Every message then
//   reaches WindowProc; Default() gives it to the previous procedure.
// - A parent reflects WM_DRAWITEM, WM_COMMAND from a child, WM_CTLCOLOR* and
//   WM_NOTIFY to the child's object first (OnReflectedMessage). When the child
//   handles it the parent never sees it.
// - The pump (ProcessMessage, RunMessageLoop, Dialog::DoModal) walks from the
//   message's window up through its parents asking PreTranslateMessage, and
//   only then lets IsDialogMessage of the top-level dialog see the message.
//   A pane that swallows Enter, Escape or Space does it in PreTranslateMessage.
//
// Use:
//   class MyPane : public ui::Dialog {
//     BOOL OnInitDialog() override { m_button.SubclassDlgItem(IDC_GO, *this); return TRUE; }
//     bool OnCommand(WORD id, WORD code, HWND) override { ... return true; }
//     bool PreTranslateMessage(MSG& m) override { return ui::IsKeyDown(m, VK_ESCAPE); }
//     CCustomImgButton m_button;
//   };
//   pane.CreateModeless(IDD_PANE, parentHwnd);   // or: dlg.DoModal(IDD_X, owner)
//
// Everything here belongs to the GUI thread.
#pragma once

#include <windows.h>

namespace quorvex::ui {

// Name of the window property that holds a window's object.
inline constexpr wchar_t kObjectProp[] = L"Quorvex.WindowObject";

class Window {
 public:
  Window() = default;
  // Unbinds a still-bound window (the HWND itself lives on).
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  HWND Hwnd() const { return m_hWnd; }
  bool IsBound() const { return m_hWnd != nullptr; }
  static Window* FromHandle(HWND hWnd);

  // Binds an existing window (subclasses it) and calls PreSubclassWindow.
  bool Attach(HWND hWnd);
  bool SubclassDlgItem(int id, HWND parent);
  bool SubclassDlgItem(int id, const Window& parent) { return SubclassDlgItem(id, parent.Hwnd()); }
  // Unbinds without destroying the window.
  void Detach();

  // Creates a child or popup of our own window class (className null) or of a
  // system class (then bound by Attach, so WM_CREATE is not seen). Returns
  // false when the window could not be made.
  bool Create(const wchar_t* className, const wchar_t* text, DWORD style, DWORD exStyle, const RECT& rect,
              HWND parent, UINT id);
  void DestroyWindow();

  // The pump asks each window from the target up through its parents; true
  // swallows the message.
  virtual bool PreTranslateMessage(MSG& msg);

  // Small helpers over the HWND.
  HWND GetParent() const { return ::GetParent(m_hWnd); }
  int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
  HWND GetItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
  LRESULT Send(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) const { return ::SendMessageW(m_hWnd, msg, wParam, lParam); }
  BOOL Post(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0) const { return ::PostMessageW(m_hWnd, msg, wParam, lParam); }
  void Invalidate(bool erase = true) const { ::InvalidateRect(m_hWnd, nullptr, erase ? TRUE : FALSE); }
  // Invalidates this window's rectangle in its parent, so that the parent
  // paints its background under a control that draws over it.
  void InvalidateInParent() const;
  RECT ClientRect() const;
  // Window rectangle in the parent's client coordinates.
  RECT RectInParent() const;
  void Show(int cmd) const { ::ShowWindow(m_hWnd, cmd); }
  void Enable(bool enable) const { ::EnableWindow(m_hWnd, enable ? TRUE : FALSE); }
  bool SetTimer(UINT_PTR id, UINT ms) const { return ::SetTimer(m_hWnd, id, ms, nullptr) != 0; }
  void KillTimer(UINT_PTR id) const { ::KillTimer(m_hWnd, id); }
  // What WM_GETFONT on the parent returns now.
  HFONT ParentFont() const;

 protected:
  // Called once the window is bound by Attach or SubclassDlgItem.
  virtual void PreSubclassWindow() {}
  // Every message of the window. Unhandled ones go to Default.
  virtual LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
  // The previous handling of the message: the subclassed procedure, the
  // dialog manager, or DefWindowProc for our own class.
  LRESULT Default(UINT msg, WPARAM wParam, LPARAM lParam);
  // A message the parent reflected to this child: WM_DRAWITEM, WM_COMMAND,
  // WM_NOTIFY or WM_CTLCOLOR*, with the parent's parameters. Return true and
  // set *result when handled; the parent then does not get it.
  virtual bool OnReflectedMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
  // After WM_NCDESTROY, when the object is already unbound.
  virtual void OnFinalMessage() {}

  HWND m_hWnd = nullptr;

 private:
  friend class Dialog;
  enum class Binding { None, Subclass, OwnClass };
  bool Bind(HWND hWnd, Binding how);
  LRESULT Dispatch(UINT msg, WPARAM wParam, LPARAM lParam);
  bool Reflect(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result);
  static LRESULT CALLBACK SubclassProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
  static LRESULT CALLBACK OwnClassProc(HWND, UINT, WPARAM, LPARAM);

  Binding m_binding = Binding::None;
};

// A dialog from a template. Modeless panes: CreateModeless (a DS_CONTROL |
// WS_CHILD template makes a child pane). Modal: DoModal, which runs the pump
// until EndDialog. OK and Cancel (Enter and Escape through IsDialogMessage)
// call OnOK / OnCancel, which end a modal dialog and hide a modeless one.
class Dialog : public Window {
 public:
  ~Dialog() override;

  bool CreateModeless(UINT templateId, HWND parent, HINSTANCE module = nullptr);
  // Disables the owner (for a child owner, its top-level window) while the
  // dialog runs; returns what EndDialog was given
  // (-1 when the dialog could not be made, IDCANCEL on WM_QUIT, which is
  // passed on to the outer loop).
  INT_PTR DoModal(UINT templateId, HWND owner, HINSTANCE module = nullptr);
  void EndDialog(INT_PTR result);
  bool IsModal() const { return m_bModal; }

 protected:
  virtual BOOL OnInitDialog() { return TRUE; }
  // Return true when handled.
  virtual bool OnCommand(WORD id, WORD code, HWND control);
  virtual bool OnNotify(NMHDR* header, LRESULT* result);
  virtual void OnTimer(UINT_PTR id);
  virtual void OnSize(UINT type, int cx, int cy);
  virtual void OnDestroy() {}
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

 private:
  static INT_PTR CALLBACK DialogProc(HWND, UINT, WPARAM, LPARAM);

  bool m_bModal = false;
  bool m_bEndModal = false;
  INT_PTR m_nResult = 0;
};

// For WM_SETCURSOR of a control with a hover look: true when the cursor has
// just come over the window (not hovering yet); leave tracking is then armed,
// so WM_MOUSELEAVE ends the hover.
bool HoverBegins(HWND hWnd, bool hovering);

// True for a key-down of this virtual key (for PreTranslateMessage).
inline bool IsKeyDown(const MSG& msg, WPARAM key) { return msg.message == WM_KEYDOWN && msg.wParam == key; }

// One message through the pre-translate chain, IsDialogMessage of its
// top-level dialog, then TranslateMessage and DispatchMessage.
void ProcessMessage(MSG& msg);
// Pumps until WM_QUIT; returns its exit code.
int RunMessageLoop();
// Handles everything already queued without waiting; false after WM_QUIT
// (which is posted again for the outer loop).
bool PumpPending();

}  // namespace quorvex::ui
