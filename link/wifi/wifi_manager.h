// The Wi-Fi manager keeps the texts of the dongle's configuration record: the
// receiver it pairs with, that receiver's Wi-Fi network and key, and the
// administrator password for the automatic connection. It also scans the
// drives for the dongle's volume, joins the receiver's network (asking the
// user for the key when needed) and puts the PC back on its previous network
// at exit.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/conn_config.h"
#include "core/secure_wipe.h"
#include "core/usb_storage.h"
#include "link/wifi/manual_profiles.h"
#include "link/wifi/wifi_prompt.h"
#include "link/wifi/wlan_api.h"
#include "link/wifi/wlan_helper.h"

namespace quorvex {

class CUsbDevice;

// The record texts (ANSI), as one copy taken under the dongle lock.
struct DongleRecordTexts {
  std::string receiverName, wifiSsid, adminPassword, wifiKey, spare, serialNumber, recordPath;
  // The network name and key as the record carries them (UTF-8): the join
  // uses these bytes, since an ANSI copy can lose characters.
  std::string wifiSsidUtf8, wifiKeyUtf8;

  DongleRecordTexts() = default;
  DongleRecordTexts(const DongleRecordTexts&) = default;
  DongleRecordTexts& operator=(const DongleRecordTexts&) = default;
  // A copy leaves no password behind when it goes.
  ~DongleRecordTexts() { WipeSecrets(); }
  void WipeSecrets() {
    SecureWipe(adminPassword);
    SecureWipe(wifiKey);
    SecureWipe(wifiKeyUtf8);
  }
};

// What one pass over the drives read: the result and the last record met on
// the way (matched or not). Its passwords are wiped when it goes.
struct DongleDriveScan {
  DongleScanResult scan;
  std::string lastPath;
  std::optional<ConnConfigRecord> lastRecord;

  DongleDriveScan() = default;
  DongleDriveScan(const DongleDriveScan&) = delete;
  DongleDriveScan& operator=(const DongleDriveScan&) = delete;
  ~DongleDriveScan();
};

// Results of CWifiManager::ConnectWiFi.
enum WifiJoinResult : int {
  kWifiJoinFailed = 0,
  kWifiJoined = 1,
  kWifiNetworkNotFound = -1998,
  kWifiAlreadyOnNetwork = -1999,
};

struct WifiManagerTiming {
  std::chrono::milliseconds scanWait{2000};
  std::chrono::milliseconds afterPromptJoin{1000};  // the prompt's pause before it closes
  std::chrono::milliseconds afterPromptOk{500};
  WlanHelperTiming helper;
};

class CWifiManager {
 public:
  // Defined by each program (the main program's services), so that a test
  // build can put the manager over a simulated drive and Wi-Fi service.
  static CWifiManager& Instance();
  // The dongle's presence thread scans the drives through `storage` and keeps
  // it while a scan that a stop left behind still waits on a drive.
  CWifiManager(std::shared_ptr<IUsbStorage> storage, CUsbDevice& usb, WlanApi& wlan = NoWlanApi(),
               WifiManagerTiming timing = {});
  // Without shared ownership: `storage` must outlive every scan through it.
  CWifiManager(IUsbStorage& storage, CUsbDevice& usb, WlanApi& wlan = NoWlanApi(), WifiManagerTiming timing = {});
  // Stops the dongle's presence thread when it scans through this manager.
  ~CWifiManager();
  CWifiManager(const CWifiManager&) = delete;
  CWifiManager& operator=(const CWifiManager&) = delete;

  // Scans C: to Z: for the dongle's volume. vid and pid 0 accept any record;
  // with `cdRomMark` a CD-ROM drive met on the way sets the dongle's CD-ROM
  // flag. Returns 1 when found, else 0.
  int FindUDiskDevice(std::uint16_t vid, std::uint16_t pid, bool cdRomMark);
  // FindUDiskDevice in its two halves, for the presence thread: the drives
  // are read without touching the manager (the caller holds the scan lock),
  // and the result is then taken over under the dongle's lock.
  static void ReadDrives(IUsbStorage& storage, std::uint16_t vid, std::uint16_t pid, DongleDriveScan* out);
  int TakeDriveScan(const DongleDriveScan& drives, bool cdRomMark);
  std::shared_ptr<IUsbStorage> Storage() const { return m_storage; }
  // Reads the record at the stored record path: 0 read, -1 refused.
  int ReadConfigFileInfo();
  void SetRecordPath(const std::string& path);

  DongleRecordTexts RecordTexts() const;

  // The join runs on a worker (it waits seconds for the platform); its
  // prompt is the GUI thread's, and a key the user types is joined on the
  // prompt's thread meanwhile. The restore must not run beside a join:
  // AbortJoin first, then the restore once the join has returned.
  // Mode 0 tries the record's key first; mode -1 asks the user at once, with
  // the wrong-key note. Returns a WifiJoinResult. A join that fails or that
  // the user gives up undoes at once what it changed: the user's profiles
  // are automatic again, the profile it wrote is left manual and the PC goes
  // back to the network it was on (or the radio off again).
  int ConnectWiFi(int mode);
  // At exit, before the restore: a join under way gives up its waits (the
  // scan, the platform's outcome, the pauses) and no new one starts. For good.
  void AbortJoin() { m_bAbort.store(true); }
  bool JoinAborted() const { return m_bAbort.load(); }
  // Closes the prompt, switches back what the joins changed and puts the PC
  // back on its previous network. Called once at exit, when no join runs.
  void RestorePrevious();
  void ClosePwdDialog();
  // Where the profiles switched to manual are kept across runs; without a
  // store they live in memory only. Set once, before any join.
  void SetManualProfileStore(std::unique_ptr<ManualProfileStore> store);
  // Switches back what an earlier run left manual (its restore could not
  // finish: no interface at exit, or a crash). Waits on the Wi-Fi service,
  // and on a join under way: not on the GUI thread. A join that comes first
  // makes this restore itself before its own changes.
  void FinishInterruptedRestore();
  // The first interface's software radio state: 1 on, 2 off, 0 unknown.
  int GetWlanRadioState();
  bool SetWlanRadio(bool on);

  // The manager owns the prompt; without one, a join that needs a key fails.
  void SetPasswordPrompt(std::unique_ptr<IWifiPasswordPrompt> prompt);
  IWifiPasswordPrompt* PasswordPrompt() const { return m_prompt.get(); }

  // 2 while the radio is on only because a join switched it on, else 1.
  int RadioStateAtJoin() const { return m_radioSwitchedOn ? kRadioOff : kRadioOn; }
  const std::u16string& PreviousNetwork() const { return m_previousProfile; }
  // Profiles this run or an earlier one switched to manual and did not switch back yet.
  std::vector<ManualProfile> ProfilesLeftManual() const;

 private:
  // The prompt: asks, and stores the key that joined. Mode and authentication
  // name as the prompt opens with them.
  bool AskForKey(const std::string& ssid, const std::u16string& authName, int mode);
  // One join with a key the user typed.
  WifiKeyAttempt JoinWithTypedKey(const std::string& ssid, std::u16string* authName, const std::string& keyUtf8);
  // What one ConnectWiFi changed, so that a failed one can be undone.
  struct JoinChanges {
    bool radioWasSwitchedOn = false;      // m_radioSwitchedOn when the join began
    std::u16string previousBefore;        // m_previousProfile when the join began
    std::u16string startedOn;             // profile the PC was connected with; empty: none
    bool mayHaveMoved = false;            // a connection was requested
    std::vector<ManualProfile> madeManual;
    std::optional<std::pair<WlanGuid, std::u16string>> wroteProfile;  // ours, for the room's network
  };
  int ConnectSteps(int mode, const std::string& ssid, const std::string& keyUtf8);
  void UndoFailedJoin(const JoinChanges& changes);
  // Runs a join through a helper and remembers the profiles it made manual.
  int JoinWithKey(const WlanGuid& iface, const std::string& ssid, int auth, const std::string& keyUtf8);
  // Switches the profiles back to automatic connection; returns those that
  // could not be (their interface is absent, or the write failed).
  std::vector<ManualProfile> SwitchBackToAutomatic(const std::vector<ManualProfile>& profiles);
  // Switches back every profile this run and earlier ones left manual.
  void RestoreAutomaticProfiles();
  // The caller holds m_profilesLock.
  void SaveManualProfiles();
  // The caller holds m_joinOrder.
  void FinishEarlierRestore();
  // Keeps the network the PC was on when the running join began.
  void SavePrevious();
  // A pause of a join; false when the join was aborted meanwhile.
  bool Pause(std::chrono::milliseconds length) const;

  // The caller holds the dongle lock.
  void ApplyRecord(const std::string& path, const ConnConfigRecord& record);

  const std::shared_ptr<IUsbStorage> m_storage;
  CUsbDevice& m_usb;
  DongleRecordTexts m_texts;  // guarded by the dongle's lock
  // The key that joined after the user typed it, and the network (UTF-8) it
  // is for. The presence poll re-reads the record every 200 ms; the key
  // outlives those reads while they name the same network, and goes with the
  // first record of another one. Guarded by the dongle's lock.
  std::string m_typedKeySsid, m_typedKeyUtf8;

  WlanApi& m_wlan;
  const WifiManagerTiming m_timing;
  std::unique_ptr<IWifiPasswordPrompt> m_prompt;
  // Set once by the join that found the radio off; cleared when the restore
  // switched it off again, so a second join cannot forget it.
  bool m_radioSwitchedOn = false;
  // The profile the PC was connected with before the last join from another
  // network; restored as it stands.
  std::u16string m_previousProfile;
  std::optional<std::u16string> m_candidatePrevious;  // during ConnectWiFi
  // Profiles the joins switched from automatic to manual connection, as the
  // store keeps them too.
  mutable std::mutex m_profilesLock;
  std::vector<ManualProfile> m_madeManual;
  std::unique_ptr<ManualProfileStore> m_store;
  // The changes of the running join, under m_profilesLock: a key typed into
  // the prompt is joined on the prompt's thread.
  JoinChanges m_join;
  // Held by a join throughout and by the start's restore: the restore must
  // neither run beside a join nor switch back what a join of this run did.
  std::mutex m_joinOrder;
  bool m_earlierRestoreDone = false;  // under m_joinOrder
  std::atomic<bool> m_bAbort{false};
};

}  // namespace quorvex
