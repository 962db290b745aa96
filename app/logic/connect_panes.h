// Decisions and sizes of the typed-address connect pane and the share status
// pane that need no window system: the share button's caption and face by the
// link status, the check of a typed address, and both panes' layouts.
#pragma once

#include <string>

#include "app/logic/main_window_logic.h"

namespace quorvex::app {

// ---- Share status button ----
struct ShareStatusIds {
  unsigned unconnected = 0, connecting = 0, ready = 0, raiseHand = 0, sharing = 0;
  unsigned imageIdle = 0, imageReady = 0, imageReadyAlt = 0, imageSharing = 0;
};
struct ShareStatusFace {
  unsigned textId = 0;
  unsigned imageId = 0;
  bool postSettingsRefresh = false;  // status 0 only
  bool hideNotice = false;           // statuses 5 and 6
};
// Status -1..6 as the link reports it; anything else shows like no link.
// dongleKind 1 gives the other ready face.
ShareStatusFace ShareStatusFaceFor(int status, bool dongleMode, bool raiseHand, int dongleKind,
                                   const ShareStatusIds& ids);

// ---- Typed address ----
enum class TypedAddress { kEmpty, kValid, kInvalid };
// The edit's text: blanks around it are dropped; what remains must be four
// dotted decimal octets (IsValidIpv4String). *address gets the ASCII form
// when valid, else is emptied.
TypedAddress CheckTypedAddress(const std::u16string& text, std::string* address);

// ---- Connect pane layout ----
struct ConnectPaneInput {
  int cx = 0, cy = 0;
  float listScale = 1.0f;  // the list's copy of the main scale
  int lineHeight = 0;      // the main dialog's h2 height
  Size connect, search, clear;  // image sizes
};
struct ConnectPaneLayout {
  Rect search, connect, clear, edit, unused;
  // The rounded frame behind edit, clear and connect buttons.
  Rect frame;
  // The separator between clear and connect: x, top, bottom and pen width.
  int sepX = 0, sepTop = 0, sepBottom = 0, sepWidth = 0;
};
ConnectPaneLayout LayoutConnectPane(const ConnectPaneInput& in);

// ---- Share status layout ----
struct ShareStatusLayout {
  Rect button, notice;
};
ShareStatusLayout LayoutShareStatus(int cx, int cy, float scale);

}  // namespace quorvex::app
