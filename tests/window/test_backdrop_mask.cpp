// The backdrop mask's rules: which window's coming puts the mask on, which one's going takes it
// off, and the notice that holds it while it shows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_ui.h"
#include "window/backdrop_mask.h"

namespace postern {
namespace {

using ::testing::ElementsAre;
using testing::FakeBackdropMaskView;
using testing::FakeNoticeView;

// One step of a sequence: a holder comes (true) or goes (false).
struct Step {
  MaskHolder holder;
  bool on;
};

struct MaskCase {
  const char* name;
  std::vector<Step> steps;
  // The view's calls over the whole sequence, and whether the mask shows at the end.
  std::vector<std::string> calls;
  bool shown;
};

constexpr MaskHolder kUpdate = MaskHolder::update_window;
constexpr MaskHolder kRegistration = MaskHolder::registration;
constexpr MaskHolder kPasswords = MaskHolder::password_windows;
constexpr MaskHolder kNotice = MaskHolder::notice;

TEST(BackdropMask, ComesWithTheFirstHolderAndGoesWithTheLast) {
  const std::vector<MaskCase> cases = {
      {"one window comes and goes", {{kRegistration, true}, {kRegistration, false}},
       {"show", "remove"}, false},
      {"the notice over an account window closes: the mask stays",
       {{kRegistration, true}, {kNotice, true}, {kNotice, false}}, {"show"}, true},
      {"the account window closes under the notice: the mask stays until the notice goes",
       {{kPasswords, true}, {kNotice, true}, {kPasswords, false}, {kNotice, false}},
       {"show", "remove"}, false},
      {"the notice over the update window closes: the mask stays",
       {{kUpdate, true}, {kNotice, true}, {kNotice, false}}, {"show"}, true},
      {"two account windows: one closing leaves the mask for the other",
       {{kRegistration, true}, {kPasswords, true}, {kRegistration, false}}, {"show"}, true},
      {"a holder that comes twice is one holder, and one going takes it",
       {{kUpdate, true}, {kUpdate, true}, {kUpdate, false}}, {"show", "remove"}, false},
      {"a notice alone (a repair's) brings the mask and takes it away",
       {{kNotice, true}, {kNotice, false}}, {"show", "remove"}, false},
      {"a going without a coming changes nothing", {{kNotice, false}, {kUpdate, false}}, {},
       false},
      {"the mask comes again after it went",
       {{kUpdate, true}, {kUpdate, false}, {kRegistration, true}},
       {"show", "remove", "show"}, true},
  };
  for (const MaskCase& c : cases) {
    FakeBackdropMaskView view;
    BackdropMask mask(view);
    for (const Step& step : c.steps) mask.holder(step.holder)(step.on);
    EXPECT_EQ(view.calls, c.calls) << c.name;
    EXPECT_EQ(view.shown, c.shown) << c.name;
    EXPECT_EQ(mask.shown(), c.shown) << c.name;
  }
}

class Recorder : public NoticeEvents {
 public:
  int closed = 0;
  void on_notice_closed() override { ++closed; }
};

TEST(MaskedNotice, TakesTheMaskBeforeItShowsAndGivesItUpWhenClosed) {
  FakeBackdropMaskView view;
  BackdropMask mask(view);
  FakeNoticeView window;
  Recorder recorder;
  {
    MaskedNotice notice(window, mask);
    notice.set_notice_events(&recorder);
    ASSERT_NE(window.notice_events, nullptr);

    mask.hold(kRegistration);
    notice.show_notice("first");
    notice.show_notice("second");  // the text changes; the mask is the one it was
    EXPECT_THAT(window.notices, ElementsAre("first", "second"));
    EXPECT_TRUE(mask.holds(kNotice));
    EXPECT_THAT(view.calls, ElementsAre("show"));

    window.close_notice();  // the registration window still shows
    EXPECT_TRUE(view.shown);
    mask.release(kRegistration);
    EXPECT_FALSE(view.shown);

    notice.show_notice("alone");
    window.close_notice();
    EXPECT_THAT(view.calls, ElementsAre("show", "remove", "show", "remove"));
    EXPECT_EQ(recorder.closed, 2);
  }
  // Gone, the notice no longer hears the view.
  EXPECT_EQ(window.notice_events, nullptr);
}

}  // namespace
}  // namespace postern
