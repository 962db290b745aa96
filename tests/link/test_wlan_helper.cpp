/*
 * Tests CWlanHelper against FakeWlan, which stands in for the platform's Wi-Fi service. The tests
 * cover building a profile's XML from an SSID, auth code, cipher code and key; mapping auth names
 * to codes; rewriting a profile's text to manual connection; switching the other saved profiles to
 * manual; joining a network; and the background monitor that brings the interface back to the
 * joined network. Each test builds its own fake and helper. Generated XML is compared to golden
 * text and parsed again with ParseXml, so escaping is checked both ways. The helper's first
 * duration is short only in the monitor tests, which need its polling; elsewhere an hour keeps
 * that polling out of the way.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "core/text.h"
#include "link/wifi/wlan_helper.h"
#include "support/fake_wlan.h"
#include "support/xml_doc.h"

namespace quorvex {
namespace {

using namespace std::chrono_literals;
using test::FakeNetwork;
using test::FakeWlan;
using test::ParseXml;

// The fake's interface GUID, passed wherever the helper takes an interface.
const WlanGuid& kIf = FakeWlan::kInterface;

// The fixed opening of every profile, with the escaped name and the SSID's hex.
std::string Head(const std::string& name, const std::string& hex) {
  // The SSID goes in twice, as the profile name and as SSIDConfig/SSID/name, beside the uppercase
  // hex of its UTF-8 bytes ("Old" gives 4F6C64). The text stops right after the opening
  // authentication tag, so each case appends its own auth text and the rest of its security part.
  return "<?xml version=\"1.0\"?><WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\"><name>" +
         name + "</name><SSIDConfig><SSID><hex>" + hex + "</hex><name>" + name +
         "</name></SSID></SSIDConfig><connectionType>ESS</connectionType><connectionMode>auto</connectionMode>"
         "<MSM><security><authEncryption><authentication>";
}

struct ProfileCase {
  const char* what;
  std::string ssid;
  int auth, cipher;
  std::string key;
  // nullopt means BuildProfileXml must refuse and leave the output string as it was.
  std::optional<std::string> expected;  // nothing: no profile
};

TEST(CWlanHelperProfile, GoldenTextsAreWellFormedAndCarryNameAndKey) {
  // The shared closing of every passphrase-keyed profile.
  const std::string passTail = "</keyMaterial></sharedKey></security></MSM></WLANProfile>";
  // The rules held: & < > " ' become entities; a carriage return becomes &#13; while \n and \t
  // stay literal; any other control character or a noncharacter refuses the build, but only in
  // text that goes into the profile. A cipher that needs a key refuses an empty key, and unknown
  // codes (9, 99) give an open profile with no keyIndex.
  const ProfileCase cases[] = {
      {"WPA2 with group cipher", "RoomNet", 7, 256, "wifikey9",
       Head("RoomNet", "526F6F6D4E6574") +
           "WPA2PSK</authentication><encryption>AES</encryption><useOneX>false</useOneX></authEncryption>"
           "<sharedKey><keyType>passPhrase</keyType><protected>false</protected><keyMaterial>wifikey9" +
           passTail},
      {"every special character escaped", "A&B<\"x'>", 4, 2, "p&ss<>\"'",
       Head("A&amp;B&lt;&quot;x&apos;&gt;", "4126423C2278273E") +
           "WPAPSK</authentication><encryption>TKIP</encryption><useOneX>false</useOneX></authEncryption>"
           "<sharedKey><keyType>passPhrase</keyType><protected>false</protected>"
           "<keyMaterial>p&amp;ss&lt;&gt;&quot;&apos;" +
           passTail},
      {"open network", "Lobby", 1, 0, "",
       Head("Lobby", "4C6F626279") +
           "open</authentication><encryption>none</encryption><useOneX>false</useOneX></authEncryption>"
           "<keyIndex>0</keyIndex> </security></MSM></WLANProfile>"},
      {"WEP shared key", "Old", 2, 257, "abcde",
       Head("Old", "4F6C64") +
           "shared</authentication><encryption>WEP</encryption><useOneX>false</useOneX></authEncryption>"
           "<sharedKey><keyType>networkKey</keyType><protected>false</protected><keyMaterial>abcde"
           "</keyMaterial></sharedKey><keyIndex>0</keyIndex> </security></MSM></WLANProfile>"},
      {"UTF-8 name and key, CCMP", "Caf\xC3\xA9", 6, 4, "k\xE2\x82\xACy",
       Head("Caf\xC3\xA9", "436166C3A9") +
           "WPA2</authentication><encryption>AES</encryption><useOneX>false</useOneX></authEncryption>"
           "<sharedKey><keyType>passPhrase</keyType><protected>false</protected><keyMaterial>k\xE2\x82\xACy" +
           passTail},
      {"unknown auth and cipher", "Lab", 9, 99, "",
       Head("Lab", "4C6162") +
           "open</authentication><encryption>none</encryption><useOneX>false</useOneX></authEncryption>"
           "</security></MSM></WLANProfile>"},
      {"carriage return kept as a reference", "Room\rNet", 7, 256, "key\r\n\t12345",
       Head("Room&#13;Net", "526F6F6D0D4E6574") +
           "WPA2PSK</authentication><encryption>AES</encryption><useOneX>false</useOneX></authEncryption>"
           "<sharedKey><keyType>passPhrase</keyType><protected>false</protected><keyMaterial>key&#13;\n\t12345" +
           passTail},
      {"control character in the name", "Room\x02", 1, 0, "", std::nullopt},
      {"control character in the key", "RoomNet", 7, 256, "key\x1B" "12345", std::nullopt},
      {"noncharacter in the key", "RoomNet", 7, 256, "12345678\xEF\xBF\xBF", std::nullopt},
      {"control character in a key an open network does not use", "Lobby", 1, 0, "\x01",
       Head("Lobby", "4C6F626279") +
           "open</authentication><encryption>none</encryption><useOneX>false</useOneX></authEncryption>"
           "<keyIndex>0</keyIndex> </security></MSM></WLANProfile>"},
      {"group cipher without key", "RoomNet", 7, 256, "", std::nullopt},
      {"CCMP without key", "RoomNet", 7, 4, "", std::nullopt},
      {"TKIP without key", "RoomNet", 4, 2, "", std::nullopt},
      {"WEP-40 without key", "RoomNet", 2, 1, "", std::nullopt},
      {"WEP-104 without key", "RoomNet", 2, 5, "", std::nullopt},
      {"WEP without key", "RoomNet", 2, 257, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The sentinel shows that a refused build does not write the output.
    std::u16string xml = u"untouched";
    const bool built = CWlanHelper::BuildProfileXml(c.ssid, c.auth, c.cipher, c.key, &xml);
    ASSERT_EQ(built, c.expected.has_value());
    if (!built) {
      EXPECT_EQ(xml, u"untouched");
      continue;
    }
    // The exact text first, then a parse, which proves the text is well-formed and that the
    // escapes decode back to the given SSID.
    EXPECT_EQ(WideToUtf8(xml), *c.expected);
    std::string error;
    const auto doc = ParseXml(WideToUtf8(xml), &error);
    ASSERT_TRUE(doc) << error;
    EXPECT_EQ(doc->name, "WLANProfile");
    EXPECT_EQ(doc->Child("name")->text, c.ssid);
    EXPECT_EQ(doc->Find("SSIDConfig/SSID/name")->text, c.ssid);
    const auto* material = doc->Find("MSM/security/sharedKey/keyMaterial");
    // An open network's profile carries no key, whatever was given.
    const bool keyed = c.cipher != 0 && c.cipher != 99;
    EXPECT_EQ(material ? material->text : std::string(), keyed ? c.key : std::string());
  }
}

// The auth code picks the authentication text and the cipher code picks the encryption. WEP
// ciphers (1, 5, 257) get keyType networkKey, while TKIP and AES (2, 4, 256) get passPhrase. An
// auth code that maps to open (0, 8) forces encryption none and no key, even with cipher 3.
TEST(CWlanHelperProfile, AuthAndCipherMapping) {
  const struct {
    int auth, cipher;
    const char* authentication;
    const char* encryption;
    const char* keyType;  // "" when the profile has no shared key
  } cases[] = {
      {1, 0, "open", "none", ""},          {2, 1, "shared", "WEP", "networkKey"},
      {3, 2, "WPA", "TKIP", "passPhrase"}, {4, 4, "WPAPSK", "AES", "passPhrase"},
      {5, 5, "WPA", "WEP", "networkKey"},  {6, 256, "WPA2", "AES", "passPhrase"},
      {7, 257, "WPA2PSK", "WEP", "networkKey"}, {0, 3, "open", "none", ""},
      {8, 0, "open", "none", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "auth " << c.auth << " cipher " << c.cipher);
    std::u16string xml;
    // The same eight-character key in every case, so only the codes vary the result.
    ASSERT_TRUE(CWlanHelper::BuildProfileXml("N", c.auth, c.cipher, "12345678", &xml));
    const auto doc = ParseXml(WideToUtf8(xml));
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->Find("MSM/security/authEncryption/authentication")->text, c.authentication);
    EXPECT_EQ(doc->Find("MSM/security/authEncryption/encryption")->text, c.encryption);
    const auto* keyType = doc->Find("MSM/security/sharedKey/keyType");
    EXPECT_EQ(keyType ? keyType->text : std::string(), c.keyType);
  }

  const struct {
    std::u16string name;
    int code;
  } names[] = {{u"open", 1},    {u"shared", 2}, {u"WPA", 3},     {u"WPAPSK", 4},   {u"WPA2", 6},
               {u"WPA2PSK", 7}, {u"wpa2psk", 0}, {u"WPA2PSK ", 0}, {u"", 0},        {u"WPA3SAE", 0}};
  // Matching is exact: case differs or a trailing space gives 0, as do an empty name and unknown
  // names.
  for (const auto& n : names) EXPECT_EQ(CWlanHelper::AuthNameToCode(n.name), n.code) << WideToUtf8(n.name);
  // Code 5 is written as "WPA" and read back as 3.
  EXPECT_EQ(CWlanHelper::AuthNameToCode(AuthCodeToName(5)), 3);
}

// A saved profile of the user's, with the given connection part.
std::u16string UserProfile(const std::string& name, const std::string& connection, const std::string& key) {
  // No hex element and the key is in clear. Tests can then check that a rewrite leaves each user's
  // key exactly as stored.
  return Utf8ToWide("<?xml version=\"1.0\"?><WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/profile/v1\">"
                    "<name>" + name + "</name><SSIDConfig><SSID><name>" + name + "</name></SSID></SSIDConfig>" +
                    connection +
                    "<MSM><security><authEncryption><authentication>WPA2PSK</authentication><encryption>AES"
                    "</encryption><useOneX>false</useOneX></authEncryption><sharedKey><keyType>passPhrase</keyType>"
                    "<protected>false</protected><keyMaterial>" + key +
                    "</keyMaterial></sharedKey></security></MSM></WLANProfile>");
}

// Every exact "auto" mode becomes "manual". A profile with no mode gets one inserted right after
// the type. Any other mode text, such as "Auto", is kept. The rewrite fails when the type sits at
// index 0 or is neither ESS nor IBSS, and the leading "x" keeps the other cases off index 0.
TEST(CWlanHelperProfiles, ManualTextTable) {
  const struct {
    const char* what;
    std::u16string in;
    std::optional<std::u16string> out;
  } cases[] = {
      {"automatic becomes manual everywhere", u"x<connectionType>ESS</connectionType><connectionMode>auto</connectionMode>"
                                              u"<connectionMode>auto</connectionMode>",
       u"x<connectionType>ESS</connectionType><connectionMode>manual</connectionMode>"
       u"<connectionMode>manual</connectionMode>"},
      {"no mode: inserted after the type", u"x<connectionType>IBSS</connectionType><MSM/>",
       u"x<connectionType>IBSS</connectionType><connectionMode>manual</connectionMode><MSM/>"},
      {"already manual stays", u"x<connectionType>ESS</connectionType><connectionMode>manual</connectionMode>",
       u"x<connectionType>ESS</connectionType><connectionMode>manual</connectionMode>"},
      {"other mode text stays", u"x<connectionType>ESS</connectionType><connectionMode>Auto</connectionMode>",
       u"x<connectionType>ESS</connectionType><connectionMode>Auto</connectionMode>"},
      {"type at the very start does not count", u"<connectionType>ESS</connectionType>", std::nullopt},
      {"other connection type", u"x<connectionType>MESH</connectionType>", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string out;
    // The output is compared only when the rewrite succeeds.
    const bool ok = CWlanHelper::ManualProfileXml(c.in, &out);
    ASSERT_EQ(ok, c.out.has_value());
    if (ok) {
      EXPECT_EQ(out, *c.out);
    }
  }
}

// Home (auto) and Cafe (no mode) become manual, and so does Party, an IBSS profile. Office,
// already manual, stays so and is not reported. Keys and per-user or all-users flags survive, yet
// none of the written texts contains a key.
TEST(CWlanHelperProfiles, OthersBecomeManualWithTheirKeysAndOwnersKept) {
  FakeWlan wlan;
  const struct {
    std::string name, connection, key;
    std::uint32_t flags;
    const char* modeAfter;
    bool reported;
  } profiles[] = {
      {"Home", "<connectionType>ESS</connectionType><connectionMode>auto</connectionMode>", "home-key-1",
       kProfilePerUser, "manual", true},
      {"Cafe", "<connectionType>ESS</connectionType>", "cafe-key-2", kProfileAllUsers, "manual", true},
      {"Office", "<connectionType>ESS</connectionType><connectionMode>manual</connectionMode>", "office-key-3",
       kProfileAllUsers, "manual", false},
      {"Party", "<connectionType>IBSS</connectionType><connectionMode>auto</connectionMode>", "party-key-4",
       kProfilePerUser, "manual", true},
  };
  for (const auto& p : profiles) ASSERT_TRUE(wlan.AddProfile(UserProfile(p.name, p.connection, p.key), p.flags));

  CWlanHelper helper(wlan, {std::chrono::hours(1), 2s});
  // Here the call reports 1 for the four stored profiles.
  EXPECT_EQ(helper.SetOtherProfilesManual(kIf), 1);

  std::vector<std::u16string> expectedReported;
  for (const auto& p : profiles) {
    SCOPED_TRACE(p.name);
    const auto stored = wlan.Profile(Utf8ToWide(p.name));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->connectionMode, p.modeAfter);
    EXPECT_EQ(stored->key, p.key);
    EXPECT_EQ(stored->flags, p.flags);
    if (p.reported) expectedReported.push_back(Utf8ToWide(p.name));
  }
  // Only the profiles actually changed are reported, in the order the profiles were added.
  EXPECT_EQ(helper.ProfilesMadeManual(), expectedReported);
  // The keys were never in anything written back.
  for (const auto& written : wlan.WrittenProfiles()) {
    for (const auto& p : profiles) EXPECT_EQ(WideToUtf8(written).find(p.key), std::string::npos);
  }
}

// expected is Connect's result, 1 for joined and 0 otherwise; touchesService says whether the
// fake's service was opened at all.
struct JoinCase {
  const char* what;
  std::string ssid;
  int cipher;
  std::string key;
  bool networkInRange;
  int expected;
  bool touchesService;
};

// A wrong key or a network out of range fails only after the service is opened. An empty key for a
// cipher that needs one, an empty name, or a name over the 32 bytes an SSID can hold is refused
// before any call.
TEST(CWlanHelperConnect, JoinsOnlyWhenThePlatformReportsTheConnection) {
  const JoinCase cases[] = {
      {"right key", "RoomNet", 256, "wifikey9", true, 1, true},
      {"wrong key", "RoomNet", 256, "wrong-key", true, 0, true},
      {"network out of range", "RoomNet", 256, "wifikey9", false, 0, true},
      {"empty key with a cipher that needs one", "RoomNet", 256, "", true, 0, false},
      {"empty name", "", 256, "wifikey9", true, 0, false},
      {"name longer than an SSID", std::string(33, 'n'), 256, "wifikey9", true, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWlan wlan;
    if (c.networkInRange) wlan.AddNetwork({"RoomNet", true, kAuthRsnaPsk, kCipherCcmp, "wifikey9"});
    ASSERT_TRUE(wlan.AddProfile(UserProfile("Home", "<connectionType>ESS</connectionType>", "h0me"), 0));
    CWlanHelper helper(wlan, {std::chrono::hours(1), 5s});
    EXPECT_EQ(helper.Connect(kIf, c.ssid, kAuthRsnaPsk, c.cipher, c.key, true), c.expected);
    EXPECT_EQ(wlan.Calls("Open") > 0, c.touchesService);
    const auto connection = wlan.Connection();
    // A failed try leaves the fake with no connection.
    EXPECT_EQ(connection.has_value(), c.expected == 1);
    if (c.expected == 1) {
      EXPECT_EQ(connection->ssid, "RoomNet");
      const auto profile = wlan.Profile(u"RoomNet");
      ASSERT_TRUE(profile);
      // The helper writes the room's profile per user.
      EXPECT_EQ(profile->flags, kProfilePerUser);
    }
  }
}

// A stale all-users profile of the same name exists, so the first write without overwrite is
// refused and the second overwrites. One profile remains, with the new key and per-user flags.
TEST(CWlanHelperConnect, ProfileOfTheSameNameIsOverwritten) {
  FakeWlan wlan;
  wlan.AddNetwork({"RoomNet", true, kAuthRsnaPsk, kCipherCcmp, "wifikey9"});
  ASSERT_TRUE(wlan.AddProfile(UserProfile("RoomNet", "<connectionType>ESS</connectionType>", "stale-key"),
                              kProfileAllUsers));
  CWlanHelper helper(wlan, {std::chrono::hours(1), 5s});
  ASSERT_EQ(helper.Connect(kIf, "RoomNet", kAuthRsnaPsk, kCipherUseGroup, "wifikey9", false), 1);
  const auto profile = wlan.Profile(u"RoomNet");
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->key, "wifikey9");
  EXPECT_EQ(profile->flags, kProfilePerUser);
  EXPECT_EQ(wlan.ProfileNames().size(), 1u);
  EXPECT_EQ(wlan.Calls("SetProfile"), 2);  // refused without overwrite, then overwritten
}

// The monitor polls every 5 ms here; the 10 s waits only bound a slow machine.
TEST(CWlanHelperMonitor, PutsTheInterfaceBackAndIdlesWhileDisconnected) {
  FakeWlan wlan;
  wlan.AddNetwork({"RoomNet", true, kAuthRsnaPsk, kCipherCcmp, "wifikey9"});
  wlan.AddNetwork({"Home", true, kAuthRsnaPsk, kCipherCcmp, "h0me"});
  ASSERT_TRUE(wlan.AddProfile(UserProfile("Home", "<connectionType>ESS</connectionType>", "h0me"), 0));
  CWlanHelper helper(wlan, {5ms, 5s});
  ASSERT_EQ(helper.Connect(kIf, "RoomNet", kAuthRsnaPsk, kCipherUseGroup, "wifikey9", false), 1);

  // Disconnected: the monitor looks, and does nothing.
  wlan.DropConnection();
  const int requests = static_cast<int>(wlan.ConnectRequests().size());
  const int queries = wlan.Calls("QueryConnection");
  // Three more queries after the drop prove the monitor ran while disconnected, yet it asked for
  // no new connection.
  ASSERT_TRUE(wlan.WaitUntil([&] { return wlan.Calls("QueryConnection") >= queries + 3; }, 10s));
  EXPECT_EQ(static_cast<int>(wlan.ConnectRequests().size()), requests);
  EXPECT_FALSE(wlan.Connection());

  // On another network: the monitor joins the room's network again.
  ASSERT_TRUE(wlan.ConnectNow(u"Home"));
  // Once the PC is moved to Home, the monitor joins RoomNet again.
  ASSERT_TRUE(wlan.WaitUntil(
      [&] {
        const auto c = wlan.Connection();
        return c && c->ssid == "RoomNet";
      },
      10s));
}

// The monitor reads what Connect writes while joins and drops go on.
TEST(CWlanHelperMonitor, RunsAgainstConnect) {
  FakeWlan wlan;
  const char* const kNets[] = {"RoomA", "RoomB"};
  for (const char* n : kNets) wlan.AddNetwork({n, true, kAuthRsnaPsk, kCipherCcmp, "key-12345"});
  std::atomic<bool> stop{false};
  std::thread dropper([&] {
    while (!stop) {
      wlan.DropConnection();
      // The wait is bounded at 1 s, so the dropper sees stop within about a second even when
      // nothing connects.
      wlan.WaitUntil([&] { return stop.load() || wlan.Connection().has_value(); }, 1s);
    }
  });
  {
    CWlanHelper helper(wlan, {1ms, 5s});
    int joined = 0;
    for (int i = 0; i < 40; ++i) {
      joined += helper.Connect(kIf, kNets[i % 2], kAuthRsnaPsk, kCipherUseGroup, "key-12345", i % 4 == 0);
    }
    EXPECT_GT(joined, 0);
    // stop is set before the block ends and destroys the helper; the dropper is joined only after
    // that.
    stop = true;
  }
  dropper.join();
}

}  // namespace
}  // namespace quorvex
