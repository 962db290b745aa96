/*
 * Tests the viewer helpers. They read a token from the unit's key reply, build the page key and
 * the unit's addresses, queue jobs by unit address, and check that an unpacked bundle has every
 * entry. The queue tests feed Request one step at a time, checking after each step the action it
 * asks for and how many jobs it holds. The bundle test builds a real folder in the temporary
 * directory and removes each entry in turn.
 */
#include "app/logic/viewer_logic.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace quorvex {
namespace {

TEST(ViewerKey, TokenFromTheKeyReply) {
  struct Case {
    const char* body;
    const char* token;
  } cases[] = {
      {R"({"code":200,"data":"abcXYZ"})", "abcXYZ"},
      {R"({"data":"abcXYZ","code":200})", "abcXYZ"},
      {R"({"code":200,"data":"unterminated)", "unterminated"},
      {R"({"code":200,"data":""})", ""},
      {R"({"code":200})", ""},
      {R"({"code":500,"data":"abcXYZ"})", ""},       // no status marker
      {R"({"code": 200,"data":"abcXYZ"})", ""},      // the marker has no blanks
      {R"({"code":200,"data": "abcXYZ"})", ""},      // nor has the data marker
      {"", ""},
      {"<html>not json</html>", ""},
  };
  // Parsing matches exact text, not JSON. A token is read only when the exact status marker is
  // present, it follows the exact data marker, and an unterminated string runs to the end of the
  // body.
  for (const Case& c : cases) EXPECT_EQ(ParseKeyToken(c.body), c.token) << c.body;
}

TEST(ViewerKey, PageKeyAndAddresses) {
  // The expected values pin the exact output for these inputs, so any change to how the three
  // texts are combined fails this check.
  EXPECT_EQ(MakePageKey("0123456789", "abcXYZ", "9876543210"), "5147bd50000dae6c5938b46552a712df");
  // Without a token the key is made of the two fixed texts alone.
  EXPECT_EQ(MakePageKey("0123456789", "", "9876543210"), "b33c5633e08dedbc1125f33cd7b7e096");

  struct Case {
    const char* address;
    const char* ip;
    const char* url;
  } cases[] = {
      {"192.168.1.5", "", "http://192.168.1.5/desktop_share.html?key=K"},
      {"192.168.1.5", "10.0.0.7", "http://192.168.1.5/desktop_share.html?key=K&ip=10.0.0.7"},
      {"127.0.0.1:8080", "", "http://127.0.0.1:8080/desktop_share.html?key=K"},
  };
  // An empty ip adds no ip parameter. An address that includes a port is used as given.
  for (const Case& c : cases) EXPECT_EQ(BuildPageUrl(c.address, "K", c.ip), c.url);
  EXPECT_EQ(ViewerArchiveUrl("10.1.2.3"), "http://10.1.2.3/peerscope.zip");
  EXPECT_EQ(ViewerVersionUrl("10.1.2.3"), "http://10.1.2.3/version.ini");
  EXPECT_EQ(ViewerKeyUrl("10.1.2.3"), "http://10.1.2.3/lookback/key");
}

TEST(ViewerJobQueue, RequestRules) {
  // One step: a request and what the queue holds and asks for afterwards.
  struct Step {
    const char16_t* address;
    int record;
    bool background;
    // Whether the worker is already running. A foreground request then queues its job without
    // asking for a start.
    bool busy;
    // Whether the bundle is already there. Jobs are still queued, but no worker start is asked
    // for.
    bool present;
    ViewerRequestAction action;
    std::size_t pending;
  };
  using A = ViewerRequestAction;
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"empty address queues nothing", {{u"", 1, true, false, false, A::kNothing, 0}}},
      {"background starts the worker", {{u"10.0.0.1", 1, true, false, false, A::kStartWorker, 1}}},
      {"foreground starts the worker too", {{u"10.0.0.1", 1, false, false, false, A::kStartWorker, 1}}},
      {"same unit twice stays one job",
       {{u"10.0.0.1", 1, true, true, false, A::kNothing, 1}, {u"10.0.0.1", 2, true, true, false, A::kNothing, 1}}},
      {"background adds to the others",
       {{u"10.0.0.1", 1, true, true, false, A::kNothing, 1}, {u"10.0.0.2", 2, true, true, false, A::kNothing, 2}}},
      {"foreground drops the others",
       {{u"10.0.0.1", 1, true, true, false, A::kNothing, 1},
        {u"10.0.0.2", 2, true, true, false, A::kNothing, 2},
        {u"10.0.0.3", 3, false, false, false, A::kStartWorker, 1}}},
      {"busy worker picks the job up itself", {{u"10.0.0.1", 1, false, true, false, A::kNothing, 1}}},
      {"bundle present only queues",
       {{u"10.0.0.1", 1, true, false, true, A::kNothing, 1}, {u"10.0.0.2", 2, false, false, true, A::kNothing, 1}}},
      {"empty foreground address keeps the queue",
       {{u"10.0.0.1", 1, true, true, false, A::kNothing, 1}, {u"", 2, false, false, false, A::kNothing, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty queue that its steps share, so later steps see the jobs
    // earlier ones left.
    ViewerJobQueue<int> queue;
    for (const Step& s : c.steps) {
      EXPECT_EQ(queue.Request(s.address, s.record, s.background, s.busy, s.present), s.action);
      EXPECT_EQ(queue.Size(), s.pending);
    }
  }

  // The first record for an address is kept; jobs come out smallest address first.
  ViewerJobQueue<int> queue;
  queue.Request(u"10.0.0.9", 9, true, true, false);
  queue.Request(u"10.0.0.10", 10, true, true, false);
  queue.Request(u"10.0.0.9", 99, true, true, false);
  ASSERT_NE(queue.Find(u"10.0.0.9"), nullptr);
  EXPECT_EQ(*queue.Find(u"10.0.0.9"), 9);
  auto first = queue.TakeFirst();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->first, u"10.0.0.10");
  EXPECT_EQ(queue.TakeFirst()->second, 9);
  EXPECT_FALSE(queue.TakeFirst());
}

TEST(ViewerBundle, PresentOnlyWithEveryEntry) {
  // A random folder name keeps repeated or parallel runs from sharing one folder.
  std::mt19937_64 rng(std::random_device{}());
  const fs::path folder = fs::temp_directory_path() / ("qvx-bundle-" + std::to_string(rng()));
  fs::create_directories(folder / "swiftshader");
  for (const char* entry : kViewerBundleEntries) {
    const std::string name(entry);
    // Each file entry gets one byte of content. Entries ending in '/' name folders and are not
    // written here; the folder made above stands for them.
    if (name.back() != '/') std::ofstream(folder / fs::u8path(name)) << "x";
  }
  EXPECT_TRUE(ViewerBundlePresent(folder));
  // Each entry in turn missing makes the bundle incomplete.
  for (const char* entry : kViewerBundleEntries) {
    std::string name(entry);
    SCOPED_TRACE(name);
    const bool isFolder = name.back() == '/';
    // A folder entry loses its trailing slash before it becomes a path.
    const fs::path path = folder / fs::u8path(isFolder ? name.substr(0, name.size() - 1) : name);
    const fs::path aside = folder.string() + "-aside";
    // The entry is moved aside rather than deleted, so it can be put back before the next entry is
    // tested.
    fs::rename(path, aside);
    // A file left under a folder's name must not count as that folder.
    if (isFolder) std::ofstream(path) << "a file where the folder belongs";
    EXPECT_FALSE(ViewerBundlePresent(folder));
    if (isFolder) fs::remove(path);
    fs::rename(aside, path);
  }
  // With every entry restored, the bundle must be complete again.
  EXPECT_TRUE(ViewerBundlePresent(folder));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace quorvex
