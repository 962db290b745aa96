// Decisions and sizes of the main window that need no window system: how the
// program was started, which Windows family it runs on, the scale and the
// fonts per DPI, the rectangles of the main window's own controls, and the
// address check of the connect pane.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvex::app {

// ---- Command line ----
enum class StartMode { kNormal, kByService, kByLauncher };

// The one argument's number as the C library's wtol reads it: leading blanks,
// an optional sign, the leading digits; anything else gives 0. Out of range
// saturates at the 32-bit limits.
long WtolValue(const std::u16string& text);
// args holds the program followed by its arguments. Only exactly one argument
// counts: 110 and 150 mean the watcher service, 120 the launcher.
StartMode ClassifyCommandLine(const std::vector<std::u16string>& args);

// ---- Windows version ----
// 0 Windows 8 and 8.1 (6.2, 6.3), 1 Windows 10 and later (major 10), 2 any
// other or unknown (hasInfo false).
int WindowsVersionClass(bool hasInfo, int major, int minor);

// ---- DPI ----
// DPI x 100 / 96, rounded like MulDiv.
int DpiPercent(int dpi);

struct DpiScale {
  int percent = 100;   // below 125 counts as 100
  int extraWidth = 0;  // 20 below 125 %
  float scale = 1.0f;  // percent / 100
};
DpiScale ScaleFromPercent(int rawPercent);

struct DpiClass {
  int k = 0;          // image class 0..4
  int fontIndex = 0;  // 0, 2, 4 or 6, read by the panes
};
DpiClass ClassFromPercent(int percent);

struct FontHeights {
  int h1 = 30, h2 = 0, h3 = 0, h4 = 0;
};
// Scale capped at 3, so 300 % and 400 % share their fonts.
FontHeights FontHeightsForScale(float scale);

// Image ids of the title-bar buttons and the logo for a DPI class.
struct DpiImages {
  unsigned minimize, minimizeHover, exit, exitHover, logo;
};
DpiImages ImagesForClass(int k);

struct Size {
  int cx = 0, cy = 0;
};
// The main window: 320 x s (+ extra) wide, 572 x s open or 244 x s closed.
Size MainWindowSize(float scale, int extraWidth, bool panelExpanded);
// Minimum tracking size.
Size MinimumTrackSize(float scale);

struct Rect {
  int x = 0, y = 0, cx = 0, cy = 0;
  bool operator==(const Rect& o) const { return x == o.x && y == o.y && cx == o.cx && cy == o.cy; }
};

struct MainControlLayout {
  Rect exitButton, minimizeButton, logo, hostName, address, notice, panelTitle, panel, toolbar, status;
};
struct LayoutInput {
  float scale = 1.0f;
  int extraWidth = 0;
  int cx = 0, cy = 0;                // client size
  int buttonCx = 0, buttonCy = 0;    // the exit button's image size (both buttons alike)
  int h1 = 18;
  bool panelExpanded = true;
};
MainControlLayout LayoutMainControls(const LayoutInput& in);
// A notice's band over the panel: one line as laid out, or, for a text wider
// than the band's text box, two lines between the logo and the panel's title,
// covering neither; the label then draws a smaller step of its font there, so
// that the sentence shows whole rather than cut with "…". With the panel
// closed there is no room below the logo: the band grows upward instead.
Rect NoticeBandFor(const MainControlLayout& l, bool panelExpanded, int textWidth, int boxWidth);
// Window anchored at the work corner: (right - width - 20, bottom - height - 60).
Rect AnchorBottomRight(int desktopRight, int desktopBottom, Size size);

// ---- Addresses ----
// 0 for four decimal octets 0..255 written without leading zeros, signs,
// blanks or anything else; -1 otherwise (also for null).
int IsValidIpv4String(const char* text);

// ---- Labels ----
// A line of the host-name and address labels: " caption: value", or
// " caption: N/A" without a value.
std::u16string DetailLine(const std::u16string& caption, const std::u16string& value);

}  // namespace quorvex::app
