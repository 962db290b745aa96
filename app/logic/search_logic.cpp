/*
 * Helpers for the search results: SortByRoomName orders records with CompareNamesLogical, and
 * BuildSearchList turns them into entries keyed by AddressKeyOf and gives the record's unit the
 * dongle's credentials. The join helpers move WifiJoinCounters from round to round:
 * ChooseSearchResultStep picks the step, FirstJoinRuns precedes the first join, and AfterJoin
 * updates the counters after it. SearchGate admits one search at a time and keeps one refused
 * start. Password buffers are wiped in destructors and after each copy into the plan.
 */
#include "app/logic/search_logic.h"

#include <algorithm>
#include <utility>

#include "core/secure_wipe.h"
#include "core/text.h"

namespace quorvex {

std::uint32_t AddressKeyOf(const std::string& text) {
  constexpr std::uint32_t kNone = 0xFFFFFFFFu;
  std::uint32_t key = 0;
  std::size_t pos = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return kNone;
      ++pos;
    }
    const std::size_t start = pos;
    unsigned value = 0;
    // At most three digits per part: "1234.1.1.1" stops after "123" and then fails on the missing
    // dot.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && pos - start < 3) {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
    }
    if (pos == start || value > 255) return kNone;
    key |= static_cast<std::uint32_t>(value) << (8 * part);
  }
  return pos == text.size() ? key : kNone;
}

namespace {

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

char16_t Fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

}  // namespace

int CompareNamesLogical(const std::u16string& a, const std::u16string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      // Numbers compare by value: drop leading zeros, then length, then digits.
      std::size_t ei = i, ej = j;
      while (ei < a.size() && IsDigit(a[ei])) ++ei;
      while (ej < b.size() && IsDigit(b[ej])) ++ej;
      std::size_t si = i, sj = j;
      while (si + 1 < ei && a[si] == u'0') ++si;
      while (sj + 1 < ej && b[sj] == u'0') ++sj;
      if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
      for (std::size_t k = 0; k < ei - si; ++k) {
        if (a[si + k] != b[sj + k]) return a[si + k] < b[sj + k] ? -1 : 1;
      }
      i = ei;
      j = ej;
      continue;
    }
    const char16_t ca = Fold(a[i]), cb = Fold(b[j]);
    // Only ASCII letters are folded; every other character compares by its code unit.
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  // A name that is a prefix of the other comes first: "Room" before "Room 1".
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

namespace {

std::string RoomName(const DeviceInfo& record) { return FieldText(record.szRoomName); }

}  // namespace

AutoConnectRecord::~AutoConnectRecord() {
  SecureWipe(adminPassword);
  SecureWipe(wifiKey);
}

SearchListPlan::~SearchListPlan() {
  for (DeviceListEntry& entry : entries) {
    SecureWipe(entry.info.szPassword, sizeof entry.info.szPassword);
    SecureWipe(entry.info.szAdminPassword, sizeof entry.info.szAdminPassword);
  }
}

void SortByRoomName(std::vector<DeviceInfo>& records) {
  std::vector<std::pair<std::u16string, DeviceInfo>> keyed;
  keyed.reserve(records.size());
  // Each wide key is built once per record; stable_sort keeps records with equal names in their
  // input order.
  for (const DeviceInfo& r : records) keyed.emplace_back(Utf8ToWide(RoomName(r)), r);
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& x, const auto& y) { return CompareNamesLogical(x.first, y.first) < 0; });
  for (std::size_t k = 0; k < keyed.size(); ++k) records[k] = keyed[k].second;
}

bool IsRecordUnit(const DeviceInfo& record, const AutoConnectRecord& dongle) {
  // Needs auto-connect on and an exact, case-sensitive room name match.
  return dongle.autoConnect && RoomName(record) == dongle.receiverName;
}

SearchListPlan BuildSearchList(const std::vector<DeviceInfo>& sorted, const std::string& typed,
                               const AutoConnectRecord& dongle, bool firstOnly) {
  SearchListPlan plan;
  // No reallocation: a moved-from buffer would keep a credential.
  plan.entries.reserve(sorted.size());
  for (const DeviceInfo& record : sorted) {
    const std::string name = RoomName(record);
    const std::string address = FieldText(record.szIpAddress);
    // Records without a name never list. The typed filter is a case-sensitive substring search on
    // the address or the name.
    if (name.empty()) continue;
    if (!typed.empty() && address.find(typed) == std::string::npos && name.find(typed) == std::string::npos) continue;
    DeviceListEntry entry;
    entry.addressKey = AddressKeyOf(address);
    entry.info = record;
    if (IsRecordUnit(record, dongle)) {
      // The administrator password wins; the Wi-Fi key is used only when the record's receiver
      // name equals its SSID.
      if (!dongle.adminPassword.empty()) {
        SetFieldText(entry.info.szAdminPassword, dongle.adminPassword);
      } else if (!dongle.wifiKey.empty() && dongle.receiverName == dongle.wifiSsid) {
        SetFieldText(entry.info.szPassword, dongle.wifiKey);
      }
      entry.info.bAutoConnect = 1;
      entry.info.nDongleVid = dongle.dongleVid;
      entry.info.nDonglePid = dongle.donglePid;
      SetFieldText(entry.info.szDongleSerial, dongle.dongleSerial);
      // When several entries match, the last one's key is kept.
      plan.connectTarget = entry.addressKey;
    }
    plan.entries.push_back(entry);
    // The local copy is wiped once pushed; the plan's copy is wiped by ~SearchListPlan.
    SecureWipe(entry.info.szPassword, sizeof entry.info.szPassword);
    SecureWipe(entry.info.szAdminPassword, sizeof entry.info.szAdminPassword);
    if (firstOnly) break;
  }
  return plan;
}

SearchResultStep ChooseSearchResultStep(const SearchRoundState& s, const WifiJoinCounters& c) {
  // Dongle mode always ends the round. Otherwise it ends only on a stopped auto-connect search
  // without a match.
  if ((s.stopSearch && !s.foundMatch && s.autoConnect) || s.dongleMode) return SearchResultStep::kEndOnly;
  // The first join runs only while no round is counted (zero or negative).
  if (s.autoConnect && !s.foundMatch && c.noFindCount < 1) return SearchResultStep::kJoinFirst;
  // The second join needs exactly one counted round and inputWifiPwd set.
  if (c.noFindCount == 1 && s.autoConnect && !s.foundMatch && c.inputWifiPwd != 0) return SearchResultStep::kJoinSecond;
  return SearchResultStep::kRebuild;
}

int JoinModeOf(SearchResultStep step) { return step == SearchResultStep::kJoinSecond ? -1 : 0; }

bool FirstJoinRuns(WifiJoinCounters& counters) {
  // A negative count makes no join and leaves the counters as they are; zero clears inputWifiPwd
  // before joining.
  if (counters.noFindCount != 0) return false;
  counters.inputWifiPwd = 0;
  return true;
}

JoinOutcome AfterJoin(SearchResultStep step, int result, WifiJoinCounters& c) {
  JoinOutcome out;
  if (step == SearchResultStep::kJoinFirst) {
    if (result != 0 && c.noFindCount == 0) c.inputWifiPwd = 1;
    // Results 1, -1999 and -1998 start a new six-round search and count the round; any other
    // result resets the count to 0, so the next round tries the first join again.
    if (result == 1 || result == -1999 || result == -1998) {
      out.newSearch = true;
      // The unit gets 30 s to appear on the network joined or looked for.
      out.sixRounds = true;
      ++c.noFindCount;
    } else {
      c.noFindCount = 0;
    }
  } else if (step == SearchResultStep::kJoinSecond) {
    c.inputWifiPwd = 0;
    // After the second join only 1 and -1998 search again; -1999 does not.
    if (result == 1 || result == -1998) {
      c.inputWifiPwd = 1;
      out.newSearch = true;
      out.sixRounds = true;
    }
    // Two join attempts at most: the next round rebuilds the list.
    c.noFindCount = 2;
  }
  return out;
}

bool SearchGate::TryStart(bool keepPending) {
  if (m_busy) {
    if (keepPending) m_pending = true;
    return false;
  }
  m_busy = true;
  return true;
}

bool SearchGate::Finish() {
  m_busy = false;
  // Example: TryStart(true) while busy returns false, then Finish returns true once and clears the
  // kept start.
  return std::exchange(m_pending, false);
}

BackgroundChoice BackgroundFor(bool panelOpen, int status, int dongleKind) {
  // dongleKind 1 only changes the status-5 image. The panel open uses indices 0 to 2 and closed 3
  // to 5, with status 6, status 5 and any other status in that order.
  const bool alt = dongleKind == 1;
  if (panelOpen) {
    if (status == 6) return {156, 2};
    if (status == 5) return {alt ? 154u : 152u, 1};
    return {150, 0};
  }
  if (status == 6) return {821, 5};
  if (status == 5) return {alt ? 155u : 153u, 4};
  return {151, 3};
}

}  // namespace quorvex
