/*
 * Binds C++ objects to HWNDs and routes every message through them. Both binding paths,
 * SetWindowSubclass (Attach, dialogs) and the own window class (Create with a null class name),
 * end in Dispatch. Dispatch first offers a parent's notification to the child's object through
 * Reflect, then calls the virtual WindowProc, and unbinds after WM_NCDESTROY. Dialog adds modeless
 * panes and modal dialogs with a loop of its own. ProcessMessage, shared by every loop, asks
 * PreTranslateMessage up the parent chain before IsDialogMessageW.
 */
#include "app/ui/window.h"

#include <commctrl.h>

namespace quorvex::ui {
namespace {

constexpr wchar_t kOwnClassName[] = L"QuorvexWindow";
constexpr UINT_PTR kSubclassId = 1;

HINSTANCE ProgramModule() { return GetModuleHandleW(nullptr); }

bool RegisterOwnClass(WNDPROC proc) {
  // The lambda runs once per process; ERROR_CLASS_ALREADY_EXISTS counts as success, so a class
  // registered earlier in the process is reused.
  static const bool registered = [proc] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = proc;
    wc.hInstance = ProgramModule();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kOwnClassName;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

// The system dialog class and the copies made of it under another name (the
// main window's): a copy keeps the dialog's extra window bytes.
bool IsDialogClass(HWND hWnd) {
  // Sixteen characters hold "#32770" and its terminator; a longer name is truncated and cannot
  // match.
  wchar_t name[16];
  if (GetClassNameW(hWnd, name, 16) > 0 && lstrcmpW(name, L"#32770") == 0) return true;
  // A copied class is recognised by room for the dialog's extra bytes plus a dialog procedure
  // stored in them.
  return GetClassLongPtrW(hWnd, GCL_CBWNDEXTRA) >= DLGWINDOWEXTRA &&
         GetWindowLongPtrW(hWnd, DWLP_DLGPROC) != 0;
}

// The child that a reflectable message is about, null when none.
HWND ReflectionTarget(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COMMAND:
      return reinterpret_cast<HWND>(lParam);  // null for menus and accelerators
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      return header != nullptr ? header->hwndFrom : nullptr;
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      // Owner-drawn menu items have no item window, so only control drawing is reflected.
      return item != nullptr && item->CtlType != ODT_MENU ? item->hwndItem : nullptr;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
      return reinterpret_cast<HWND>(lParam);
    default:
      (void)wParam;
      return nullptr;
  }
}

// The window a modal dialog keeps input from: as with the system's own modal
// dialogs, a child given as owner (a pane, a list entry) stands for its
// top-level window, so the rest of that window cannot be clicked meanwhile.
HWND TopLevelOwner(HWND owner) {
  // Climbs only while the window has WS_CHILD without WS_POPUP; a popup or overlapped window, a
  // missing parent or the desktop ends the walk.
  while (owner != nullptr && (GetWindowLongPtrW(owner, GWL_STYLE) & (WS_CHILD | WS_POPUP)) == WS_CHILD) {
    HWND parent = ::GetParent(owner);
    if (parent == nullptr || parent == GetDesktopWindow()) break;
    owner = parent;
  }
  return owner;
}

}  // namespace

Window::~Window() { Detach(); }

Window* Window::FromHandle(HWND hWnd) {
  return hWnd != nullptr ? static_cast<Window*>(GetPropW(hWnd, kObjectProp)) : nullptr;
}

bool Window::Bind(HWND hWnd, Binding how) {
  // Refuses a window that already has an object and an object that already has a window, so the
  // binding stays one to one.
  if (hWnd == nullptr || m_hWnd != nullptr || FromHandle(hWnd) != nullptr) return false;
  if (!SetPropW(hWnd, kObjectProp, this)) return false;
  // If subclassing fails, the property set just before is taken off again, so nothing is left half
  // bound.
  if (how == Binding::Subclass &&
      !SetWindowSubclass(hWnd, &Window::SubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this))) {
    RemovePropW(hWnd, kObjectProp);
    return false;
  }
  m_hWnd = hWnd;
  m_binding = how;
  return true;
}

bool Window::Attach(HWND hWnd) {
  if (!Bind(hWnd, Binding::Subclass)) return false;
  // PreSubclassWindow runs only on this path, not for own-class windows or dialogs bound in
  // DialogProc.
  PreSubclassWindow();
  return true;
}

bool Window::SubclassDlgItem(int id, HWND parent) { return Attach(::GetDlgItem(parent, id)); }

void Window::Detach() {
  if (m_hWnd == nullptr) return;
  if (m_binding == Binding::Subclass) RemoveWindowSubclass(m_hWnd, &Window::SubclassProc, kSubclassId);
  // A window of our own class finds no object any more and only gets the defaults.
  RemovePropW(m_hWnd, kObjectProp);
  m_hWnd = nullptr;
  m_binding = Binding::None;
}

bool Window::Create(const wchar_t* className, const wchar_t* text, DWORD style, DWORD exStyle, const RECT& rect,
                    HWND parent, UINT id) {
  if (m_hWnd != nullptr) return false;
  // For a child, the control id travels in the menu parameter of CreateWindowExW; a popup gets no
  // menu.
  const auto menu = (style & WS_CHILD) != 0 ? reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)) : nullptr;
  // Success also needs m_hWnd still set afterwards, because a window destroyed during creation has
  // already unbound the object again at WM_NCDESTROY.
  if (className == nullptr) {
    if (!RegisterOwnClass(&Window::OwnClassProc)) return false;
    // WM_NCCREATE binds the object, so WM_CREATE already reaches WindowProc.
    return CreateWindowExW(exStyle, kOwnClassName, text, style, rect.left, rect.top, rect.right - rect.left,
                           rect.bottom - rect.top, parent, menu, ProgramModule(), this) != nullptr &&
           m_hWnd != nullptr;
  }
  HWND hWnd = CreateWindowExW(exStyle, className, text, style, rect.left, rect.top, rect.right - rect.left,
                              rect.bottom - rect.top, parent, menu, ProgramModule(), nullptr);
  if (hWnd == nullptr) return false;
  // A system-class window that cannot be bound is destroyed, so the call leaves no unbound window
  // behind.
  if (!Attach(hWnd)) {
    ::DestroyWindow(hWnd);
    return false;
  }
  return true;
}

void Window::DestroyWindow() {
  // Destruction reaches WM_NCDESTROY, where Dispatch unbinds the object.
  if (m_hWnd != nullptr) ::DestroyWindow(m_hWnd);
}

bool Window::PreTranslateMessage(MSG&) { return false; }

void Window::InvalidateInParent() const {
  HWND parent = GetParent();
  // A window without a parent has nothing underneath to repaint, so it invalidates itself.
  if (parent == nullptr) {
    Invalidate();
    return;
  }
  const RECT r = RectInParent();
  ::InvalidateRect(parent, &r, TRUE);
}

RECT Window::ClientRect() const {
  RECT r{};
  ::GetClientRect(m_hWnd, &r);
  return r;
}

RECT Window::RectInParent() const {
  RECT r{};
  ::GetWindowRect(m_hWnd, &r);
  ::MapWindowPoints(HWND_DESKTOP, GetParent(), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

HFONT Window::ParentFont() const {
  HWND parent = GetParent();
  return parent != nullptr ? reinterpret_cast<HFONT>(::SendMessageW(parent, WM_GETFONT, 0, 0)) : nullptr;
}

LRESULT Window::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) { return Default(msg, wParam, lParam); }

LRESULT Window::Default(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (m_binding == Binding::Subclass) return DefSubclassProc(m_hWnd, msg, wParam, lParam);
  return DefWindowProcW(m_hWnd, msg, wParam, lParam);
}

bool Window::OnReflectedMessage(UINT, WPARAM, LPARAM, LRESULT*) { return false; }

bool Window::Reflect(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  HWND child = ReflectionTarget(msg, wParam, lParam);
  // Only another window's bound object gets the message; one naming this window itself, or an
  // unbound child, goes on to WindowProc.
  if (child == nullptr || child == m_hWnd) return false;
  Window* target = FromHandle(child);
  return target != nullptr && target->OnReflectedMessage(msg, wParam, lParam, result);
}

LRESULT Window::Dispatch(UINT msg, WPARAM wParam, LPARAM lParam) {
  // The handle is saved first because WindowProc may unbind or rebind the object; Detach runs only
  // if it still holds this same window at WM_NCDESTROY.
  HWND hWnd = m_hWnd;
  LRESULT result = 0;
  if (Reflect(msg, wParam, lParam, &result)) return result;
  result = WindowProc(msg, wParam, lParam);
  if (msg == WM_NCDESTROY && m_hWnd == hWnd) {
    Detach();
    // Nothing after this call touches the object, so an override may delete it.
    OnFinalMessage();
  }
  return result;
}

LRESULT CALLBACK Window::SubclassProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                      DWORD_PTR refData) {
  auto* self = reinterpret_cast<Window*>(refData);
  // A callback whose object no longer holds this window passes the message on unchanged.
  if (self == nullptr || self->m_hWnd != hWnd) return DefSubclassProc(hWnd, msg, wParam, lParam);
  return self->Dispatch(msg, wParam, lParam);
}

LRESULT CALLBACK Window::OwnClassProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    auto* self = static_cast<Window*>(create->lpCreateParams);
    if (self != nullptr) self->Bind(hWnd, Binding::OwnClass);
  }
  // Messages that arrive before WM_NCCREATE find no object and get DefWindowProcW.
  Window* self = FromHandle(hWnd);
  if (self == nullptr) return DefWindowProcW(hWnd, msg, wParam, lParam);
  return self->Dispatch(msg, wParam, lParam);
}

// ---- Dialog ----

Dialog::~Dialog() {
  if (m_hWnd != nullptr) {
    HWND hWnd = m_hWnd;
    // Unbind first: this object's overrides are gone by now.
    Detach();
    ::DestroyWindow(hWnd);
  }
}

INT_PTR CALLBACK Dialog::DialogProc(HWND hWnd, UINT msg, WPARAM, LPARAM lParam) {
  if (msg != WM_INITDIALOG) return FALSE;
  // From here on the subclass sees every message first; this procedure only
  // gives the dialog manager its defaults.
  auto* self = reinterpret_cast<Dialog*>(lParam);
  // When binding fails the dialog runs without an object; TRUE lets the system set the default
  // focus.
  if (self == nullptr || !self->Bind(hWnd, Binding::Subclass)) return TRUE;
  return self->OnInitDialog();
}

bool Dialog::CreateModeless(UINT templateId, HWND parent, HINSTANCE module) {
  if (m_hWnd != nullptr) return false;
  m_bModal = false;
  HWND hWnd = CreateDialogParamW(module != nullptr ? module : ProgramModule(), MAKEINTRESOURCEW(templateId), parent,
                                 &Dialog::DialogProc, reinterpret_cast<LPARAM>(this));
  // Fails when WM_INITDIALOG could not bind the dialog to this object.
  return hWnd != nullptr && m_hWnd == hWnd;
}

INT_PTR Dialog::DoModal(UINT templateId, HWND owner, HINSTANCE module) {
  if (m_hWnd != nullptr) return -1;
  m_bModal = true;
  m_bEndModal = false;
  m_nResult = IDCANCEL;
  owner = TopLevelOwner(owner);
  // Only an owner that was enabled is disabled and later re-enabled, so an owner that was already
  // disabled stays disabled.
  const bool disableOwner = owner != nullptr && IsWindowEnabled(owner);
  HWND hWnd = CreateDialogParamW(module != nullptr ? module : ProgramModule(), MAKEINTRESOURCEW(templateId), owner,
                                 &Dialog::DialogProc, reinterpret_cast<LPARAM>(this));
  if (hWnd == nullptr) {
    m_bModal = false;
    return -1;
  }
  // EndDialog inside OnInitDialog ends it before it is ever shown.
  if (!m_bEndModal) {
    if (disableOwner) EnableWindow(owner, FALSE);
    ShowWindow(hWnd, SW_SHOW);
    MSG msg;
    // The loop also ends when the window is destroyed another way, since WM_NCDESTROY clears
    // m_hWnd.
    while (!m_bEndModal && m_hWnd == hWnd) {
      const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
      if (got == -1) break;
      if (got == 0) {
        // GetMessageW has already removed WM_QUIT, so it is posted again for the outer loop;
        // m_nResult stays IDCANCEL.
        PostQuitMessage(static_cast<int>(msg.wParam));
        break;
      }
      ProcessMessage(msg);
    }
    // The owner is enabled before the dialog goes, so that it gets the
    // activation back rather than some other program.
    if (disableOwner) EnableWindow(owner, TRUE);
  }
  // Only a dialog still bound here is destroyed; one already gone inside the loop is skipped.
  if (m_hWnd == hWnd) {
    ShowWindow(hWnd, SW_HIDE);
    ::DestroyWindow(hWnd);
  }
  m_bModal = false;
  return m_nResult;
}

void Dialog::EndDialog(INT_PTR result) {
  if (m_bModal) {
    m_nResult = result;
    m_bEndModal = true;
    PostMessageW(m_hWnd, WM_NULL, 0, 0);  // wakes the modal loop
  } else if (m_hWnd != nullptr) {
    // A modeless pane is only hidden, so it keeps its window and its object.
    ShowWindow(m_hWnd, SW_HIDE);
  }
}

bool Dialog::OnCommand(WORD id, WORD code, HWND control) {
  (void)control;
  // Enter and Escape arrive from IsDialogMessageW as BN_CLICKED for IDOK and IDCANCEL, so they
  // take this path as well.
  if (code != BN_CLICKED) return false;
  if (id == IDOK) {
    OnOK();
    return true;
  }
  if (id == IDCANCEL) {
    OnCancel();
    return true;
  }
  return false;
}

bool Dialog::OnNotify(NMHDR*, LRESULT*) { return false; }
void Dialog::OnTimer(UINT_PTR) {}
void Dialog::OnSize(UINT, int, int) {}

LRESULT Dialog::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_COMMAND:
      // A handled command returns 0; the rest fall through to Default.
      if (OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam))) return 0;
      break;
    case WM_NOTIFY: {
      LRESULT result = 0;
      if (OnNotify(reinterpret_cast<NMHDR*>(lParam), &result)) return result;
      break;
    }
    case WM_TIMER:
      OnTimer(static_cast<UINT_PTR>(wParam));
      // Timers end here without reaching Default.
      return 0;
    case WM_SIZE:
      // WM_SIZE and WM_DESTROY still reach Default after the hook.
      OnSize(static_cast<UINT>(wParam), LOWORD(lParam), HIWORD(lParam));
      break;
    case WM_DESTROY:
      OnDestroy();
      break;
    default:
      break;
  }
  return Default(msg, wParam, lParam);
}

// ---- the pump ----

namespace {

bool PreTranslateChain(MSG& msg) {
  // Asks the target first, then each parent, and stops after the first window without WS_CHILD.
  // For example, a button in a pane in a dialog asks button, pane, then dialog.
  for (HWND h = msg.hwnd; h != nullptr;) {
    Window* w = Window::FromHandle(h);
    if (w != nullptr && w->PreTranslateMessage(msg)) return true;
    if ((GetWindowLongPtrW(h, GWL_STYLE) & WS_CHILD) == 0) break;
    h = GetParent(h);
  }
  return false;
}

}  // namespace

void ProcessMessage(MSG& msg) {
  if (PreTranslateChain(msg)) return;
  // GA_ROOT gives the top-level window, so a key pressed in a child pane reaches IsDialogMessageW
  // of the outer dialog.
  HWND root = msg.hwnd != nullptr ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
  if (root != nullptr && IsDialogClass(root) && IsDialogMessageW(root, &msg)) return;
  TranslateMessage(&msg);
  DispatchMessageW(&msg);
}

bool HoverBegins(HWND hWnd, bool hovering) {
  // Hover has already begun, so there is nothing to start.
  if (hovering) return false;
  POINT pt;
  RECT r;
  if (!GetCursorPos(&pt) || !GetWindowRect(hWnd, &r) || !PtInRect(&r, pt)) return false;
  // TME_LEAVE arms a single WM_MOUSELEAVE; tracking ends once it is sent, so the next hover arms
  // it again.
  TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hWnd, 0};
  TrackMouseEvent(&track);
  return true;
}

int RunMessageLoop() {
  MSG msg;
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) return static_cast<int>(msg.wParam);
    // GetMessageW returns -1 on an error, which ends the loop with -1.
    if (got == -1) return -1;
    ProcessMessage(msg);
  }
}

bool PumpPending() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // WM_QUIT is posted again so the loop that called this one also ends.
      PostQuitMessage(static_cast<int>(msg.wParam));
      return false;
    }
    ProcessMessage(msg);
  }
  return true;
}

}  // namespace quorvex::ui
