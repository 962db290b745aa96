// The device list's row and scroll model and its entries' line table: which
// entry sits in which row, where each row goes, what the scroll bar shows and
// how scroll requests move it. Pure; the list pane applies the results.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <vector>

namespace quorvex {

inline constexpr int kListPageSize = 8;

// Row order: every connected key ascending, then the unconnected keys in the
// display order (front first) that the map holds.
std::vector<int> ListRowOrder(const std::map<int, bool>& connectedByKey, const std::list<int>& displayOrder);

// Moves the key to the front of the display order (every old occurrence goes).
void ListMoveToFront(std::list<int>& displayOrder, int key);
// A search round's entries, each moved to the front as it was added, show in
// the round's own (name) order again: the keys go to the front in that order,
// ahead of the entries the round did not list.
void ListShowInOrder(std::list<int>& displayOrder, const std::vector<int>& keys);
// The keys a delete-all removes: the unconnected ones, or all of them.
std::vector<int> ListKeysToRemove(const std::map<int, bool>& connectedByKey, bool alsoConnected);

struct ListScrollState {
  bool barShown = false;
  int barWidth = 0;   // unscaled: 15 with the bar, else 0
  int rangeMax = 0;   // scroll range 0..rangeMax
  int position = 0;
};
// The bar for `count` entries with the current position (reset without bar).
ListScrollState ListScrollFor(int count, int position);

// The scroll bar's request codes (the values of SB_*).
enum ListScrollCode : int {
  kScrollLineUp = 0,
  kScrollLineDown = 1,
  kScrollPageUp = 2,
  kScrollPageDown = 3,
  kScrollThumbPosition = 4,
  kScrollThumbTrack = 5,
  kScrollTop = 6,
  kScrollBottom = 7,
};
// The position after a scroll request; thumbPos is the reported position.
int ListScrollApply(int position, int code, int thumbPos, int count);
// The wheel: line down for delta <= 0, line up above; nothing with <= 8 entries.
int ListWheelApply(int position, int delta, int count);

struct ListRect {
  int x = 0, y = 0, cx = 0, cy = 0;
  bool operator==(const ListRect& o) const { return x == o.x && y == o.y && cx == o.cx && cy == o.cy; }
};
// Row i of a list client cx wide; s the main dialog's scale, s0 the list's copy.
ListRect ListRowRect(int row, int cx, float s, float s0, int scrollPos, int barWidth);
// The scroll bar of a client cx × cy.
ListRect ListScrollBarRect(int cx, int cy, float s, float s0);

// An entry's two lines for its record: whether room name and address are empty.
enum class LineShow { kUnchanged, kShown, kHidden };
struct EntryLines {
  LineShow nameLine = LineShow::kUnchanged;
  LineShow addressLine = LineShow::kUnchanged;
  bool showHostName = false;
  bool showingAddress = false;
};
EntryLines EntryLinesFor(bool roomNameEmpty, bool addressEmpty);

// The entry's label placement: client cx × cy, s0 the list's scale, lineH
// the h2 height; showing the address line or not, with a name line or not.
// The labels end at `rightLimit` at the latest (the lock icon's left edge).
struct EntryLabelRects {
  ListRect name, address;
};
EntryLabelRects EntryLabelLayout(int cx, int cy, float s0, int lineH, bool showingAddress, bool showHostName,
                                 int rightLimit = 1 << 30);

// The labels' left margin in an entry of the list's scale s0.
int EntrySideMargin(float s0);
// The entry's connect button in an entry cx × cy (the row, which already
// leaves the scroll bar out): 70·max(s0, 1.25) wide, as high as the entry,
// ending the labels' left margin short of the entry's right edge, so that its
// rounded end shows whole at the window's edge and beside the scroll bar.
ListRect EntryButtonRect(int cx, int cy, float s0);

// ---- the link status on the entries ----

// What an entry's connect button shows for a link status. Below 4 the
// connection ended, or never reached a link: "Connect" again, and the entry
// counts as connected no more. 4 "Connecting …", 5 "Disconnect"; 6 (sharing)
// keeps what 5 showed.
enum class EntryButton { kUnchanged, kConnect, kConnecting, kDisconnect };
EntryButton EntryButtonFor(int status);

// Which entry a link status reaches. A disconnect empties the device
// manager's target key before the status of the ending link arrives: that
// status still goes to the entry that was connected.
class EntryStatusRoute {
 public:
  // A new connect target handed to the device manager; 0 disconnects.
  void OnConnect(std::uint32_t key);
  // The key of the entry that shows this status, 0 for none.
  std::uint32_t OnStatus(int status);

 private:
  std::uint32_t m_target = 0;  // the device manager's target key
  std::uint32_t m_left = 0;    // the entry left, until the end of its link reaches it
};

}  // namespace quorvex
