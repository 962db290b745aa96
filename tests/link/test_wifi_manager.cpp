#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "core/text.h"
#include "link/wifi/manual_profiles.h"
#include "link/wifi/usb_device.h"
#include "link/wifi/wifi_manager.h"
#include "support/dongle_fixture.h"
#include "support/fake_wlan.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using test::FakeNetwork;
using test::FakeStorage;
using test::FakeWlan;
using test::RecordBytes;
namespace f = conn_config;

const char kRoom[] = "RoomNet";
const char kRecordKey[] = "wifikey9";

// A saved profile of the user's.
std::u16string UserProfile(const std::string& name, const std::string& key, const char* mode = "auto",
                           const std::string& ssid = "") {
  return Utf8ToWide("<?xml version=\"1.0\"?><WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">"
                    "<name>" + name + "</name><SSIDConfig><SSID><name>" + (ssid.empty() ? name : ssid) +
                    "</name></SSID></SSIDConfig><connectionType>ESS</connectionType><connectionMode>" + mode +
                    "</connectionMode><MSM><security><authEncryption><authentication>WPA2PSK</authentication>"
                    "<encryption>AES</encryption><useOneX>false</useOneX></authEncryption><sharedKey><keyType>"
                    "passPhrase</keyType><protected>false</protected><keyMaterial>" + key +
                    "</keyMaterial></sharedKey></security></MSM></WLANProfile>");
}

// The prompt as a script: each answer is a typed key, or nothing for Exit.
class ScriptedPrompt : public IWifiPasswordPrompt {
 public:
  struct Run {
    WifiPromptRequest request;
    std::vector<WifiKeyAttempt> attempts;
  };
  std::vector<std::optional<std::string>> answers;
  std::function<void()> beforeEachTry;
  std::vector<Run> runs;
  bool closed = false;

  std::optional<std::string> Ask(const WifiPromptRequest& request, const TryKey& tryKey) override {
    runs.push_back({request, {}});
    m_open = true;
    std::optional<std::string> result;
    while (!answers.empty()) {
      const auto answer = answers.front();
      answers.erase(answers.begin());
      if (!answer) break;
      if (beforeEachTry) beforeEachTry();
      const WifiKeyAttempt attempt = tryKey(*answer);
      runs.back().attempts.push_back(attempt);
      if (attempt == WifiKeyAttempt::kJoined) {
        result = answer;
        break;
      }
    }
    m_open = false;
    return result;
  }
  bool IsOpen() const override { return m_open; }
  void Close() override { closed = true; }
  void SetOpen(bool open) { m_open = open; }

 private:
  bool m_open = false;
};

// The record, the PC's Wi-Fi and the manager, with the waits cut short.
struct WifiRig {
  FakeStorage storage;
  CUsbDevice usb;
  FakeWlan wlan;
  CWifiManager manager;
  ScriptedPrompt* prompt = nullptr;

  explicit WifiRig(const std::string& recordKey = kRecordKey, std::chrono::milliseconds joinTimeout = 5s)
      : manager{storage, usb, wlan, WifiManagerTiming{0ms, 0ms, 0ms, {std::chrono::hours(1), joinTimeout}}} {
    SetRecordKey(recordKey);
    auto owned = std::make_unique<ScriptedPrompt>();
    prompt = owned.get();
    manager.SetPasswordPrompt(std::move(owned));
  }
  void SetRecordKey(const std::string& key) {
    RecordBytes record;
    record.Text(f::kWifiKey, f::kWifiKeyLen, key, 1);
    storage.files["E:\\.ConnConfig"] = record.Seal().Encrypt();
    manager.SetRecordPath("E:\\.ConnConfig");
    EXPECT_EQ(manager.ReadConfigFileInfo(), 0);
  }
  void RoomInRange(bool acceptsJoins = true) {
    wlan.AddNetwork({kRoom, true, 7, 4, kRecordKey, acceptsJoins});
  }
  // The user was on "Home" with a profile of their own.
  void OnHome() {
    wlan.AddNetwork({"Home", true, 7, 4, "home-secret"});
    ASSERT_TRUE(wlan.AddProfile(UserProfile("Home", "home-secret"), kProfilePerUser));
    ASSERT_TRUE(wlan.ConnectNow(u"Home"));
  }
  std::string ConnectedTo() const {
    const auto c = wlan.Connection();
    return c ? c->ssid : std::string("-");
  }
  // The restore's request is carried out after it returns.
  std::string ConnectedToSoon(const std::string& expected) const {
    wlan.WaitUntil([&] { return ConnectedTo() == expected; }, 5s);
    return ConnectedTo();
  }
};

struct Scenario {
  const char* what;
  std::function<void(WifiRig&)> setup;
  std::vector<int> modes;  // one ConnectWiFi per entry
  std::vector<int> results;
  std::vector<int> promptModes;  // the mode of each prompt run
  std::string connectedAfterJoin;
  std::string connectedAfterRestore;
  int radioAfterRestore;
};

TEST(CWifiManagerJoin, ScenarioTable) {
  const Scenario scenarios[] = {
      {"already on the room's network, under a profile named otherwise",
       [](WifiRig& r) {
         r.RoomInRange();
         ASSERT_TRUE(r.wlan.AddProfile(UserProfile("Meeting", kRecordKey, "auto", kRoom), kProfilePerUser));
         ASSERT_TRUE(r.wlan.ConnectNow(u"Meeting"));
       },
       {0}, {kWifiAlreadyOnNetwork}, {}, kRoom, kRoom, kRadioOn},
      {"record key joins; the PC was on its own network",
       [](WifiRig& r) {
         r.RoomInRange();
         r.OnHome();
       },
       {0}, {kWifiJoined}, {}, kRoom, "Home", kRadioOn},
      {"not connected before: nothing to restore",
       [](WifiRig& r) { r.RoomInRange(); },
       {0}, {kWifiJoined}, {}, kRoom, kRoom, kRadioOn},
      {"radio off: on for the join, off again at exit",
       [](WifiRig& r) {
         r.RoomInRange();
         r.wlan.SetRadio(kRadioOff);
       },
       {0}, {kWifiJoined}, {}, kRoom, "-", kRadioOff},
      {"radio off across two tries: the second try does not forget it",
       [](WifiRig& r) {
         r.RoomInRange();
         r.wlan.SetRadio(kRadioOff);
         r.prompt->answers = {std::nullopt, std::string(kRecordKey)};
       },
       {-1, -1}, {kWifiJoinFailed, kWifiJoined}, {kPromptWrongKey, kPromptWrongKey}, kRoom, "-", kRadioOff},
      {"stored key refused: prompt without note, typed key joins",
       [](WifiRig& r) {
         r.SetRecordKey("old-key");
         r.RoomInRange();
         r.OnHome();
         r.prompt->answers = {std::string("still-wrong"), std::string(kRecordKey)};
       },
       {0}, {kWifiJoined}, {kPromptStoredKeyRefused}, kRoom, "Home", kRadioOn},
      {"second try asks at once with the wrong-key note",
       [](WifiRig& r) {
         r.RoomInRange();
         r.prompt->answers = {std::string(kRecordKey)};
       },
       {-1}, {kWifiJoined}, {kPromptWrongKey}, kRoom, kRoom, kRadioOn},
      {"network not found: prompt with the network note, the user cancels",
       [](WifiRig& r) {
         r.OnHome();
         r.prompt->answers = {std::string(kRecordKey), std::nullopt};
       },
       {0}, {kWifiJoinFailed}, {kPromptNetworkNotSeen}, "Home", "Home", kRadioOn},
      {"record key refused, the user leaves: the PC goes back to its network at once",
       [](WifiRig& r) {
         r.SetRecordKey("old-key");
         r.RoomInRange();
         r.OnHome();
         r.prompt->answers = {std::nullopt};
       },
       {0}, {kWifiJoinFailed}, {kPromptStoredKeyRefused}, "Home", "Home", kRadioOn},
      {"network not found, then in reach: the typed key joins",
       [](WifiRig& r) {
         r.OnHome();
         r.prompt->answers = {std::string(kRecordKey)};
         r.prompt->beforeEachTry = [&r] { r.RoomInRange(); };
       },
       {0}, {kWifiNetworkNotFound}, {kPromptNetworkNotSeen}, kRoom, "Home", kRadioOn},
      {"open network is joined by name",
       [](WifiRig& r) {
         r.wlan.AddNetwork({kRoom, false, 1, 0, ""});
         r.OnHome();
       },
       {0}, {kWifiJoined}, {}, kRoom, "Home", kRadioOn},
      {"open network refusing the join: back on the previous network at once",
       [](WifiRig& r) {
         r.wlan.AddNetwork({kRoom, false, 1, 0, "", false});
         r.OnHome();
       },
       {0}, {kWifiJoinFailed}, {}, "Home", "Home", kRadioOn},
      {"no wireless interface",
       [](WifiRig& r) { r.wlan.SetInterfacePresent(false); },
       {0}, {kWifiJoinFailed}, {}, "-", "-", kRadioOn},
  };
  for (const auto& s : scenarios) {
    SCOPED_TRACE(s.what);
    WifiRig rig;
    s.setup(rig);
    for (std::size_t i = 0; i < s.modes.size(); ++i) EXPECT_EQ(rig.manager.ConnectWiFi(s.modes[i]), s.results[i]);
    std::vector<int> promptModes;
    for (const auto& run : rig.prompt->runs) {
      promptModes.push_back(run.request.mode);
      EXPECT_EQ(run.request.ssid, kRoom);
      // Only a network that was seen brings its authentication along.
      EXPECT_EQ(run.request.authName.empty(), run.request.mode == kPromptNetworkNotSeen);
    }
    EXPECT_EQ(promptModes, s.promptModes);
    EXPECT_EQ(rig.ConnectedToSoon(s.connectedAfterJoin), s.connectedAfterJoin);
    rig.manager.RestorePrevious();
    EXPECT_EQ(rig.ConnectedToSoon(s.connectedAfterRestore), s.connectedAfterRestore);
    EXPECT_EQ(rig.wlan.Radio(), s.radioAfterRestore);
  }
}

TEST(CWifiManagerJoin, AlreadyOnTheNetworkChangesNothing) {
  WifiRig rig;
  rig.RoomInRange();
  ASSERT_TRUE(rig.wlan.AddProfile(UserProfile(kRoom, kRecordKey), kProfilePerUser));
  ASSERT_TRUE(rig.wlan.ConnectNow(Utf8ToWide(kRoom)));
  EXPECT_EQ(rig.manager.ConnectWiFi(0), kWifiAlreadyOnNetwork);
  EXPECT_EQ(rig.wlan.Calls("SetProfile"), 0);
  EXPECT_EQ(rig.wlan.Calls("Scan"), 0);
  EXPECT_TRUE(rig.wlan.ConnectRequests().empty());
  EXPECT_TRUE(rig.manager.PreviousNetwork().empty());
}

TEST(CWifiManagerRestore, UsersProfilesComeBackUntouchedAndAutomatic) {
  WifiRig rig;
  rig.RoomInRange();
  rig.OnHome();
  // A second saved network of the user's, and one they keep manual.
  ASSERT_TRUE(rig.wlan.AddProfile(UserProfile("Cafe", "cafe-secret"), kProfileAllUsers));
  ASSERT_TRUE(rig.wlan.AddProfile(UserProfile("Office", "office-secret", "manual"), kProfileAllUsers));

  ASSERT_EQ(rig.manager.ConnectWiFi(0), kWifiJoined);
  EXPECT_EQ(rig.wlan.Profile(u"Home")->connectionMode, "manual");
  EXPECT_EQ(rig.wlan.Profile(u"Cafe")->connectionMode, "manual");
  EXPECT_EQ(rig.manager.PreviousNetwork(), u"Home");

  rig.manager.RestorePrevious();
  EXPECT_EQ(rig.ConnectedToSoon("Home"), "Home");
  const struct {
    std::u16string name;
    const char* mode;
    const char* key;
    std::uint32_t flags;
  } expected[] = {{u"Home", "auto", "home-secret", kProfilePerUser},
                  {u"Cafe", "auto", "cafe-secret", kProfileAllUsers},
                  {u"Office", "manual", "office-secret", kProfileAllUsers}};
  for (const auto& e : expected) {
    const auto p = rig.wlan.Profile(e.name);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->connectionMode, e.mode) << WideToUtf8(e.name);
    EXPECT_EQ(p->key, e.key);
    EXPECT_EQ(p->flags, e.flags);
  }
  // The restore used the user's own profile as it stands.
  const auto requests = rig.wlan.ConnectRequests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().mode, WlanConnectMode::kProfile);
  EXPECT_EQ(requests.back().profileName, u"Home");
  EXPECT_EQ(rig.wlan.Calls("Disconnect"), 1);
  // No key of another network was ever written anywhere in clear.
  for (const auto& written : rig.wlan.WrittenProfiles()) {
    const std::string text = WideToUtf8(written);
    for (const char* secret : {"home-secret", "cafe-secret", "office-secret"}) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
  }
  // Used once.
  rig.manager.RestorePrevious();
  EXPECT_EQ(rig.wlan.Calls("Disconnect"), 1);
}

// The user's saved networks as each test sets them up: Home (the PC is on it),
// Cafe (automatic) and Office (kept manual by the user).
void SavedNetworks(WifiRig& rig) {
  rig.OnHome();
  ASSERT_TRUE(rig.wlan.AddProfile(UserProfile("Cafe", "cafe-secret"), kProfileAllUsers));
  ASSERT_TRUE(rig.wlan.AddProfile(UserProfile("Office", "office-secret", "manual"), kProfileAllUsers));
}

void ExpectUsersProfilesAsTheyWere(const WifiRig& rig) {
  for (const auto& [name, mode] : {std::pair<std::u16string, const char*>{u"Home", "auto"},
                                   {u"Cafe", "auto"}, {u"Office", "manual"}}) {
    const auto p = rig.wlan.Profile(name);
    ASSERT_TRUE(p) << WideToUtf8(name);
    EXPECT_EQ(p->connectionMode, mode) << WideToUtf8(name);
  }
}

// A join that fails, or that the user gives up, leaves the PC where it was at
// once: not only when the program ends.
TEST(CWifiManagerJoin, FailedOrCancelledJoinIsUndoneAtOnce) {
  struct Case {
    const char* what;
    std::function<void(WifiRig&)> setup;
    bool roomProfileWritten;
  };
  const Case cases[] = {
      {"record key refused, the user leaves the prompt",
       [](WifiRig& r) {
         r.SetRecordKey("old-key");
         r.RoomInRange();
         r.prompt->answers = {std::nullopt};
       },
       true},
      {"typed key refused, then the user leaves",
       [](WifiRig& r) {
         r.SetRecordKey("");
         r.RoomInRange();
         r.prompt->answers = {std::string("typed-bad"), std::nullopt};
       },
       true},
      {"network out of reach: a try, then the user leaves",
       [](WifiRig& r) { r.prompt->answers = {std::string(kRecordKey), std::nullopt}; }, true},
      {"the user leaves at once", [](WifiRig& r) {
         r.SetRecordKey("");
         r.RoomInRange();
         r.prompt->answers = {std::nullopt};
       },
       false},
      {"open network refuses the join", [](WifiRig& r) { r.wlan.AddNetwork({kRoom, false, 1, 0, "", false}); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WifiRig rig;
    SavedNetworks(rig);
    c.setup(rig);
    ASSERT_EQ(rig.manager.ConnectWiFi(0), kWifiJoinFailed);
    EXPECT_EQ(rig.ConnectedToSoon("Home"), "Home");
    ExpectUsersProfilesAsTheyWere(rig);
    const auto room = rig.wlan.Profile(Utf8ToWide(kRoom));
    EXPECT_EQ(room.has_value(), c.roomProfileWritten);
    if (room) {
      EXPECT_EQ(room->connectionMode, "manual") << "Windows would join the refused profile by itself";
    }
    EXPECT_TRUE(rig.manager.ProfilesLeftManual().empty());
    // Nothing is left for the exit: it does not take the PC off its network again.
    const int disconnects = rig.wlan.Calls("Disconnect");
    rig.manager.RestorePrevious();
    EXPECT_EQ(rig.wlan.Calls("Disconnect"), disconnects);
  }
}

// A scratch file of the test's own.
struct ScratchFile {
  std::filesystem::path path;
  explicit ScratchFile(const std::string& name)
      : path(std::filesystem::temp_directory_path() /
             ("quorvex-" + name + "-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()))) {}
  ~ScratchFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  std::string Text() const {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
};

// A restore the program could not finish at exit (the Wi-Fi adapter was
// unplugged) or never ran (a crash) is finished by the next start.
TEST(CWifiManagerRestore, InterruptedRestoreIsFinishedByTheNextStart) {
  for (const bool crashed : {false, true}) {
    SCOPED_TRACE(crashed ? "the program crashed" : "the adapter was gone at exit");
    ScratchFile file("manual-profiles");
    WifiRig rig;
    rig.manager.SetManualProfileStore(std::make_unique<FileManualProfileStore>(file.path));
    SavedNetworks(rig);
    rig.RoomInRange();
    ASSERT_EQ(rig.manager.ConnectWiFi(0), kWifiJoined);
    ASSERT_EQ(rig.wlan.Profile(u"Home")->connectionMode, "manual");
    // Kept before the exit, names only.
    const std::string kept = file.Text();
    ASSERT_FALSE(kept.empty());
    for (const char* secret : {"home-secret", "cafe-secret", kRecordKey}) {
      EXPECT_EQ(kept.find(secret), std::string::npos) << secret;
    }
    if (!crashed) {
      rig.wlan.SetInterfacePresent(false);
      rig.manager.RestorePrevious();
      EXPECT_EQ(file.Text(), kept) << "the list went with a restore that could not be made";
    }

    // Next start, the adapter still away: the list waits for it.
    CUsbDevice usb;
    {
      CWifiManager next(rig.storage, usb, rig.wlan);
      next.SetManualProfileStore(std::make_unique<FileManualProfileStore>(file.path));
      rig.wlan.SetInterfacePresent(false);
      next.FinishInterruptedRestore();
      EXPECT_EQ(file.Text(), kept);
    }
    // And the start after, with the adapter back.
    CWifiManager next(rig.storage, usb, rig.wlan);
    next.SetManualProfileStore(std::make_unique<FileManualProfileStore>(file.path));
    rig.wlan.SetInterfacePresent(true);
    next.FinishInterruptedRestore();
    ExpectUsersProfilesAsTheyWere(rig);
    EXPECT_FALSE(std::filesystem::exists(file.path));
    EXPECT_TRUE(next.ProfilesLeftManual().empty());
  }
}

// The start's restore runs on a thread of its own: a join may come first.
// The earlier run's profiles are then switched back before the join's own
// changes, and what this join switched to manual stays so until exit.
TEST(CWifiManagerRestore, JoinBeforeTheStartsRestoreKeepsBothLists) {
  ScratchFile file("manual-profiles-order");
  // An earlier run left Cafe manual and crashed.
  ASSERT_TRUE(FileManualProfileStore(file.path).Save({{FakeWlan::kInterface, u"Cafe"}}));
  WifiRig rig;
  rig.manager.SetManualProfileStore(std::make_unique<FileManualProfileStore>(file.path));
  rig.OnHome();
  ASSERT_TRUE(rig.wlan.AddProfile(UserProfile("Cafe", "cafe-secret", "manual"), kProfileAllUsers));
  ASSERT_TRUE(rig.wlan.AddProfile(UserProfile("Office", "office-secret", "manual"), kProfileAllUsers));
  rig.RoomInRange();
  ASSERT_EQ(rig.manager.ConnectWiFi(0), kWifiJoined);
  rig.manager.FinishInterruptedRestore();
  // Mid-session: Windows must not take the PC to one of them.
  for (const char16_t* name : {u"Home", u"Cafe"}) {
    EXPECT_EQ(rig.wlan.Profile(name)->connectionMode, "manual") << WideToUtf8(name);
  }
  rig.manager.RestorePrevious();
  ExpectUsersProfilesAsTheyWere(rig);
  EXPECT_FALSE(std::filesystem::exists(file.path));
}

TEST(ManualProfileList, RoundTripAndRefusals) {
  WlanGuid other{};
  other[0] = 0xAB;
  other[15] = 0x01;
  const std::vector<ManualProfile> list = {
      {FakeWlan::kInterface, u"Home"}, {other, u"Caf\u00e9 \"quoted\" name"}, {other, u"two\nlines and a space "}};
  const std::string text = SerializeManualProfiles(list);
  const auto back = ParseManualProfiles(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, list);
  EXPECT_EQ(ParseManualProfiles(SerializeManualProfiles({})), std::vector<ManualProfile>{});
  for (const std::string& bad : {std::string(), std::string("other header\n"), text.substr(0, text.size() - 2),
                                 text + "zz 00\n", text + "00 \n", text + "00112233445566778899aabbccddeeff\n"}) {
    EXPECT_FALSE(ParseManualProfiles(bad)) << bad;
  }
}

TEST(CWifiManagerRestore, NothingToRestoreMakesNoRequest) {
  WifiRig rig;
  rig.RoomInRange();
  ASSERT_EQ(rig.manager.ConnectWiFi(0), kWifiJoined);
  const auto requests = rig.wlan.ConnectRequests().size();
  rig.manager.RestorePrevious();
  EXPECT_EQ(rig.wlan.ConnectRequests().size(), requests);
  EXPECT_EQ(rig.wlan.Calls("Disconnect"), 0);
}

TEST(CWifiManagerPrompt, TypedKeyReplacesTheRecordKeyAndEmptyKeyMakesNoCall) {
  WifiRig rig("wrong-old");
  rig.RoomInRange();
  std::vector<int> opensBeforeTry;
  rig.prompt->answers = {std::string(), std::string("typed-bad"), std::string(kRecordKey)};
  rig.prompt->beforeEachTry = [&] { opensBeforeTry.push_back(rig.wlan.Calls("Open")); };
  ASSERT_EQ(rig.manager.ConnectWiFi(0), kWifiJoined);
  ASSERT_EQ(rig.prompt->runs.size(), 1u);
  const std::vector<WifiKeyAttempt> attempts = {WifiKeyAttempt::kNotPossible, WifiKeyAttempt::kRefused,
                                                WifiKeyAttempt::kJoined};
  EXPECT_EQ(rig.prompt->runs[0].attempts, attempts);
  EXPECT_EQ(rig.manager.RecordTexts().wifiKeyUtf8, kRecordKey);
  EXPECT_EQ(rig.manager.RecordTexts().wifiKey, kRecordKey);
  // The empty key reached no part of the Wi-Fi service; the refused one did.
  ASSERT_EQ(opensBeforeTry.size(), 3u);
  EXPECT_EQ(opensBeforeTry[1], opensBeforeTry[0]);
  EXPECT_GT(opensBeforeTry[2], opensBeforeTry[1]);
}

// The presence poll reads the record again every 200 ms; the key the user
// typed must still be there for the automatic connection after the join, and
// must not reach a dongle of another network.
TEST(CWifiManagerPrompt, TypedKeyOutlivesRereadsOfTheSameNetworksRecord) {
  const struct {
    const char* what;
    std::string recordKey;
  } cases[] = {{"record without a key", ""}, {"record key refused", "wrong-old"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WifiRig rig(c.recordKey);
    rig.RoomInRange();
    rig.prompt->answers = {std::string(kRecordKey)};
    ASSERT_EQ(rig.manager.ConnectWiFi(0), kWifiJoined);
    ASSERT_EQ(rig.prompt->runs.size(), 1u);

    ASSERT_EQ(rig.manager.ReadConfigFileInfo(), 0);
    ASSERT_EQ(rig.manager.ReadConfigFileInfo(), 0);
    EXPECT_EQ(rig.manager.RecordTexts().wifiKeyUtf8, kRecordKey);
    EXPECT_EQ(rig.manager.RecordTexts().wifiKey, kRecordKey);

    RecordBytes other;
    other.Text(f::kWifiSsid, f::kWifiSsidLen, "OtherNet", 2);
    other.Text(f::kWifiKey, f::kWifiKeyLen, "", 1);
    rig.storage.files["E:\\.ConnConfig"] = other.Seal().Encrypt();
    ASSERT_EQ(rig.manager.ReadConfigFileInfo(), 0);
    EXPECT_EQ(rig.manager.RecordTexts().wifiKeyUtf8, "");
    EXPECT_EQ(rig.manager.RecordTexts().wifiKey, "");

    // Gone for good: the first network's record back does not bring it back.
    rig.SetRecordKey("");
    EXPECT_EQ(rig.manager.RecordTexts().wifiKeyUtf8, "");
  }
}

TEST(CWifiManagerPrompt, WhatEachTryGivesTheNoteOf) {
  WifiRig rig;
  rig.OnHome();
  // Not seen at first; then the network list fails, then the interface is
  // gone, then both are back and the network is in reach.
  rig.prompt->answers = {std::string(kRecordKey), std::string(kRecordKey), std::string(kRecordKey),
                         std::string(kRecordKey)};
  int tries = 0;
  rig.prompt->beforeEachTry = [&] {
    ++tries;
    rig.wlan.SetNetworkListFails(tries == 1);
    rig.wlan.SetInterfacePresent(tries != 2);
    if (tries == 3) rig.wlan.SetRadio(kRadioOff);
    if (tries == 4) rig.RoomInRange();
  };
  EXPECT_EQ(rig.manager.ConnectWiFi(0), kWifiNetworkNotFound);
  ASSERT_EQ(rig.prompt->runs.size(), 1u);
  const std::vector<WifiKeyAttempt> attempts = {WifiKeyAttempt::kNoNetworkList, WifiKeyAttempt::kNotPossible,
                                                WifiKeyAttempt::kRefused, WifiKeyAttempt::kJoined};
  EXPECT_EQ(rig.prompt->runs[0].attempts, attempts);
  // The prompt found the radio off and switched it on: it goes off at exit.
  EXPECT_EQ(rig.manager.RadioStateAtJoin(), kRadioOff);

  rig.prompt->SetOpen(true);
  rig.manager.ClosePwdDialog();
  EXPECT_TRUE(rig.prompt->closed);
}

TEST(CWifiManagerJoin, JoinedHookSeesTheRoomsNetwork) {
  WifiRig rig;
  rig.RoomInRange();
  std::mutex lock;
  std::vector<std::string> joined;
  rig.wlan.SetJoinedHook([&](const std::string& ssid) {
    std::lock_guard<std::mutex> g(lock);
    joined.push_back(ssid);
  });
  ASSERT_EQ(rig.manager.ConnectWiFi(0), kWifiJoined);
  std::lock_guard<std::mutex> g(lock);
  EXPECT_EQ(joined, std::vector<std::string>{kRoom});
}

// At exit a join under way gives up at once: a platform that never reports
// the outcome is not waited for, and no join starts afterwards.
TEST(CWifiManagerJoin, AbortEndsAJoinThatIsNotAnswered) {
  // A join the abort did not end would wait out its long time-out, which no
  // stall of a loaded machine comes near.
  constexpr auto kJoinTimeout = 30s;
  WifiRig rig(kRecordKey, kJoinTimeout);
  rig.RoomInRange();
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  rig.wlan.SetJoinedHook([&entered, released](const std::string&) {
    entered.set_value();
    released.wait();
  });
  int result = -100;
  const auto start = std::chrono::steady_clock::now();
  std::thread join([&] { result = rig.manager.ConnectWiFi(0); });
  entered.get_future().wait();
  rig.manager.AbortJoin();
  join.join();
  EXPECT_EQ(result, kWifiJoinFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kJoinTimeout / 2);
  release.set_value();
  const int opened = rig.wlan.Calls("Open");
  EXPECT_EQ(rig.manager.ConnectWiFi(0), kWifiJoinFailed);
  EXPECT_EQ(rig.wlan.Calls("Open"), opened);
}

}  // namespace
}  // namespace quorvex
