// The idle daemon's decisions: when the saver starts, is asked to end, and when a new idle
// period begins, for sequences of idleness, input, inhibitors and the saver's own end.
#include "idle/idle_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vistrello::idle {
namespace {

struct Case {
  const char* name;
  std::vector<std::string> events;  // idle, active, inhibit, uninhibit, ended, failing
  std::string actions;              // S start, T stop (SIGTERM), R new idle period
};

class Recorder {
 public:
  Recorder()
      : controller_({[this] {
                       actions_ += 'S';
                       return startWorks_;
                     },
                     [this] { actions_ += 'T'; }, [this] { actions_ += 'R'; }, nullptr}) {}

  std::string Run(const std::vector<std::string>& events) {
    for (const std::string& e : events) {
      if (e == "idle") controller_.OnIdle();
      if (e == "active") controller_.OnActive();
      if (e == "inhibit") controller_.OnInhibitors(++held_, "player (video)");
      if (e == "uninhibit") controller_.OnInhibitors(--held_, "");
      if (e == "ended") controller_.OnSaverEnded();
      if (e == "failing") startWorks_ = false;
    }
    return actions_;
  }

 private:
  IdleController controller_;
  std::string actions_;
  std::size_t held_ = 0;
  bool startWorks_ = true;
};

TEST(IdleController, ActsOnEachSequence) {
  const Case cases[] = {
      {"idle starts the saver, input asks it to end", {"idle", "active", "ended"}, "ST"},
      {"idle again: started again", {"idle", "active", "ended", "idle"}, "STS"},
      {"more input while it ends: asked once", {"idle", "active", "active", "ended"}, "ST"},
      {"idle twice while it runs: one saver", {"idle", "idle"}, "S"},
      {"held inhibitor: not started", {"inhibit", "idle", "active"}, ""},
      {"the last inhibitor gone while idle: a new idle period",
       {"inhibit", "inhibit", "idle", "uninhibit", "uninhibit", "idle"},
       "RS"},
      {"inhibitor gone while active: nothing", {"inhibit", "idle", "active", "uninhibit"}, ""},
      {"inhibitor taken while it runs: it runs on", {"idle", "inhibit"}, "S"},
      {"saver ended by itself while idle: a new idle period", {"idle", "ended", "idle"}, "SRS"},
      {"saver ended after input: no new period", {"idle", "active", "ended"}, "ST"},
      {"a saver that cannot start is not counted as running",
       {"failing", "idle", "active", "idle"},
       "SS"},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    EXPECT_EQ(recorder.Run(c.events), c.actions) << c.name;
  }
}

}  // namespace
}  // namespace vistrello::idle
