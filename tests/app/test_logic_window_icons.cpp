#include "app/logic/window_icons.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quorvex::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Windows on a clock of the test's own: one that answers takes 1 ms, one that
// does not answer holds the asker for the whole wait it was given.
class FakeWindows : public IWindowIconAsker {
 public:
  struct Window {
    bool answers = true;
    IconHandle big = nullptr, small2 = nullptr;
  };
  Clock::time_point now{};
  std::map<IconWindow, Window> windows;
  std::vector<std::string> asked;  // "w<n> big|small2 <wait>"

  Answer Ask(IconWindow window, IconKind kind, std::chrono::milliseconds wait, IconHandle* icon) override {
    asked.push_back("w" + std::to_string(reinterpret_cast<std::uintptr_t>(window)) +
                    (kind == IconKind::kBig ? " big " : " small2 ") + std::to_string(wait.count()));
    const Window& w = windows.at(window);
    if (!w.answers) {
      now += wait;
      return Answer::kNoAnswer;
    }
    now += 1ms;
    *icon = kind == IconKind::kBig ? w.big : w.small2;
    return *icon != nullptr ? Answer::kIcon : Answer::kNoIcon;
  }
};

IconWindow W(std::uintptr_t n) { return reinterpret_cast<IconWindow>(n); }
IconHandle I(std::uintptr_t n) { return reinterpret_cast<IconHandle>(n); }

std::vector<IconHandle> ListIcons(FakeWindows& fake, const std::vector<IconWindow>& order) {
  return AskWindowIcons(order, fake, IconListingLimits{200ms, 400ms}, [&fake] { return fake.now; });
}

TEST(WindowIcons, AnsweringWindowsGiveTheFirstIconTheyHave) {
  FakeWindows fake;
  fake.windows = {{W(1), {true, I(11), I(12)}}, {W(2), {true, nullptr, I(22)}}, {W(3), {true, nullptr, nullptr}}};
  EXPECT_EQ(ListIcons(fake, {W(1), W(2), W(3)}), (std::vector<IconHandle>{I(11), I(22), nullptr}));
  // The small icon only from a window without a big one.
  EXPECT_EQ(fake.asked, (std::vector<std::string>{"w1 big 200", "w2 big 200", "w2 small2 200", "w3 big 200",
                                                  "w3 small2 200"}));
}

TEST(WindowIcons, WindowsThatDoNotAnswerShareOneBoundForTheWholeListing) {
  struct Case {
    const char* name;
    std::vector<bool> answers;  // per window, in list order
    std::vector<bool> gotIcon;
  } cases[] = {
      // Ten windows that do not answer: two waits, then nobody is asked.
      {"all hung", std::vector<bool>(10, false), std::vector<bool>(10, false)},
      // Windows that answer before the hung ones still give their icons.
      {"answering first", {true, true, false, false, false, true}, {true, true, false, false, false, false}},
      // A hung window between answering ones costs its wait once, not twice.
      {"one hung", {true, false, true, true}, {true, false, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWindows fake;
    std::vector<IconWindow> order;
    for (std::size_t i = 0; i < c.answers.size(); ++i) {
      order.push_back(W(i + 1));
      fake.windows[W(i + 1)] = {c.answers[i], I(100 + i), nullptr};
    }
    const Clock::time_point start = fake.now;
    const std::vector<IconHandle> icons = ListIcons(fake, order);
    EXPECT_LE(fake.now - start, 400ms);
    ASSERT_EQ(icons.size(), order.size());
    for (std::size_t i = 0; i < icons.size(); ++i) EXPECT_EQ(icons[i] != nullptr, c.gotIcon[i]) << "window " << i + 1;
    for (const std::string& line : fake.asked) EXPECT_EQ(line.find("small2"), std::string::npos) << line;
  }
}

TEST(WindowIcons, TheLastQuestionWaitsOnlyForWhatIsLeft) {
  FakeWindows fake;
  fake.windows = {{W(1), {true, I(11), nullptr}}, {W(2), {false}}, {W(3), {false}}, {W(4), {true, I(41), nullptr}}};
  EXPECT_EQ(ListIcons(fake, {W(1), W(2), W(3), W(4)}), (std::vector<IconHandle>{I(11), nullptr, nullptr, nullptr}));
  EXPECT_EQ(fake.asked, (std::vector<std::string>{"w1 big 200", "w2 big 200", "w3 big 199"}));
}

}  // namespace
}  // namespace quorvex::app
