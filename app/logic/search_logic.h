// The main window's search and connect decisions: the order and filter of
// the search results, the dongle record's credentials on the automatic
// connection's entry, the Wi-Fi join rounds, the start gate of the search
// and the background by panel and link state. Portable; no window calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/logic/device_list_entry.h"
#include "link/shared/device_info.h"

namespace quorvex {

// Dotted IPv4 text as inet_addr keys it (first octet in the lowest byte);
// 0xFFFFFFFF when the text is not four decimal parts of 0 to 255.
std::uint32_t AddressKeyOf(const std::string& text);

// The shell's name order: digit runs compare as numbers ("Room 9" before
// "Room 10"), letters without case. Negative, 0 or positive.
int CompareNamesLogical(const std::u16string& a, const std::u16string& b);

// Ascending by room name in that order (room names are UTF-8).
void SortByRoomName(std::vector<DeviceInfo>& records);

// What the dongle's configuration record and the dongle add to the entry of
// the base unit the automatic connection looks for. Texts in UTF-8.
// The credentials are wiped when a copy goes.
struct AutoConnectRecord {
  AutoConnectRecord() = default;
  AutoConnectRecord(const AutoConnectRecord&) = default;
  AutoConnectRecord& operator=(const AutoConnectRecord&) = default;
  ~AutoConnectRecord();

  bool autoConnect = false;
  std::string receiverName;   // the base unit's room name in the record
  std::string adminPassword;  // preferred when not empty
  std::string wifiSsid, wifiKey;
  int dongleVid = 0, donglePid = 0;
  std::string dongleSerial;
};

// Whether the room name names the record's base unit.
bool IsRecordUnit(const DeviceInfo& record, const AutoConnectRecord& dongle);

// The entries' passwords are wiped when the plan goes (the list keeps its own).
struct SearchListPlan {
  SearchListPlan() = default;
  SearchListPlan(const SearchListPlan&) = delete;
  SearchListPlan& operator=(const SearchListPlan&) = delete;
  SearchListPlan(SearchListPlan&&) = default;
  ~SearchListPlan();

  std::vector<DeviceListEntry> entries;  // in list order
  std::uint32_t connectTarget = 0;       // the record's unit, 0 when not listed
};

// The entries of sorted records: unnamed ones skipped, with a typed text only
// those whose address or room name contains it; the record's unit gets its
// credentials. firstOnly: just the first entry that passes.
SearchListPlan BuildSearchList(const std::vector<DeviceInfo>& sorted, const std::string& typed,
                               const AutoConnectRecord& dongle, bool firstOnly);

// The automatic Wi-Fi join across search rounds. Program-wide in one run.
struct WifiJoinCounters {
  long noFindCount = 0;  // rounds without the record's unit in which a join was tried
  int inputWifiPwd = 0;  // the last join asked for or used the Wi-Fi key
};

struct SearchRoundState {
  bool stopSearch = false;
  bool foundMatch = false;
  bool autoConnect = false;
  bool dongleMode = false;
};

enum class SearchResultStep {
  kEndOnly,     // end the searching display, nothing more
  kJoinFirst,   // join with the record's key first (mode 0)
  kJoinSecond,  // join asking for the key (mode -1)
  kRebuild,     // rebuild the list from the records
};

SearchResultStep ChooseSearchResultStep(const SearchRoundState& state, const WifiJoinCounters& counters);
// The ConnectWiFi mode of a join step.
int JoinModeOf(SearchResultStep step);

struct JoinOutcome {
  bool newSearch = false;  // timer 2105 at 200 ms
  bool sixRounds = false;  // the next search runs 6 rounds (30 s)
};

// Before the first join: whether a join is made at all (a negative counter
// makes none and counts as result 0).
bool FirstJoinRuns(WifiJoinCounters& counters);
// After the join of `step` answered `result`: the counters move on and the
// caller gets what to do.
JoinOutcome AfterJoin(SearchResultStep step, int result, WifiJoinCounters& counters);

// Search starts: a start refused while the previous search is still ending
// is kept and handed back when that search ends.
class SearchGate {
 public:
  // False while busy; keepPending remembers the refused start.
  bool TryStart(bool keepPending);
  // The running search or typed connect ended; true when a kept start is due.
  bool Finish();
  bool Busy() const { return m_busy; }

 private:
  bool m_busy = false;
  bool m_pending = false;
};

struct BackgroundChoice {
  unsigned imageId;
  int index;
};
BackgroundChoice BackgroundFor(bool panelOpen, int status, int dongleKind);

}  // namespace quorvex
