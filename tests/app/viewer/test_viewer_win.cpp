// The viewer against the simulator's web side: download, unpack and start of
// the stub viewer; each archive fault; a cancelled slow download.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "app/logic/version_compare.h"
#include "app/logic/zip_extract.h"
#include "app/logic/viewer_logic.h"
#include "quorvex/build_settings.h"
#include "viewer_test_util.h"

namespace quorvex {
namespace {

using namespace test;

std::string SimAddress(int unit) {
  const char* net = std::getenv("QV_VIEWER_SIM_NET");
  const char* port = std::getenv("QV_VIEWER_SIM_PORT");
  return std::string(net ? net : "127.44.9") + "." + std::to_string(unit) + ":" + (port ? port : "20180");
}

OpenOutcomes& Outcomes() {
  static OpenOutcomes outcomes;
  return outcomes;
}

std::vector<std::string> Listing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  return names;
}

// One folder for the stub library: once loaded it stays loaded for the process.
TEST(ViewerWin, DownloadUnpackAndOpenTheStubViewer) {
  const fs::path folder = FreshFolder(L"main");
  auto trust = std::make_shared<TrustingCheck>();
  PeerScopeOptions options;
  options.viewerFolder = folder.wstring();
  options.codeTrust = trust;
  options.onOpenDone = Outcomes().Sink();
  CPeerScope viewer(options);
  ResultWindow results;

  EXPECT_FALSE(viewer.CheckViewerFiles());
  EXPECT_EQ(viewer.GetLocalVersion(), "1.0");
  viewer.SetNotifyWindow(results.Handle());
  viewer.RequestDownload(UnitAt(SimAddress(1)), true);
  ASSERT_EQ(results.Next(), std::optional<WPARAM>(kViewerDownloaded));
  ASSERT_TRUE(WaitUntil([&] { return !viewer.Busy(); }));
  EXPECT_TRUE(viewer.CheckViewerFiles());
  EXPECT_TRUE(fs::exists(folder / "PeerScope.zip"));
  // Unpacking left the viewer folder as the current folder.
  EXPECT_EQ(fs::current_path().lexically_normal(), folder.lexically_normal());

  // Extracted files carry the archive's local date and time (2024-05-06 07:08:10).
  WIN32_FILE_ATTRIBUTE_DATA data{};
  ASSERT_TRUE(GetFileAttributesExW((folder / "swiftshader" / "libEGL.dll").c_str(), GetFileExInfoStandard, &data));
  FILETIME local{};
  SYSTEMTIME when{};
  FileTimeToLocalFileTime(&data.ftLastWriteTime, &local);
  FileTimeToSystemTime(&local, &when);
  EXPECT_EQ(std::vector<int>({when.wYear, when.wMonth, when.wDay, when.wHour, when.wMinute, when.wSecond}),
            std::vector<int>({2024, 5, 6, 7, 8, 10}));
  EXPECT_EQ(CompareFileTime(&data.ftCreationTime, &data.ftLastWriteTime), 0);

  // The base unit's "2.10" is newer than the bundle's "2.9", though not as text.
  EXPECT_EQ(viewer.GetLocalVersion(), "2.9");
  EXPECT_EQ(viewer.GetRemoteVersion(UnitAt(SimAddress(1))), "2.10");
  EXPECT_LT(CompareVersions(viewer.GetLocalVersion(), viewer.GetRemoteVersion(UnitAt(SimAddress(1)))), 0);

  // Another download unpacking while this open checks the program (both
  // files held by then), as a background run for another unit may: its
  // unpack fails and what was checked stays in place to be loaded and started.
  fs::copy_file(fs::path(QV_SIMS_DIR) / "other" / "peerscope.zip", folder / "Later.zip");
  std::atomic<int> laterUnpack{-1};
  trust->WhileChecking([&](const std::string& name) {
    if (name == kViewerProgramName && laterUnpack.load() < 0) {
      laterUnpack.store(viewer.UnpackViewer((folder / "Later.zip").wstring(), L""));
    }
  });

  // Open: key from the token, the PC address, the title from string 186.
  const fs::path record = folder / "stub-open.txt";
  viewer.SetPageIp(L"10.9.8.7");
  viewer.OpenAsync(UnitAt(SimAddress(1)));
  ASSERT_EQ(Outcomes().Wait(0), std::optional<ViewerOpenOutcome>(ViewerOpenOutcome::kOpened));
  trust->WhileChecking({});
  EXPECT_EQ(laterUnpack.load(), static_cast<int>(ExtractResult::kEntryFailed));
  for (const char* name : kViewerCheckedPrograms) {
    EXPECT_TRUE(ReadAll(folder / name) == ReadAll(fs::path(QV_SIGNING_DIR) / "ours" / name)) << name << " replaced";
  }
  const std::string key = MakePageKey(settings::VIEWER_KEY_PREFIX, "sim-token-0001", settings::VIEWER_KEY_SUFFIX);
  // The library found its runtime by bare name and started its program by it.
  EXPECT_EQ(Lines(ReadAll(record)),
            (std::vector<std::string>{"http://" + SimAddress(1) + "/desktop_share.html?key=" + key + "&ip=10.9.8.7",
                                      "Quorvex Local Display", "1280 720 1", "runtime 42 program 1"}));
  EXPECT_TRUE(WaitUntil([] { return IsViewerOpen(); }));
  EXPECT_NE(FindWindowW(L"QuorvexStubViewer", L"Quorvex Local Display"), nullptr);
  wchar_t dllFolder[MAX_PATH] = {};
  GetDllDirectoryW(MAX_PATH, dllFolder);
  EXPECT_EQ(fs::path(dllFolder).lexically_normal(), folder.lexically_normal());
  ASSERT_TRUE(WaitUntil([&] { return !ReadAll(folder / "stub-program.txt").empty(); }));
  EXPECT_EQ(Lines(ReadAll(folder / "stub-program.txt")),
            (std::vector<std::string>{(folder / "PeerScope.exe").u8string(), folder.u8string()}));
  // Only what this program loads and starts was checked, not the runtime,
  // and neither could be rewritten while it was checked.
  EXPECT_EQ(trust->Seen(), (std::set<std::string>{"PeerScope.exe", "PeerScopeDll.dll"}));
  EXPECT_TRUE(trust->WritableWhileChecked().empty());

  // A key reply without its status marker still opens the page, keyed by the
  // two fixed texts alone; no "&ip=" without a PC address.
  fs::remove(record);
  viewer.SetPageIp(L"");
  viewer.OpenAsync(UnitAt(SimAddress(7)));
  ASSERT_EQ(Outcomes().Wait(1), std::optional<ViewerOpenOutcome>(ViewerOpenOutcome::kOpened));
  const std::string plainKey = MakePageKey(settings::VIEWER_KEY_PREFIX, "", settings::VIEWER_KEY_SUFFIX);
  EXPECT_EQ(Lines(ReadAll(record)).at(0), "http://" + SimAddress(7) + "/desktop_share.html?key=" + plainKey);

  // The library is loaded, but the programs it starts come from the folder,
  // which a later download may have replaced: each open checks them again.
  fs::remove(record);
  trust->Refuse();
  viewer.OpenAsync(UnitAt(SimAddress(1)));
  ASSERT_EQ(Outcomes().Wait(2), std::optional<ViewerOpenOutcome>(ViewerOpenOutcome::kUntrusted));
  EXPECT_FALSE(fs::exists(record));

  // With the bundle present a request only queues: nothing is downloaded.
  fs::remove(folder / "PeerScope.zip");
  viewer.RequestDownload(UnitAt(SimAddress(1)), false);
  EXPECT_FALSE(results.Next(std::chrono::milliseconds(300)));
  EXPECT_FALSE(fs::exists(folder / "PeerScope.zip"));
}

TEST(ViewerWin, FaultsFailAndLeaveNoFile) {
  struct Case {
    const char* what;
    int unit;
    bool background;
    WPARAM want;
  } cases[] = {
      {"no length", 2, true, kViewerNoDownload},
      {"length 0", 3, false, kViewerNoDownload},
      {"404 page with status 200", 4, true, kViewerNoDownload},
      {"body cut short", 5, false, kViewerNoDownload},
      {"archive that does not unpack", 8, true, kViewerUnpackFailed},
      {"more announced than a bundle can be", 13, false, kViewerRefused},
      {"nobody listening", 9, true, kViewerNoDownload},
      {"good, in the foreground", 1, false, kViewerDownloaded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = FreshFolder(L"fault");
    PeerScopeOptions options;
    options.viewerFolder = folder.wstring();
    options.codeTrust = std::make_shared<TrustingCheck>();
    CPeerScope viewer(options);
    ResultWindow results;
    viewer.SetNotifyWindow(results.Handle());
    viewer.RequestDownload(UnitAt(SimAddress(c.unit)), c.background);
    EXPECT_EQ(results.Next(), std::optional<WPARAM>(c.want));
    viewer.CancelDownload();  // joins the worker
    if (c.want == kViewerNoDownload || c.want == kViewerRefused) {
      EXPECT_TRUE(Listing(folder).empty());
    }
    if (c.want == kViewerDownloaded) {
      EXPECT_TRUE(viewer.CheckViewerFiles());
    }
    EXPECT_FALSE(viewer.Busy());
  }
}

TEST(ViewerWin, AFailedJobGivesWayToTheNextAndASuccessDropsTheRest) {
  const fs::path folder = FreshFolder(L"queue");
  PeerScopeOptions options;
  options.viewerFolder = folder.wstring();
  options.codeTrust = std::make_shared<TrustingCheck>();
  CPeerScope viewer(options);
  ResultWindow results;
  viewer.SetNotifyWindow(results.Handle());
  fs::copy_file(fs::path(QV_SIMS_DIR) / "ours" / "peerscope.zip", folder / "PeerScope.zip");
  ASSERT_EQ(viewer.UnpackViewer((folder / "PeerScope.zip").wstring(), L""), 0);
  fs::remove(folder / "PeerScope.zip");
  // With the bundle present these only queue.
  for (int unit : {5, 2, 30}) viewer.RequestDownload(UnitAt(SimAddress(unit)), true);
  EXPECT_FALSE(viewer.Busy());
  viewer.DeleteViewerCore();
  ASSERT_FALSE(viewer.CheckViewerFiles());
  // Smallest address first: .2 (no length) fails, .30 succeeds, .5 and .9 are dropped.
  viewer.RequestDownload(UnitAt(SimAddress(9)), true);
  EXPECT_EQ(results.Next(), std::optional<WPARAM>(kViewerDownloaded));
  EXPECT_TRUE(WaitUntil([&] { return !viewer.Busy(); }));
  EXPECT_FALSE(results.Next(std::chrono::milliseconds(300)));
  EXPECT_TRUE(viewer.CheckViewerFiles());
  // The window was let go after the success: a later run reports to nobody.
  fs::remove(folder / "libcef.dll");
  viewer.RequestDownload(UnitAt(SimAddress(2)), true);
  EXPECT_TRUE(WaitUntil([&] { return !viewer.Busy(); }));
  viewer.CancelDownload();
  EXPECT_FALSE(results.Next(std::chrono::milliseconds(300)));
}

TEST(ViewerWin, CancelDuringASlowBodyRemovesThePartialFile) {
  const fs::path folder = FreshFolder(L"slow");
  PeerScopeOptions options;
  options.viewerFolder = folder.wstring();
  options.codeTrust = std::make_shared<TrustingCheck>();
  CPeerScope viewer(options);
  ResultWindow results;
  viewer.SetNotifyWindow(results.Handle());
  // A read given up on can still complete inside the internet layer after the
  // download has left it: what it writes then must land nowhere in use. Many
  // cancels in one process give such late writes their chance to do harm.
  // The archive grows a block every 50 ms. Cancels come as soon as it is
  // created, and once it holds two blocks: by then the download has waited
  // for its body at least once and carried on.
  constexpr std::uintmax_t kCancelAtSize[] = {0, 2048};
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const std::uintmax_t cancelAt = kCancelAtSize[round % 2];
    viewer.RequestDownload(UnitAt(SimAddress(6)), true);
    ASSERT_TRUE(WaitUntil([&] {
      std::error_code error;
      const auto size = fs::file_size(folder / "PeerScope.zip", error);
      return !error && size >= cancelAt;
    })) << "the download ended before the archive held " << cancelAt << " bytes";
    EXPECT_TRUE(viewer.Busy());
    // The body takes many seconds more: a cancel that let it run on would end
    // with the archive downloaded, not with no download and no file.
    viewer.CancelDownload();
    EXPECT_FALSE(viewer.Busy());
    ASSERT_EQ(results.Next(), std::optional<WPARAM>(kViewerNoDownload));
    ASSERT_TRUE(Listing(folder).empty());
  }
  // And a whole download after them all still arrives whole.
  viewer.RequestDownload(UnitAt(SimAddress(1)), true);
  EXPECT_EQ(results.Next(), std::optional<WPARAM>(kViewerDownloaded));
  EXPECT_TRUE(WaitUntil([&] { return !viewer.Busy(); }));
  EXPECT_TRUE(viewer.CheckViewerFiles());
}

// At program exit: once shut down, no request starts a download and no open
// reaches the viewer library.
TEST(ViewerWin, AfterShutdownNothingStartsOrOpens) {
  const fs::path folder = FreshFolder(L"shutdown");
  OpenOutcomes outcomes;
  PeerScopeOptions options;
  options.viewerFolder = folder.wstring();
  options.codeTrust = std::make_shared<TrustingCheck>();
  options.onOpenDone = outcomes.Sink();
  CPeerScope viewer(options);
  ResultWindow results;
  viewer.SetNotifyWindow(results.Handle());
  viewer.Shutdown();
  for (bool background : {true, false}) viewer.RequestDownload(UnitAt(SimAddress(1)), background);
  EXPECT_FALSE(viewer.Busy());
  EXPECT_FALSE(results.Next(std::chrono::milliseconds(500)));
  viewer.OpenAsync(UnitAt(SimAddress(1)));
  EXPECT_FALSE(outcomes.Wait(0, std::chrono::seconds(2)));
  EXPECT_TRUE(Listing(folder).empty());
}

TEST(ViewerWin, VersionsWhenThereIsNone) {
  const fs::path folder = FreshFolder(L"version");
  PeerScopeOptions options;
  options.viewerFolder = folder.wstring();
  CPeerScope viewer(options);
  EXPECT_EQ(viewer.GetLocalVersion(), "1.0");
  EXPECT_EQ(viewer.GetRemoteVersion(UnitAt(SimAddress(9))), "1.0");  // nobody listening
  EXPECT_EQ(viewer.GetRemoteVersion(UnitAt("")), "1.0");
  std::ofstream(folder / "version.ini") << "[libinfo]\nother=1\n";
  EXPECT_EQ(viewer.GetLocalVersion(), "");  // older than any version of the base unit
  EXPECT_LT(CompareVersions(viewer.GetLocalVersion(), "0.1"), 0);
}

}  // namespace
}  // namespace quorvex
