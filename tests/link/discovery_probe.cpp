// Runs the PC side of discovery inside the namespace harness and prints what
// it saw, for tests/link/discovery.sh.
//   discovery_probe [--dongle] search <wait-ms> [<units>]
//   discovery_probe password <address> <wait-ms> <password> [<admin> [<serial>]]
//   discovery_probe cycle <rounds>
//   discovery_probe stop-while-held
// Exit: 0 done, 1 failed, 3 refused because the network is not isolated.
#if defined(_WIN32)
#include <windows.h>
#include <tlhelp32.h>
#else
#include <dirent.h>
#endif

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/net/device_search.h"
#include "support/net_guard.h"

namespace {

using quorvex::CDeviceSearch;
using quorvex::DeviceInfo;

int ThreadCount() {
#if defined(_WIN32)
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL ok = Thread32First(snapshot, &entry); ok; ok = Thread32Next(snapshot, &entry))
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
  CloseHandle(snapshot);
  return count;
#else
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return -1;
  int count = 0;
  while (dirent* e = readdir(dir))
    if (e->d_name[0] != '.') ++count;
  closedir(dir);
  return count;
#endif
}

// The thread count once it is `want`, or the last count after 10 s. A thread
// that was just joined can still be listed for a moment while the system
// finishes its exit; a thread left running stays.
int ThreadCountOnce(int want) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int count = ThreadCount();
  while (count != want && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    count = ThreadCount();
  }
  return count;
}

class CountingSink : public quorvex::IDeviceFoundSink {
 public:
  void OnDeviceFound(const DeviceInfo&) override { ++calls; }
  std::atomic<int> calls{0};  // written under the search's map lock, read by the probe
};

class FixedDongle : public quorvex::IDongleState {
 public:
  bool IsDongleFound() const override { return true; }
};

// Searches for waitMs, or, given `want`, until that many units were found
// (waitMs then only bounds it) and a little longer, for an answer that
// would wrongly count twice.
int Search(CDeviceSearch& search, int waitMs, int want) {
  CountingSink sink;
  search.SetDeviceFoundSink(&sink);
  search.StartSearchDevice();
  std::printf("sockets multicast=%zu broadcast=%zu\n", search.MulticastSocketCount(), search.BroadcastSocketCount());
  if (want <= 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
  } else {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (sink.calls.load() < want && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  search.StopSearchDevice();
  std::vector<DeviceInfo> list;
  search.TakeDeviceList(list);
  search.SetDeviceFoundSink(nullptr);
  for (const DeviceInfo& d : list) {
    std::printf("found ip=%s room=%s text2=%s password=%d caps=0x%08x id=%s\n", d.szIpAddress, d.szRoomName,
                d.szAnnounceText2, static_cast<int>(d.bPasswordRequired), static_cast<unsigned>(d.dwCapabilities),
                d.szDeviceId);
  }
  std::printf("callbacks=%d records=%zu\n", sink.calls.load(), list.size());
  return 0;
}

int Password(CDeviceSearch& search, int argc, char** argv) {
  const char* admin = argc > 5 ? argv[5] : "";
  const char* serial = argc > 6 ? argv[6] : "";
  const int started = search.SendPasswordUdp(argv[2], argv[4], admin, serial);
  if (started != 1) {
    std::printf("verdict=not-started(%d)\n", started);
    return 1;
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atoi(argv[3]));
  while (search.PasswordResult() == quorvex::kPasswordPending && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::int32_t result = search.PasswordResult();
  search.EndPasswordCheck();
  std::printf("verdict=%s\n", result == quorvex::kPasswordAccepted   ? "accepted"
                              : result == quorvex::kPasswordRefused ? "refused"
                                                                    : "pending");
  return 0;
}

// Start and stop again and again, then destroy a searching object; the threads
// must all be gone afterwards.
int Cycle(CDeviceSearch& search, int rounds) {
  const int before = ThreadCount();
  search.StartSearchDevice();
  search.StopSearchDevice();
  const int baseline = ThreadCountOnce(before);
  int most = baseline;
  for (int i = 0; i < rounds; ++i) {
    search.StartSearchDevice();
    if (i == 0) most = ThreadCount();
    search.StopSearchDevice();
  }
  const int after = ThreadCountOnce(baseline);
  {
    // Destroyed while searching: the destructor joins the receive threads.
    CDeviceSearch other;
    other.StartSearchDevice();
  }
  const int afterDestroy = ThreadCountOnce(baseline);
  std::printf("threads baseline=%d searching=%d after=%d after-destroy=%d rounds=%d\n", baseline, most, after,
              afterDestroy, rounds);
  return after == baseline && afterDestroy == baseline && most > baseline ? 0 : 1;
}

// Holds the first receive thread that reports a unit until released, or
// until a generous deadline passes (then says so).
class HoldingSink : public quorvex::IDeviceFoundSink {
 public:
  void OnDeviceFound(const DeviceInfo&) override {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_entered = true;
    m_changed.notify_all();
    if (!m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_released; })) m_lapsed = true;
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(5), [this] { return m_entered; });
  }
  // Whether the holding ended by the deadline rather than by Release.
  bool Lapsed() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lapsed;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_entered = false, m_released = false, m_lapsed = false;
};

// A stop whose join waits for a receive thread (held in the sink) holds no
// lock meanwhile: the search's socket lists answer, already empty.
int StopWhileHeld(CDeviceSearch& search) {
  HoldingSink sink;
  search.SetDeviceFoundSink(&sink);
  search.StartSearchDevice();
  if (!sink.WaitEntered()) {
    std::printf("no unit reported\n");
    search.StopSearchDevice();
    return 1;
  }
  std::thread stopper([&] { search.StopSearchDevice(); });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  bool emptied = false;
  while (!emptied && std::chrono::steady_clock::now() < end) {
    emptied = search.MulticastSocketCount() == 0 && search.BroadcastSocketCount() == 0;
    if (!emptied) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const bool held = !sink.Lapsed();
  sink.Release();
  stopper.join();
  search.SetDeviceFoundSink(nullptr);
  std::printf("stop while held: lists-emptied=%d sink-still-held=%d\n", emptied ? 1 : 0, held ? 1 : 0);
  return emptied && held ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string why;
  if (!quorvex::test::NetworkIsIsolated(&why)) {
    std::fprintf(stderr, "refused: network not isolated (%s)\n", why.c_str());
    return 3;
  }
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  FixedDongle dongle;
  CDeviceSearch search;
  if (argc > 1 && std::strcmp(argv[1], "--dongle") == 0) {
    search.SetDongleState(&dongle);
    ++argv;
    --argc;
  }
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "search") == 0)
    return Search(search, std::atoi(argv[2]), argc == 4 ? std::atoi(argv[3]) : 0);
  if (argc >= 5 && argc <= 7 && std::strcmp(argv[1], "password") == 0) return Password(search, argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "cycle") == 0) return Cycle(search, std::atoi(argv[2]));
  if (argc == 2 && std::strcmp(argv[1], "stop-while-held") == 0) return StopWhileHeld(search);
  std::fprintf(stderr,
               "usage: discovery_probe [--dongle] search <ms> [<units>] | password <addr> <ms> <pw> [<admin> [<serial>]] |"
               " cycle <n> | stop-while-held\n");
  return 1;
}
