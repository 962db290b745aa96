// The system's code check on the stub viewer's library and program, signed by
// our test publisher, by someone else, not at all, and signed then altered;
// and which bundles the viewer opens with that check.
#include <gtest/gtest.h>

#include "app/logic/zip_extract.h"
#include "core/text.h"
#include "quorvex/build_settings.h"
#include "viewer_test_util.h"

namespace quorvex {
namespace {

using namespace test;

std::u16string U16(const fs::path& path) {
  const std::wstring w = path.wstring();
  return std::u16string(w.begin(), w.end());
}

TEST(ViewerTrustWin, SystemCheckOfSignedUnsignedAndAlteredFiles) {
  auto trust = MakeSystemCodeTrust(Utf8ToWide(settings::CODE_PUBLISHER));
  const fs::path dir(QV_SIGNING_DIR);
  struct Case {
    const char* file;
    TrustVerdict want;
  } cases[] = {
      {"unsigned/PeerScopeDll.dll", TrustVerdict::kUnsigned},
      {"unsigned/PeerScope.exe", TrustVerdict::kUnsigned},
      {"altered.dll", TrustVerdict::kBadSignature},
      {"other/PeerScopeDll.dll", TrustVerdict::kWrongPublisher},
      {"other/PeerScope.exe", TrustVerdict::kWrongPublisher},
      {"missing.dll", TrustVerdict::kUnreadable},
      // Wine accepts a self-signed chain (Windows would want a trusted root),
      // so here the signer's name is what is left to check.
      {"ours/PeerScopeDll.dll", TrustVerdict::kTrusted},
      {"ours/PeerScope.exe", TrustVerdict::kTrusted},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(TrustVerdictName(trust->Check(U16(dir / c.file))), TrustVerdictName(c.want)) << c.file;
  }
}

// The viewer with the system's check, as the program has it. The refused
// bundles come first: once a library is loaded it stays for the process.
TEST(ViewerTrustWin, OnlyABundleWhoseLibraryAndProgramAreOursOpens) {
  struct Case {
    const char* what;
    const char* bundle;
    const char* program;  // replaces the bundle's program; null keeps it
    ViewerOpenOutcome want;
  } cases[] = {
      {"unsigned", "unsigned", nullptr, ViewerOpenOutcome::kUntrusted},
      {"signed by someone else", "other", nullptr, ViewerOpenOutcome::kUntrusted},
      {"our library, an unsigned program", "ours", "unsigned/PeerScope.exe", ViewerOpenOutcome::kUntrusted},
      {"our library, someone else's program", "ours", "other/PeerScope.exe", ViewerOpenOutcome::kUntrusted},
      // Its runtime library is unsigned: not ours to check.
      {"ours", "ours", nullptr, ViewerOpenOutcome::kOpened},
  };
  static OpenOutcomes outcomes;
  std::size_t opened = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = FreshFolder(L"trust");
    PeerScopeOptions options;  // the system's check for our publisher
    options.viewerFolder = folder.wstring();
    options.onOpenDone = outcomes.Sink();
    CPeerScope viewer(options);
    fs::copy_file(fs::path(QV_SIMS_DIR) / c.bundle / "peerscope.zip", folder / "PeerScope.zip");
    ASSERT_EQ(viewer.UnpackViewer((folder / "PeerScope.zip").wstring(), L""), 0);
    if (c.program != nullptr) {
      fs::copy_file(fs::path(QV_SIGNING_DIR) / c.program, folder / "PeerScope.exe",
                    fs::copy_options::overwrite_existing);
    }
    ASSERT_TRUE(viewer.CheckViewerFiles());
    // Opened from another current folder, as a later run of the program opens
    // the bundle without an unpack, with a program of that name there unchecked.
    const fs::path elsewhere = FreshFolder(L"elsewhere");
    fs::copy_file(fs::path(QV_SIGNING_DIR) / "unsigned/PeerScope.exe", elsewhere / "PeerScope.exe");
    fs::current_path(elsewhere);

    viewer.OpenAsync(UnitAt("127.0.0.1:1"));  // no key service: the page is opened anyway
    EXPECT_EQ(outcomes.Wait(opened++), std::optional<ViewerOpenOutcome>(c.want));
    const bool open = c.want == ViewerOpenOutcome::kOpened;
    EXPECT_EQ(fs::exists(folder / "stub-open.txt"), open);
    EXPECT_EQ(GetModuleHandleW((folder / "PeerScopeDll.dll").c_str()) != nullptr, open);
    if (open) {
      EXPECT_EQ(Lines(ReadAll(folder / "stub-open.txt")).at(3), "runtime 42 program 1");
      // The checked program was started, in its own folder.
      ASSERT_TRUE(WaitUntil([&] { return fs::exists(folder / "stub-program.txt"); }));
      const std::vector<std::string> started = Lines(ReadAll(folder / "stub-program.txt"));
      ASSERT_EQ(started.size(), 2u);
      EXPECT_TRUE(fs::equivalent(fs::u8path(started[0]), folder / "PeerScope.exe")) << started[0];
      EXPECT_TRUE(fs::equivalent(fs::u8path(started[1]), folder)) << started[1];
    }
    EXPECT_FALSE(fs::exists(elsewhere / "stub-program.txt"));
  }
}

}  // namespace
}  // namespace quorvex
