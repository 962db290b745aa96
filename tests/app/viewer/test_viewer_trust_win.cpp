// The system's code check on the stub viewer library, and a bundle whose
// library is not signed by our publisher is never loaded.
#include <gtest/gtest.h>

#include "app/logic/zip_extract.h"
#include "quorvex/build_settings.h"
#include "viewer_test_util.h"
#include "core/text.h"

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
      {"unsigned.dll", TrustVerdict::kUnsigned},
      {"altered.dll", TrustVerdict::kBadSignature},
      {"other.dll", TrustVerdict::kWrongPublisher},
      {"missing.dll", TrustVerdict::kUnreadable},
      // Wine accepts a self-signed chain (Windows would want a trusted root),
      // so here the signer's name is what is left to check.
      {"signed.dll", TrustVerdict::kTrusted},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(TrustVerdictName(trust->Check(U16(dir / c.file))), TrustVerdictName(c.want)) << c.file;
  }
}

TEST(ViewerTrustWin, UnsignedStubIsNeverLoaded) {
  const fs::path folder = FreshFolder(L"trust");
  static OpenOutcomes outcomes;
  PeerScopeOptions options;  // the system's check
  options.viewerFolder = folder.wstring();
  options.onOpenDone = outcomes.Sink();
  CPeerScope viewer(options);
  fs::copy_file(fs::path(QV_BUNDLE_DIR) / "peerscope.zip", folder / "PeerScope.zip");
  ASSERT_EQ(viewer.UnpackViewer((folder / "PeerScope.zip").wstring(), L""), 0);
  ASSERT_TRUE(viewer.CheckViewerFiles());

  viewer.OpenAsync(UnitAt("127.0.0.1:1"));  // no key service: the page is opened anyway
  EXPECT_EQ(outcomes.Wait(0), std::optional<ViewerOpenOutcome>(ViewerOpenOutcome::kUntrusted));
  EXPECT_FALSE(fs::exists(folder / "stub-open.txt"));
  EXPECT_FALSE(IsViewerOpen());
  EXPECT_EQ(GetModuleHandleW((folder / "PeerScopeDll.dll").c_str()), nullptr);
}

}  // namespace
}  // namespace quorvex
