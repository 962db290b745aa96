#include "app/logic/zip_extract.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "core/text.h"
#include "zip_writer.h"

namespace fs = std::filesystem;

namespace quorvex {
namespace {

using test::ZipEntry;
using test::WriteZip;

class ZipExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937_64 rng(std::random_device{}());
    m_root = fs::temp_directory_path() / ("qvx-unzip-" + std::to_string(rng()));
    m_target = m_root / "target";
    fs::create_directories(m_target);
    m_cwd = fs::current_path();
  }
  void TearDown() override {
    // An extraction into the archive's own folder moves the current folder there.
    std::error_code ec;
    fs::current_path(m_cwd, ec);
    fs::remove_all(m_root, ec);
  }

  // An empty target. The last extraction made it the current folder, which
  // Windows does not let go: step out of it first.
  void FreshTarget() {
    fs::current_path(m_root);
    fs::remove_all(m_target);
    fs::create_directories(m_target);
  }

  fs::path Archive(const std::vector<ZipEntry>& entries, const std::string& name = "bundle.zip") {
    const fs::path path = m_target / name;
    EXPECT_TRUE(WriteZip(path.string(), entries));
    return path;
  }

  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  // Every path under the root, relative to it, except the archives.
  std::vector<std::string> Tree() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(m_root)) {
      const std::string rel = fs::relative(e.path(), m_root).generic_string();
      if (e.path().extension() != ".zip") out.push_back(rel);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path m_root;
  fs::path m_target;
  fs::path m_cwd;
};

TEST_F(ZipExtractTest, HostileNamesLandNowhereAndTheRestIsExtracted) {
  const char* hostile[] = {
      "../evil.txt",          "a/../../evil.txt", "a/b/../../../evil.txt", "..\\evil.txt",
      "a\\..\\..\\evil.txt",  "/evil.txt",        "\\evil.txt",            "C:/evil.txt",
      "C:evil.txt",           "c:\\evil.txt",     "..",                    "./../evil.txt",
      "a/../inside.txt",      "ok.txt:stream",    "a/..",                  "../",
      "CON",                  "sub/nul.txt",      "Com1.log/x.txt",        "file. ",
  };
  for (const char* name : hostile) {
    SCOPED_TRACE(name);
    FreshTarget();
    const fs::path zip = Archive({{name, "evil"}, {"good.txt", "fine"}});
    ExtractReport report;
    EXPECT_EQ(ExtractZipToFolder(zip, {}, {}, {}, &report), ExtractResult::kOk);
    EXPECT_EQ(report.refused, 1u);
    EXPECT_EQ(report.files, 1u);
    EXPECT_EQ(Tree(), (std::vector<std::string>{"target", "target/good.txt"}));
    EXPECT_FALSE(fs::exists(m_root.parent_path() / "evil.txt"));
  }
}

// Names Windows maps to a device (or, with a trailing dot or space, to
// another name than the one stored) are refused in any step of the path; names
// that only look like them are kept.
TEST(SafeEntryPathTest, DeviceNamesAndTrailingDotsOrSpaces) {
  struct Case {
    std::u16string name;
    bool safe;
  } cases[] = {
      {u"CON", false},          {u"con", false},           {u"Nul.txt", false},        {u"aux.tar.gz", false},
      {u"PRN", false},          {u"COM1", false},          {u"com9.dat", false},       {u"LPT1", false},
      {u"lpt9.x", false},       {u"CON .txt", false},      {u"nul  .txt", false},      {u"nul.", false},
      {u"NUL ", false},         {u"CONIN$", false},        {u"conout$.txt", false},    {u"COM\u00b9", false},
      {u"lpt\u00b3.log", false}, {u"a/CON/b.txt", false}, {u"dir\\AUX\\f", false}, {u"PRN/", false},
      {u"a/b./c.txt", false},   {u"a/b /c.txt", false},    {u"file.txt.", false},      {u"... ", false},
      {u".. /x", false},        {u"...", false},
      {u"CONSOLE.txt", true},   {u"com10", true},          {u"lpt", true},             {u"nul_x", true},
      {u"aux-file.dat", true},  {u"xCON", true},           {u"con-x/f.txt", true},      {u"COMA", true},
      {u"con_/f.txt", true},    {u"a/.hidden", true},      {u"a/./b.txt", true},       {u"COM\u00b4", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WideToUtf8(c.name));
    fs::path relative;
    bool folder = false;
    EXPECT_EQ(SafeEntryPath(c.name, &relative, &folder), c.safe);
  }
}

TEST_F(ZipExtractTest, NamesAreNeitherCutNorMisread) {
  // Each case: stored name, UTF-8 flag, the path it must land at.
  const std::string longName = std::string(150, 'n') + "/" + std::string(149, 'm');  // 300 bytes
  struct Case {
    std::string stored;
    bool utf8;
    std::string want;  // UTF-8
  } cases[] = {
      {longName, false, longName},
      {"sub/deeper/file.txt", false, "sub/deeper/file.txt"},  // no folder entries at all
      {"win\\style\\file.txt", false, "win/style/file.txt"},
      {"./dot//twice.txt", false, "dot/twice.txt"},
      {"caf\xc3\xa9.txt", true, "caf\xc3\xa9.txt"},
      {"caf\x82.txt", false, "caf\xc3\xa9.txt"},  // code page 437
      {"\xd0\x96\xe4\xb8\xad.txt", false, "\xd0\x96\xe4\xb8\xad.txt"},  // UTF-8 without the flag
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    FreshTarget();
    ZipEntry entry{c.stored, "payload"};
    entry.utf8 = c.utf8;
    const fs::path zip = Archive({entry});
    EXPECT_EQ(ExtractZipToFolder(zip, {}, {}), ExtractResult::kOk);
    EXPECT_EQ(Read(m_target / fs::u8path(c.want)), "payload");
  }
}

TEST_F(ZipExtractTest, FolderEntriesFilesAndTimes) {
  std::map<std::string, std::uint32_t> dated;
  FileTimeSetter recorder = [&](const fs::path& file, std::uint32_t dos) {
    dated[fs::relative(file, m_target).generic_string()] = dos;
  };
  ZipEntry folder{"swiftshader/", ""};
  ZipEntry empty{"empty/", ""};
  ZipEntry inFolder{"swiftshader/libEGL.dll", std::string(20000, 'x')};
  inFolder.stored = false;
  inFolder.dosDate = 0x4E215B80u;
  ZipEntry top{"version.ini", "[libinfo]\nversion=2.1\n"};
  const fs::path zip = Archive({folder, empty, inFolder, top});
  std::ofstream(m_target / "version.ini") << "old contents that are longer than the new";

  ExtractReport report;
  ASSERT_EQ(ExtractZipToFolder(zip, {}, recorder, {}, &report), ExtractResult::kOk);
  // The archive's own folder stays the current folder, so that what is
  // unpacked there can be reached by relative paths.
  EXPECT_EQ(fs::current_path(), fs::canonical(m_target));
  EXPECT_EQ(report.folders, 2u);
  EXPECT_EQ(report.files, 2u);
  EXPECT_TRUE(fs::is_directory(m_target / "empty"));
  EXPECT_EQ(Read(m_target / "swiftshader" / "libEGL.dll"), std::string(20000, 'x'));
  EXPECT_EQ(Read(m_target / "version.ini"), "[libinfo]\nversion=2.1\n");
  EXPECT_EQ(dated, (std::map<std::string, std::uint32_t>{{"swiftshader/libEGL.dll", 0x4E215B80u},
                                                          {"version.ini", 0x5A8C6B2Eu}}));
}

TEST_F(ZipExtractTest, CorruptMiddleEntryStopsAndIsReported) {
  const std::string marker(64, 'Q');
  const fs::path zip = Archive({{"first.txt", "one"}, {"middle.bin", marker}, {"last.txt", "three"}});
  std::string bytes = Read(zip);
  const std::size_t at = bytes.find(marker);
  ASSERT_NE(at, std::string::npos);
  bytes[at + 10] = 'X';  // the stored CRC no longer matches
  std::ofstream(zip, std::ios::binary | std::ios::trunc) << bytes;

  ExtractReport report;
  EXPECT_EQ(ExtractZipToFolder(zip, {}, {}, {}, &report), ExtractResult::kEntryFailed);
  EXPECT_EQ(report.files, 1u);
  EXPECT_EQ(Read(m_target / "first.txt"), "one");
  EXPECT_FALSE(fs::exists(m_target / "middle.bin"));  // no damaged remains
  EXPECT_FALSE(fs::exists(m_target / "last.txt"));
}

// An entry that cannot be written (here a folder stands where the file goes,
// as a library in use would on Windows) is skipped, the rest still lands, and
// the whole is not reported as unpacked.
TEST_F(ZipExtractTest, AnEntryThatCannotBeCreatedIsReported) {
  const fs::path zip = Archive({{"first.txt", "one"}, {"blocked.dll", "two"}, {"last.txt", "three"}});
  fs::create_directories(m_target / "blocked.dll");
  ExtractReport report;
  EXPECT_EQ(ExtractZipToFolder(zip, {}, {}, {}, &report), ExtractResult::kEntryFailed);
  EXPECT_EQ(report.failed, 1u);
  EXPECT_EQ(report.files, 2u);
  EXPECT_EQ(Read(m_target / "first.txt"), "one");
  EXPECT_EQ(Read(m_target / "last.txt"), "three");
  EXPECT_TRUE(fs::is_directory(m_target / "blocked.dll"));
}

TEST_F(ZipExtractTest, LimitsRefuseTheWholeArchive) {
  struct Case {
    const char* what;
    ExtractLimits limits;
  } cases[] = {
      {"bytes", {1000, 100}},
      {"entries", {1u << 20, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path zip = Archive({{"a.txt", std::string(600, 'a')}, {"b.txt", std::string(600, 'b')},
                                  {"c.txt", "c"}});
    ExtractReport report;
    EXPECT_EQ(ExtractZipToFolder(zip, {}, {}, c.limits, &report), ExtractResult::kLimitExceeded);
    EXPECT_EQ(Tree(), std::vector<std::string>{"target"});
  }
  const fs::path zip = Archive({{"a.txt", std::string(600, 'a')}});
  EXPECT_EQ(ExtractZipToFolder(zip, {}, {}, {600, 1}), ExtractResult::kOk);
}

TEST_F(ZipExtractTest, OpeningAndTargets) {
  Archive({{"inside.txt", "x"}}, "named.zip");
  // The ".zip" is added when the path alone names nothing.
  EXPECT_EQ(ExtractZipToFolder(m_target / "named", {}, {}), ExtractResult::kOk);
  EXPECT_TRUE(fs::exists(m_target / "inside.txt"));
  EXPECT_EQ(ExtractZipToFolder(m_target / "missing.zip", {}, {}), ExtractResult::kCannotOpen);
  std::ofstream(m_target / "notzip.zip") << "this is not an archive";
  EXPECT_EQ(ExtractZipToFolder(m_target / "notzip.zip", {}, {}), ExtractResult::kCannotOpen);
  EXPECT_EQ(ExtractZipToFolder("bare.zip", {}, {}), ExtractResult::kNoTarget);
  // An existing target folder is used as given, and the current folder stays.
  fs::create_directories(m_root / "elsewhere");
  fs::current_path(m_root);
  EXPECT_EQ(ExtractZipToFolder(m_target / "named.zip", m_root / "elsewhere", {}), ExtractResult::kOk);
  EXPECT_TRUE(fs::exists(m_root / "elsewhere" / "inside.txt"));
  EXPECT_EQ(fs::current_path(), fs::canonical(m_root));
  // An archive that cannot be opened leaves the current folder as it was.
  EXPECT_EQ(ExtractZipToFolder(m_target / "missing.zip", {}, {}), ExtractResult::kCannotOpen);
  EXPECT_EQ(fs::current_path(), fs::canonical(m_root));
}

TEST_F(ZipExtractTest, VeryLongArchivePath) {
  fs::path deep = m_target;
  for (int i = 0; i < 12; ++i) deep /= std::string(40, static_cast<char>('a' + i));  // ~500 characters
  fs::create_directories(deep);
  const fs::path shortZip = Archive({{"payload/file.txt", "deep"}}, "short.zip");
  fs::rename(shortZip, deep / "bundle.zip");
  ASSERT_GT(deep.native().size(), 480u);
  EXPECT_EQ(ExtractZipToFolder(deep / "bundle.zip", {}, {}), ExtractResult::kOk);
  EXPECT_EQ(Read(deep / "payload" / "file.txt"), "deep");
}

}  // namespace
}  // namespace quorvex
