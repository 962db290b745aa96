#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "app/logic/device_list_model.h"
#include "app/logic/password_check.h"
#include "app/logic/search_logic.h"

namespace quorvex {
namespace {

TEST(DeviceListRows, ConnectedFirstInKeyOrderThenDisplayOrder) {
  // Negative keys sort first (signed keys); the order list decides the rest.
  const std::map<int, bool> connected = {{-5, false}, {3, true}, {7, false}, {9, false}, {-2, true}};
  const std::list<int> order = {9, 3, 42, -5, 7};  // 42 has no entry; 3 is connected
  EXPECT_EQ(ListRowOrder(connected, order), (std::vector<int>{-2, 3, 9, -5, 7}));
}

TEST(DeviceListRows, DeleteAllKeepsTheConnectedEntryInRowZero) {
  std::map<int, bool> connected = {{1, false}, {2, false}, {5, true}, {8, false}};
  std::list<int> order = {8, 1, 2, 5};
  for (int key : ListKeysToRemove(connected, false)) {
    connected.erase(key);
    order.remove(key);
  }
  EXPECT_EQ(ListRowOrder(connected, order), std::vector<int>{5});
  EXPECT_FALSE(ListScrollFor(static_cast<int>(connected.size()), 3).barShown);
  EXPECT_EQ(ListRowRect(0, 400, 1.0f, 1.0f, 0, 0), (ListRect{0, 32, 400, 32}));
  // The destruction removes every entry, the connected one too.
  EXPECT_EQ(ListKeysToRemove({{1, false}, {5, true}}, true), (std::vector<int>{1, 5}));
}

TEST(DeviceListRows, MoveToFrontLeavesOneOccurrence) {
  std::list<int> order = {4, 2, 4, 6};
  ListMoveToFront(order, 6);
  ListMoveToFront(order, 4);
  EXPECT_EQ(order, (std::list<int>{4, 6, 2}));
}

// A search round as the main dialog runs it through the list: the records
// sorted and filtered, each new entry added (to the front, as every add
// does), the round put back into name order, an entry found again moved to
// the front; then the rows top down.
std::vector<std::string> RowsAfterRound(const std::vector<std::string>& found, const std::string& connectedName) {
  std::vector<DeviceInfo> records;
  std::map<int, std::string> names;
  std::map<int, bool> connected;
  std::list<int> order;
  for (std::size_t i = 0; i < found.size(); ++i) {
    DeviceInfo d{};
    std::snprintf(d.szRoomName, sizeof d.szRoomName, "%s", found[i].c_str());
    std::snprintf(d.szIpAddress, sizeof d.szIpAddress, "10.0.0.%d", static_cast<int>(i % 200) + 1);
    const int key = static_cast<int>(AddressKeyOf(d.szIpAddress));
    names[key] = found[i];
    records.push_back(d);
    if (!connectedName.empty() && found[i] == connectedName) {  // kept through the round's delete-all
      connected[key] = true;
      order.push_back(key);
    }
  }
  SortByRoomName(records);
  const SearchListPlan plan = BuildSearchList(records, "", AutoConnectRecord{}, false);
  std::vector<int> keys;
  int again = 0;
  for (const DeviceListEntry& e : plan.entries) {
    const int key = static_cast<int>(e.addressKey);
    keys.push_back(key);
    if (connected.count(key) != 0) {
      again = key;
      continue;
    }
    connected[key] = false;
    ListMoveToFront(order, key);
  }
  ListShowInOrder(order, keys);
  if (again != 0) ListMoveToFront(order, again);
  std::vector<std::string> rows;
  for (int key : ListRowOrder(connected, order)) rows.push_back(names[key]);
  return rows;
}

TEST(DeviceListRows, SearchRoundShowsInNameOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> found;
    std::string connected;
    std::vector<std::string> rows;
  } const cases[] = {
      {"numbers by value", {"Raum 10", "Raum 9"}, "", {"Raum 9", "Raum 10"}},
      {"letters without case", {"Zeta", "alpha", "Mu"}, "", {"alpha", "Mu", "Zeta"}},
      {"the connected entry first", {"Beta", "Gamma", "Alpha"}, "Gamma", {"Gamma", "Alpha", "Beta"}},
      {"unnamed units left out", {"B", "", "A"}, "", {"A", "B"}},
  };
  for (const Case& c : cases) EXPECT_EQ(RowsAfterRound(c.found, c.connected), c.rows) << c.name;
}

TEST(DeviceListRows, ShowInOrderPutsTheKeysFirst) {
  std::list<int> order = {7, 3, 5, 1};
  ListShowInOrder(order, {1, 5});
  EXPECT_EQ(order, (std::list<int>{1, 5, 7, 3}));
}

TEST(DeviceListScroll, BarAppearsPastOnePage) {
  struct Case {
    int count, position;
    bool shown;
    int range, pos, barWidth;
  };
  const Case cases[] = {
      {0, 0, false, 0, 0, 0},  {8, 3, false, 0, 0, 0},  // eight fit: position reset
      {9, 0, true, 1, 0, 15},  {9, 5, true, 1, 1, 15},  // a stale position is clamped
      {20, 12, true, 12, 12, 15},
  };
  for (const auto& c : cases) {
    const auto s = ListScrollFor(c.count, c.position);
    EXPECT_EQ(s.barShown, c.shown) << c.count;
    EXPECT_EQ(s.rangeMax, c.range) << c.count;
    EXPECT_EQ(s.position, c.pos) << c.count;
    EXPECT_EQ(s.barWidth, c.barWidth) << c.count;
  }
}

TEST(DeviceListScroll, RequestsMoveWithinTheRange) {
  struct Case {
    int count, from, code, thumb, want;
  };
  const Case cases[] = {
      {20, 0, kScrollPageDown, 0, 8},   {20, 8, kScrollPageDown, 0, 12}, {20, 12, kScrollPageDown, 0, 12},
      {20, 12, kScrollPageUp, 0, 4},    {20, 4, kScrollPageUp, 0, 0},    {20, 0, kScrollLineUp, 0, 0},
      {20, 11, kScrollLineDown, 0, 12}, {20, 12, kScrollLineDown, 0, 12}, {20, 5, kScrollTop, 0, 0},
      {20, 5, kScrollBottom, 0, 12},    {20, 5, kScrollThumbPosition, 9, 9}, {20, 5, kScrollThumbTrack, 9, 5},
      {9, 0, kScrollPageDown, 0, 1},    {9, 1, kScrollLineDown, 0, 1},   {9, 1, kScrollLineUp, 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ListScrollApply(c.from, c.code, c.thumb, c.count), c.want)
        << "count " << c.count << " from " << c.from << " code " << c.code;
}

TEST(DeviceListScroll, WheelOnlyWithMoreThanOnePage) {
  EXPECT_EQ(ListWheelApply(0, -120, 9), 1);
  EXPECT_EQ(ListWheelApply(1, -120, 9), 1);
  EXPECT_EQ(ListWheelApply(1, 120, 9), 0);
  EXPECT_EQ(ListWheelApply(0, 0, 9), 1);  // a zero delta counts as down
  EXPECT_EQ(ListWheelApply(0, -120, 8), 0);
}

TEST(DeviceListScroll, RowsFollowThePositionAndTheBar) {
  // Nine entries at 150 %: the bar shortens the rows by 15·S; scrolled by one,
  // row 0 moves above the top.
  EXPECT_EQ(ListRowRect(0, 600, 1.5f, 1.5f, 1, 15), (ListRect{0, 0, 577, 48}));
  EXPECT_EQ(ListRowRect(8, 600, 1.5f, 1.5f, 1, 15), (ListRect{0, 384, 577, 48}));
  // The main dialog's scale already changed, the list's copy not yet.
  EXPECT_EQ(ListRowRect(1, 600, 2.0f, 1.0f, 0, 0), (ListRect{0, 96, 600, 64}));
  EXPECT_EQ(ListScrollBarRect(600, 400, 1.5f, 1.5f), (ListRect{577, 48, 22, 352}));
}

TEST(DeviceListEntryLines, TableByRoomNameAndAddress) {
  struct Case {
    bool nameEmpty, addressEmpty;
    LineShow name, address;
    bool hostName, showingAddress;
  };
  const Case cases[] = {
      {false, false, LineShow::kUnchanged, LineShow::kUnchanged, true, false},
      {true, false, LineShow::kHidden, LineShow::kShown, false, true},
      {false, true, LineShow::kShown, LineShow::kHidden, true, false},
      {true, true, LineShow::kShown, LineShow::kHidden, false, false},
  };
  for (const auto& c : cases) {
    const auto l = EntryLinesFor(c.nameEmpty, c.addressEmpty);
    EXPECT_EQ(l.nameLine, c.name) << c.nameEmpty << c.addressEmpty;
    EXPECT_EQ(l.addressLine, c.address) << c.nameEmpty << c.addressEmpty;
    EXPECT_EQ(l.showHostName, c.hostName) << c.nameEmpty << c.addressEmpty;
    EXPECT_EQ(l.showingAddress, c.showingAddress) << c.nameEmpty << c.addressEmpty;
  }
}

TEST(DeviceListEntryLines, AddressOnlyEntryIsCentred) {
  // 32 high, h2 line 15: a lone address line sits in the middle.
  const auto alone = EntryLabelLayout(400, 32, 1.0f, 15, true, false);
  EXPECT_EQ(alone.address.y, (32 - 15 - 2) / 2);
  // Name and address: two lines with the gap between them.
  const auto both = EntryLabelLayout(400, 32, 1.0f, 15, true, true);
  EXPECT_EQ(both.name.y, 0);
  EXPECT_EQ(both.address.y, both.name.y + 15 + 2);
  const auto nameOnly = EntryLabelLayout(400, 32, 1.0f, 15, false, true);
  EXPECT_EQ(nameOnly.name.y, (32 - 15) / 2);
  EXPECT_EQ(nameOnly.name.cx, 400 - 70 - 60);
}

// The connect button of a row as the list lays it out, with and without the
// scroll bar, at the window's width at 100, 150 and 200 %: it ends inside its
// entry, the labels' left margin short of the entry's right edge, so it
// stops before the scroll bar as well.
TEST(DeviceListEntryButton, EndsInsideItsEntryWithTheLeftMargin) {
  struct Case {
    int listWidth;
    float s;
    int barWidth;
    ListRect want;
  } const cases[] = {
      {340, 1.0f, 0, {240, 0, 87, 32}},   {340, 1.0f, 15, {225, 0, 87, 32}},
      {510, 1.5f, 0, {385, 0, 105, 48}},  {510, 1.5f, 15, {362, 0, 105, 48}},
      {680, 2.0f, 0, {513, 0, 140, 64}},  {680, 2.0f, 15, {483, 0, 140, 64}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.listWidth << " at " << c.s << " bar " << c.barWidth);
    const ListRect row = ListRowRect(0, c.listWidth, c.s, c.s, 0, c.barWidth);
    const ListRect button = EntryButtonRect(row.cx, row.cy, c.s);
    EXPECT_EQ(button, c.want);
    const int margin = EntrySideMargin(c.s);
    EXPECT_EQ(row.cx - (button.x + button.cx), margin);
    EXPECT_EQ(EntryLabelLayout(row.cx, row.cy, c.s, 15, false, true).name.x, margin);
    if (c.barWidth > 0) {
      EXPECT_LE(button.x + button.cx, ListScrollBarRect(c.listWidth, 400, c.s, c.s).x - margin);
    }
  }
}

TEST(DeviceListEntryLines, LabelsEndWhereTheyAreToldTo) {
  // Before the lock icon: a name never runs under it.
  EXPECT_EQ(EntryLabelLayout(400, 32, 1.0f, 15, false, true, 200).name.cx, 200 - 13);
  // A limit past the labels' own end changes nothing; one left of them leaves none.
  EXPECT_EQ(EntryLabelLayout(400, 32, 1.0f, 15, false, true, 1000).name.cx, 400 - 70 - 60);
  EXPECT_EQ(EntryLabelLayout(400, 32, 1.0f, 15, false, true, 5).name.cx, 0);
}

// The link statuses on the entries: the entry connected gets every status,
// and still gets the one that ends its link after a disconnect emptied the
// target (the user's, the unit's request and a link that never came up take
// that same way), so its button offers to connect again.
TEST(DeviceListEntryStatus, EntryThatWasConnectedSeesItsLinkEnd) {
  constexpr std::uint32_t A = 0x0900007f, B = 0x0a00007f;
  using E = EntryButton;
  struct Step {
    bool connect;         // a connect target handed over (value: key), else a status (value)
    std::uint32_t value;  // key or status
    std::uint32_t entry;  // the entry the status reaches (0 none)
    EntryButton button;   // what that entry's button then shows
  };
  auto C = [](std::uint32_t key) { return Step{true, key, 0, E::kUnchanged}; };
  auto S = [](int status, std::uint32_t entry, EntryButton button) {
    return Step{false, static_cast<std::uint32_t>(status), entry, button};
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } const cases[] = {
      {"disconnected after the link came up",
       {C(A), S(4, A, E::kConnecting), S(5, A, E::kDisconnect), C(0), S(0, A, E::kConnect)}},
      {"disconnected while sharing",
       {C(A), S(5, A, E::kDisconnect), S(6, A, E::kUnchanged), C(0), S(0, A, E::kConnect)}},
      {"given up while still connecting",
       {C(A), S(4, A, E::kConnecting), C(0), S(0, A, E::kConnect)}},
      {"a status still on its way when the disconnect came",
       {C(A), S(5, A, E::kDisconnect), C(0), S(5, A, E::kDisconnect), S(0, A, E::kConnect), S(0, 0, E::kConnect)}},
      {"another entry connected (the list tells the first itself)",
       {C(A), S(5, A, E::kDisconnect), C(B), S(4, B, E::kConnecting), S(5, B, E::kDisconnect)}},
      {"connected again after a disconnect",
       {C(A), S(5, A, E::kDisconnect), C(0), S(0, A, E::kConnect), C(A), S(4, A, E::kConnecting)}},
      {"a status before any connect", {S(0, 0, E::kConnect)}},
      {"a dongle's lost link", {C(A), S(5, A, E::kDisconnect), C(0), S(-1, A, E::kConnect)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EntryStatusRoute route;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      SCOPED_TRACE(i);
      if (step.connect) {
        route.OnConnect(step.value);
        continue;
      }
      const int status = static_cast<int>(step.value);
      EXPECT_EQ(route.OnStatus(status), step.entry);
      EXPECT_EQ(EntryButtonFor(status), step.button);
    }
  }
}

// A link whose answers the case sets; it records what was sent, checks that
// every call falls inside one check and advances its clock on waits.
class FakeLink : public IPasswordLink {
 public:
  bool tcpOpens = true;
  int tcpConnectMs = 10;
  int tcpVerdict = 0;
  int udpSent = 1;
  int udpAnswer = 0;
  int udpAnswerAfterMs = 100;

  std::vector<std::string> calls;
  std::uint32_t now = 1000;
  std::uint32_t udpSentAt = 0;
  int checksBegun = 0, checksEnded = 0;
  bool outsideCheck = false;

  void BeginCheck() override { ++checksBegun; inCheck = true; }
  void EndCheck() override { ++checksEnded; inCheck = false; }
  bool TcpConnect(const std::string&) override {
    Note("tcp");
    now += tcpConnectMs;
    return tcpOpens;
  }
  int TcpSend(const std::string& password, const std::string&, const std::string&, bool asRecord) override {
    Note(asRecord ? "tcp-record " + password : "tcp-send " + password);
    return tcpVerdict;
  }
  void TcpClose() override { Note("tcp-close"); }
  int UdpSend(const std::string&, const std::string& password, const std::string&, const std::string&) override {
    Note("udp " + password);
    udpSentAt = now;
    return udpSent;
  }
  int UdpResult() override { return now - udpSentAt >= static_cast<std::uint32_t>(udpAnswerAfterMs) ? udpAnswer : 0; }
  void UdpEnd() override { Note("udp-end"); }
  std::uint32_t TickMs() override { return now; }
  void SleepMs(int ms) override { now += static_cast<std::uint32_t>(ms); }

 private:
  void Note(const std::string& call) {
    if (!inCheck) outsideCheck = true;
    calls.push_back(call);
  }
  bool inCheck = false;
};

struct CheckCase {
  const char* name;
  bool tcpOpens;
  int tcpConnectMs, tcpVerdict, udpSent, udpAnswer, udpAnswerAfterMs;
  int wantStored, wantTyped;
  bool wantUdp;
};

TEST(PasswordCheck, OutcomeTable) {
  const CheckCase cases[] = {
      {"tcp accepted: no udp", true, 10, 0, 1, 1, 0, kVerdictAccepted, kVerdictAccepted, false},
      {"tcp refused, udp accepted", true, 10, -1, 1, 1, 100, kVerdictAccepted, kVerdictAccepted, true},
      {"tcp refused, udp refused", true, 10, -1, 1, -1, 100, kVerdictRefused, kVerdictRefused, true},
      {"tcp closed, udp accepted", false, 10, 0, 1, 1, 500, kVerdictAccepted, kVerdictAccepted, true},
      {"udp not sent", false, 10, 0, 0, 1, 0, kVerdictNoConnection, kVerdictNoConnection, true},
      {"udp no socket", false, 10, 0, -1, 1, 0, kVerdictNoConnection, kVerdictNoConnection, true},
      {"udp silent", false, 10, 0, 1, 0, 0, kVerdictNoConnection, kVerdictNoConnection, true},
      // The stored check counts its 2 s from its start, the typed one its 3 s
      // from the datagram: a full-length TCP connect leaves the first no wait.
      {"tcp slow, udp late", false, 2000, 0, 1, 1, 50, kVerdictNoConnection, kVerdictAccepted, true},
      {"udp after 2.5 s", false, 10, 0, 1, 1, 2500, kVerdictNoConnection, kVerdictAccepted, true},
  };
  for (const auto& c : cases) {
    for (int typed = 0; typed < 2; ++typed) {
      FakeLink link;
      link.tcpOpens = c.tcpOpens;
      link.tcpConnectMs = c.tcpConnectMs;
      link.tcpVerdict = c.tcpVerdict;
      link.udpSent = c.udpSent;
      link.udpAnswer = c.udpAnswer;
      link.udpAnswerAfterMs = c.udpAnswerAfterMs;
      const int got = typed ? CheckTypedPassword(link, "127.0.0.1", "secret")
                            : VerifyStoredPassword(link, {"127.0.0.1", "secret", "", "", false}, nullptr);
      SCOPED_TRACE(std::string(c.name) + (typed ? " (typed)" : " (stored)"));
      EXPECT_EQ(got, typed ? c.wantTyped : c.wantStored);
      const bool udpTried = std::find(link.calls.begin(), link.calls.end(), "udp secret") != link.calls.end();
      EXPECT_EQ(udpTried, c.wantUdp);
      // The UDP check, once tried, is always ended; the check lock spans every call.
      if (c.wantUdp) {
        EXPECT_EQ(link.calls.back(), "udp-end");
      }
      if (c.tcpOpens) {
        EXPECT_NE(std::find(link.calls.begin(), link.calls.end(), "tcp-close"), link.calls.end());
      }
      EXPECT_FALSE(link.outsideCheck);
      EXPECT_EQ(link.checksBegun, 1);
      EXPECT_EQ(link.checksEnded, 1);
    }
  }
}

TEST(PasswordCheck, StoredRecordAndClosingEntry) {
  FakeLink link;
  link.tcpVerdict = -1;
  link.udpAnswer = 1;
  link.udpAnswerAfterMs = 1500;
  int polls = 0;
  // The entry's window goes away while the answer is awaited: refused at once.
  const int got =
      VerifyStoredPassword(link, {"127.0.0.1", "pw", "admin", "SN1", true}, [&] { return ++polls > 3; });
  EXPECT_EQ(got, kVerdictRefused);
  EXPECT_EQ(link.calls.front(), "tcp");
  EXPECT_EQ(link.calls[1], "tcp-record pw");
  EXPECT_EQ(link.calls.back(), "udp-end");
  EXPECT_LT(link.now, 1000u + 100u);
}

}  // namespace
}  // namespace quorvex
