// The search result's order, filter and automatic-connection credentials, the
// Wi-Fi join rounds, the search start gate and the background table.
#include "app/logic/search_logic.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace quorvex {
namespace {

// Zeroing the record first and copying at most size - 1 bytes keeps both fields terminated even
// when an input is too long.
DeviceInfo Unit(const char* name, const char* address) {
  DeviceInfo d{};
  std::strncpy(d.szRoomName, name, sizeof d.szRoomName - 1);
  std::strncpy(d.szIpAddress, address, sizeof d.szIpAddress - 1);
  return d;
}

// Only the room names are kept, so a sort's result can be compared as a list of strings.
std::vector<std::string> Names(const std::vector<DeviceInfo>& records) {
  std::vector<std::string> out;
  for (const DeviceInfo& r : records) out.emplace_back(r.szRoomName);
  return out;
}

TEST(SearchLogic, AddressKeyAsInetAddr) {
  EXPECT_EQ(AddressKeyOf("127.0.0.1"), 0x0100007Fu);
  EXPECT_EQ(AddressKeyOf("192.168.1.20"), 0x1401A8C0u);
  for (const char* bad : {"", "1.2.3", "1.2.3.4.", "1.2.3.256", "a.b.c.d", "1..2.3", "1.2.3.4 "}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(AddressKeyOf(bad), 0xFFFFFFFFu);
  }
}

// Comparison ignores case and reads runs of digits as numbers. So "room 9" comes before "Room 9b",
// both come before "Room 10", and "Room 10" comes before "Room 010" and then "Room 100". Names
// that differ in letters, as Hall and Raum, come first by their letters.
TEST(SearchLogic, RoomNamesInTheShellsOrder) {
  std::vector<DeviceInfo> records = {Unit("Room 10", "10.0.0.1"), Unit("room 9", "10.0.0.2"), Unit("Hall", "10.0.0.3"),
                                     Unit("Room 9b", "10.0.0.4"), Unit("Room 010", "10.0.0.5"),
                                     Unit("Raum \xC3\xBC", "10.0.0.6"), Unit("Room 100", "10.0.0.7")};
  SortByRoomName(records);
  EXPECT_EQ(Names(records), (std::vector<std::string>{"Hall", "Raum \xC3\xBC", "room 9", "Room 9b", "Room 10",
                                                      "Room 010", "Room 100"}));
}

// Typed text matches either the name or the address, so "0.5" hits only 10.0.5.2. Units without a
// name never appear, even when their address matches. firstOnly keeps only the first match in
// sorted order. An empty record sets no connect target in any case.
TEST(SearchLogic, TypedTextFiltersAndUnnamedAreSkipped) {
  const std::vector<DeviceInfo> sorted = {Unit("", "10.0.0.9"), Unit("Lab", "10.0.0.1"), Unit("Room 2", "10.0.5.2"),
                                          Unit("Room 3", "10.0.0.3")};
  struct Case {
    const char* typed;
    bool firstOnly;
    std::vector<std::uint32_t> keys;
  } const cases[] = {
      {"", false, {AddressKeyOf("10.0.0.1"), AddressKeyOf("10.0.5.2"), AddressKeyOf("10.0.0.3")}},
      {"Room", false, {AddressKeyOf("10.0.5.2"), AddressKeyOf("10.0.0.3")}},
      {"0.5", false, {AddressKeyOf("10.0.5.2")}},
      {"10.0.0.9", false, {}},  // only the unnamed unit has it
      {"", true, {AddressKeyOf("10.0.0.1")}},
      {"Room", true, {AddressKeyOf("10.0.5.2")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const SearchListPlan plan = BuildSearchList(sorted, c.typed, {}, c.firstOnly);
    std::vector<std::uint32_t> keys;
    for (const DeviceListEntry& e : plan.entries) keys.push_back(e.addressKey);
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(plan.connectTarget, 0u);
  }
}

// The record's receiverName picks the entry that receives its credentials, dongle ids and the
// connect target. An administrator password is copied alone and keeps the Wi-Fi key out. Without
// one, the key is copied only when wifiSsid equals the unit's name. With autoConnect false nothing
// is copied and no target is set. The other entry stays blank in every case.
TEST(SearchLogic, AutoConnectMatchGetsTheRecordsCredentials) {
  const std::vector<DeviceInfo> sorted = {Unit("Room 1", "10.0.0.1"), Unit("Room 2", "10.0.0.2")};
  AutoConnectRecord base;
  base.autoConnect = true;
  base.receiverName = "Room 2";
  base.dongleVid = 0x1234;
  base.donglePid = 0x5678;
  base.dongleSerial = "SN-1";
  struct Case {
    const char* name;
    bool autoConnect;
    const char* admin;
    const char* ssid;
    const char* key;
    const char* wantAdmin;
    const char* wantPassword;
    bool target;
  } const cases[] = {
      {"administrator password first", true, "adm", "Room 2", "wifikey", "adm", "", true},
      {"wifi key when the network is the unit's", true, "", "Room 2", "wifikey", "", "wifikey", true},
      {"wifi key of another network stays out", true, "", "Office", "wifikey", "", "", true},
      {"no automatic connection: nothing added", false, "adm", "Room 2", "wifikey", "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AutoConnectRecord rec = base;
    rec.autoConnect = c.autoConnect;
    rec.adminPassword = c.admin;
    rec.wifiSsid = c.ssid;
    rec.wifiKey = c.key;
    const SearchListPlan plan = BuildSearchList(sorted, "", rec, false);
    ASSERT_EQ(plan.entries.size(), 2u);
    // Entries keep the sorted order, so Room 1 comes first and Room 2 second.
    const DeviceInfo& other = plan.entries[0].info;
    const DeviceInfo& match = plan.entries[1].info;
    EXPECT_STREQ(match.szAdminPassword, c.wantAdmin);
    EXPECT_STREQ(match.szPassword, c.wantPassword);
    EXPECT_EQ(plan.connectTarget, c.target ? AddressKeyOf("10.0.0.2") : 0u);
    EXPECT_EQ(match.bAutoConnect, c.target ? 1 : 0);
    EXPECT_EQ(match.nDongleVid, c.target ? 0x1234 : 0);
    EXPECT_STREQ(match.szDongleSerial, c.target ? "SN-1" : "");
    EXPECT_STREQ(other.szAdminPassword, "");
    EXPECT_STREQ(other.szPassword, "");
    EXPECT_EQ(other.bAutoConnect, 0);
  }
  // A credential longer than the field is cut, never overruns it.
  AutoConnectRecord longRec = base;
  longRec.adminPassword = std::string(400, 'x');
  const SearchListPlan plan = BuildSearchList(sorted, "", longRec, false);
  // The 400-character password comes back cut to 255 characters.
  EXPECT_EQ(std::strlen(plan.entries[1].info.szAdminPassword), 255u);
}

// A copy of the record leaves its credentials behind nowhere: short texts
// sit inside the object itself, which is looked at once it has gone.
TEST(SearchLogic, RecordCredentialsAreWipedWhenACopyGoes) {
  // Placement new into a local buffer lets the test read the object's bytes after its destructor
  // has run. Short strings like these fit inside std::string's own storage in common standard
  // libraries. So only a wipe in the destructor keeps them out of the buffer.
  alignas(AutoConnectRecord) unsigned char storage[sizeof(AutoConnectRecord)];
  auto* record = new (storage) AutoConnectRecord;
  record->receiverName = "Room";
  record->adminPassword = "adm1";
  record->wifiKey = "key9";
  record->~AutoConnectRecord();
  const std::string bytes(reinterpret_cast<const char*>(storage), sizeof storage);
  EXPECT_EQ(bytes.find("adm1"), std::string::npos);
  EXPECT_EQ(bytes.find("key9"), std::string::npos);
}

// Runs search rounds until one rebuilds or ends, with a fake join that
// answers from a script; records the modes asked and the rounds' lengths.
struct JoinRun {
  // The mode passed to each join call, in the order of the calls.
  std::vector<int> modes;
  std::vector<int> rounds;  // the length of each new search
  SearchResultStep last = SearchResultStep::kRebuild;
};

// Every round sets autoConnect with the unit never found, so the counters alone steer the step. A
// kJoinFirst step calls the join only when FirstJoinRuns allows it; otherwise AfterJoin sees a
// result of 0. The guard of ten rounds turns an endless loop into a test failure.
JoinRun RunRounds(std::vector<int> answers, long startCount = 0) {
  JoinRun run;
  WifiJoinCounters counters;
  counters.noFindCount = startCount;
  std::size_t next = 0;
  const std::function<int(int)> fakeJoin = [&](int mode) {
    run.modes.push_back(mode);
    // Calls past the end of the script read as a failed join, result 0.
    return next < answers.size() ? answers[next++] : 0;
  };
  for (int guard = 0; guard < 10; ++guard) {
    SearchRoundState round;
    round.autoConnect = true;  // the record's unit never shows
    const SearchResultStep step = ChooseSearchResultStep(round, counters);
    run.last = step;
    if (step == SearchResultStep::kRebuild || step == SearchResultStep::kEndOnly) return run;
    int result = 0;
    if (step != SearchResultStep::kJoinFirst || FirstJoinRuns(counters)) result = fakeJoin(JoinModeOf(step));
    const JoinOutcome out = AfterJoin(step, result, counters);
    if (!out.newSearch) return run;
    // A new search counts as 6 when AfterJoin asks for six rounds and as 1 otherwise.
    run.rounds.push_back(out.sixRounds ? 6 : 1);
  }
  ADD_FAILURE() << "the rounds never ended";
  return run;
}

// The first join asks mode 0 and the second asks mode -1. A result of 1, -1999 or -1998 starts a
// new six-round search, while 0 or any other value ends the run without one. After two such joins
// the list is rebuilt. A negative starting noFindCount skips the join altogether.
TEST(SearchLogic, WifiJoinRounds) {
  struct Case {
    const char* name;
    std::vector<int> answers;
    long startCount;
    std::vector<int> modes;
    std::vector<int> rounds;
    SearchResultStep last;
  } const cases[] = {
      {"joined, unit still absent: second try asks for the key", {1, 0}, 0, {0, -1}, {6}, SearchResultStep::kJoinSecond},
      {"joined twice: then the list is rebuilt", {1, 1}, 0, {0, -1}, {6, 6}, SearchResultStep::kRebuild},
      {"already on the network", {-1999, -1998}, 0, {0, -1}, {6, 6}, SearchResultStep::kRebuild},
      {"network not found: six rounds, then the key is asked", {-1998, 0}, 0, {0, -1}, {6}, SearchResultStep::kJoinSecond},
      {"failed join ends the round", {0}, 0, {0}, {}, SearchResultStep::kJoinFirst},
      {"unknown result ends the round", {-5}, 0, {0}, {}, SearchResultStep::kJoinFirst},
      {"negative counter makes no join", {1}, -1, {}, {}, SearchResultStep::kJoinFirst},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const JoinRun run = RunRounds(c.answers, c.startCount);
    EXPECT_EQ(run.modes, c.modes);
    EXPECT_EQ(run.rounds, c.rounds);
    EXPECT_EQ(run.last, c.last);
  }
}

// The four flags fill SearchRoundState in declaration order. Here the first and third together, or
// the fourth alone, end the search without a rebuild. Setting none rebuilds, and so does every
// case here with the second flag set. Counters left by a keyed join lead to kJoinSecond when only
// the third flag is set.
TEST(SearchLogic, SearchResultSteps) {
  WifiJoinCounters none;
  WifiJoinCounters triedWithKey{1, 1};
  EXPECT_EQ(ChooseSearchResultStep({true, false, true, false}, none), SearchResultStep::kEndOnly);
  EXPECT_EQ(ChooseSearchResultStep({false, false, false, true}, none), SearchResultStep::kEndOnly);
  EXPECT_EQ(ChooseSearchResultStep({true, true, true, false}, none), SearchResultStep::kRebuild);
  EXPECT_EQ(ChooseSearchResultStep({false, false, false, false}, none), SearchResultStep::kRebuild);
  EXPECT_EQ(ChooseSearchResultStep({false, false, true, false}, triedWithKey), SearchResultStep::kJoinSecond);
  EXPECT_EQ(ChooseSearchResultStep({false, true, true, false}, triedWithKey), SearchResultStep::kRebuild);
}

// TryStart succeeds only when the gate is idle. A refused start is kept only when its argument is
// true; with false it is dropped, and the next Finish reports false. Finish reports true once for
// any number of kept starts, and afterwards the gate is idle.
TEST(SearchLogic, RefusedSearchStartIsKeptUntilTheRunningOneEnds) {
  SearchGate gate;
  EXPECT_TRUE(gate.TryStart(true));
  EXPECT_FALSE(gate.TryStart(false));  // a typed connect while busy: dropped
  EXPECT_FALSE(gate.Finish());
  EXPECT_TRUE(gate.TryStart(true));
  EXPECT_FALSE(gate.TryStart(true));  // the automatic connection's new search
  EXPECT_FALSE(gate.TryStart(true));
  EXPECT_TRUE(gate.Finish());  // once
  EXPECT_FALSE(gate.Busy());
  EXPECT_TRUE(gate.TryStart(true));
  EXPECT_FALSE(gate.Finish());
}

// With the panel open, status 6 gives 156 at index 2 whatever the kind, and status 5 gives 152 or
// 154 by kind at index 1. Other statuses, -1 included, give 150 at index 0. With the panel closed,
// 6 gives 821 at index 5, 5 gives 153 or 155 at index 4, and 0 gives 151 at index 3.
TEST(SearchLogic, BackgroundByPanelAndStatus) {
  struct Case {
    bool open;
    int status, kind;
    unsigned id;
    int index;
  } const cases[] = {
      {true, 6, 0, 156, 2},  {true, 5, 0, 152, 1},  {true, 5, 1, 154, 1},  {true, 4, 1, 150, 0},
      {true, -1, 0, 150, 0}, {false, 6, 1, 821, 5}, {false, 5, 0, 153, 4}, {false, 5, 1, 155, 4},
      {false, 0, 0, 151, 3}, {true, 6, 1, 156, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.open << " " << c.status << " " << c.kind);
    const BackgroundChoice b = BackgroundFor(c.open, c.status, c.kind);
    EXPECT_EQ(b.imageId, c.id);
    EXPECT_EQ(b.index, c.index);
  }
}

}  // namespace
}  // namespace quorvex
