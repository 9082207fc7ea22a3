/*
 * Checks the notification rules of the parameter classes and the undo history of MediaParamT.
 * SetValue stores a differing value and calls the registered controllers in order, skipping the
 * one named as source. MediaParamT adds a built-in undo controller, which follows the value
 * through those same notifications and keeps saved values for Undo and Redo. Parameters and
 * controllers point at each other, so several tests destroy one side before the other.
 */
#include "params/media_param.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vistrello {
namespace {

// Logs every OnChanged (with the source it was given) into a shared log.
struct LogControl : MediaControl {
  LogControl(std::string name_, std::vector<std::string>* log_)
      : name(std::move(name_)), log(log_) {}
  // Called when the parameter is destroyed while this controller is still registered.
  void Detach() override { detached = true; }
  void OnChanged(MediaControl* source) override {
    log->push_back(name + (source == nullptr ? "" : "<-src"));
  }
  std::string name;
  std::vector<std::string>* log;
  bool detached = false;
};

// A controller attached to one parameter through MediaControlT.
struct CountingControlT : MediaControlT<MediaParamTB<int>> {
  // Registration takes two steps: the test sets param and also calls AddControl. The base class
  // destructor uses param to unregister.
  void OnChanged(MediaControl*) override { ++calls; }
  int calls = 0;
};

TEST(MediaParam, SetValueNotifiesEveryControllerButTheSourceOnlyOnRealChange) {
  std::vector<std::string> log;
  LogControl a("a", &log), b("b", &log), c("c", &log);  // outlive p: plain controllers
  MediaParamTB<int> p(1);                               // do not unregister themselves
  p.AddControl(&a);
  p.AddControl(&b);
  p.AddControl(&c);

  p.SetValue(1);  // equal: nobody hears of it
  EXPECT_TRUE(log.empty());

  p.SetValue(2, &b);
  // b made the change itself and is left out; the others see a source that is not null.
  EXPECT_EQ(log, (std::vector<std::string>{"a<-src", "c<-src"}));
  EXPECT_EQ(p.value, 2);

  log.clear();
  p.SetValue(3);
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c"}));
}

TEST(MediaParam, EqualityFollowsTheValueType) {
  std::vector<std::string> log;
  LogControl ctl("v", &log);

  MediaParamTB<D3DXVECTOR3> vec(D3DXVECTOR3{1, 2, 3.5f});
  vec.AddControl(&ctl);
  // Of these four calls the first changes z from 3.5 to 3 and the third changes x from 1 to 0,
  // which gives the two log entries.
  vec.SetValue({1, 2, 3});
  vec.SetValue({1, 2, 3});
  vec.SetValue({0, 2, 3});
  vec.SetValue({-0.0f, 2, 3});  // -0 == 0 as floats: no change
  EXPECT_EQ(log.size(), 2u);

  log.clear();
  MediaParamTB<ds_string> str(u"abc");
  str.AddControl(&ctl);
  str.SetValue(u"abc");
  // The explicit length is needed, since a string built from the pointer alone would stop at the
  // NUL and equal the old value.
  str.SetValue(ds_string(u"abc\0", 4));  // longer by a NUL unit: different
  str.SetValue(u"abd");
  EXPECT_EQ(log.size(), 2u);

  log.clear();
  MediaParamTB<POINT> pt(POINT{1, 2});
  pt.AddControl(&ctl);
  pt.SetValue(POINT{1, 2});
  // Swapped coordinates count as a change, so x and y are compared each in its place.
  pt.SetValue(POINT{2, 1});
  EXPECT_EQ(log.size(), 1u);
}

// AddControl does not filter duplicates, so one change calls the controller twice. Its destructor
// has to take out both entries, not just the first.
TEST(MediaParam, DuplicateControllerIsCalledPerEntryAndRemovedCompletely) {
  MediaParamTB<int> p(0);
  {
    CountingControlT twice;
    twice.param = &p;
    p.AddControl(&twice);
    p.AddControl(&twice);
    p.SetValue(1);
    EXPECT_EQ(twice.calls, 2);
  }
  EXPECT_TRUE(p.controls.empty());
  p.SetValue(2);  // would touch the destroyed controller if any entry survived
}

TEST(MediaParam, DestroyingTheParameterDetachesItsControllers) {
  std::vector<std::string> log;
  LogControl plain("p", &log);
  CountingControlT typed;
  {
    MediaParamTB<int> p(0);
    typed.param = &p;
    p.AddControl(&plain);
    p.AddControl(&typed);
  }
  // An untyped controller is told through Detach, while the typed one also has its param cleared.
  EXPECT_TRUE(plain.detached);
  EXPECT_EQ(typed.param, nullptr);  // its destructor will not touch the dead parameter
}

TEST(MediaParam, ControllerRemovingItselfDuringNotificationIsSafe) {
  MediaParamTB<int> p(0);
  struct SelfRemover : MediaControl {
    explicit SelfRemover(MediaParam* p_) : p(p_) {}
    // Changes the parameter's controller list while SetValue is still walking through it.
    void OnChanged(MediaControl*) override { p->RemoveControl(this); }
    MediaParam* p;
  } remover(&p);
  CountingControlT after;
  after.param = &p;
  p.AddControl(&remover);
  p.AddControl(&after);
  p.SetValue(1);
  EXPECT_EQ(p.controls.size(), 1u);
  p.SetValue(2);
  // Leaves open whether `after` hears the change during which its neighbour was removed; the
  // second SetValue must reach it.
  EXPECT_GE(after.calls, 1);
}

TEST(MediaParamT, UndoControllerIsFirstAndTracksTheValue) {
  MediaParamT<unsigned int> p(7u);
  ASSERT_FALSE(p.controls.empty());
  // Being registered first, the undo controller takes in a new value before the controllers added
  // later are called.
  EXPECT_EQ(p.controls.front(), &p.undo);
  EXPECT_EQ(p.undo.value, 7u);
  EXPECT_FALSE(p.undo.QueryFlag());

  p.SetValue(9);
  EXPECT_EQ(p.undo.value, 9u);

  // Direct assignment does not notify; a NotifyChanged with no source does.
  p.value = 11;
  // The undo value stays at 9 because it moves just on notification.
  EXPECT_EQ(p.undo.value, 9u);
  p.NotifyChanged(nullptr);
  EXPECT_EQ(p.undo.value, 11u);
}

TEST(MediaParamT, CopyTakesTheValueOnlyWithAFreshUndo) {
  std::vector<std::string> log;
  LogControl ctl("c", &log);
  MediaParamT<int> a(1);
  // Gives the original a history entry, so that the empty history of the copy means something.
  a.undo.Checkpoint();
  a.AddControl(&ctl);

  MediaParamT<int> b(a);
  EXPECT_EQ(b.value, 1);
  ASSERT_EQ(b.controls.size(), 1u);
  EXPECT_EQ(b.controls.front(), &b.undo);
  EXPECT_EQ(b.undo.owner, &b);
  EXPECT_TRUE(b.undo.history.empty());
  b.SetValue(5);
  // The copy has no link to the original's controllers, so its change stays out of the log.
  EXPECT_TRUE(log.empty());
}

TEST(UndoCtrlT, UndoRestoresAndNotifiesWithTheUndoAsSourceThenRedo) {
  std::vector<std::string> log;
  LogControl other("o", &log);
  MediaParamT<int> p(1);  // A = 1
  p.AddControl(&other);

  // Checkpoint saves the value before the change, here 1, so it must come before SetValue.
  p.undo.Checkpoint();
  p.SetValue(2);  // B = 2
  log.clear();

  p.undo.Undo();
  EXPECT_EQ(p.value, 1);
  // The parameter's own undo is the source, so it is skipped while other controllers hear of the
  // restored value.
  EXPECT_EQ(log, (std::vector<std::string>{"o<-src"}));

  p.undo.Undo();  // at the end: nothing
  EXPECT_EQ(p.value, 1);

  p.undo.Redo();
  EXPECT_EQ(p.value, 2);
  p.undo.Redo();  // at the newest entry: nothing
  EXPECT_EQ(p.value, 2);
  // One entry from the first Undo and one from the first Redo; the calls at either end add none.
  EXPECT_EQ(log.size(), 2u);
}

TEST(UndoCtrlT, CheckpointAfterUndoDiscardsTheRedoBranch) {
  MediaParamT<int> p(1);
  p.undo.Checkpoint();
  p.SetValue(2);
  p.undo.Checkpoint();
  p.SetValue(3);
  p.undo.Undo();  // back to 2; a redo would give 3
  ASSERT_EQ(p.value, 2);

  // The saved values are now 1 and 2, and the 3 that could be redone is dropped. After SetValue(4)
  // a Redo finds nothing, and two Undos lead to 2 and then 1.
  p.undo.Checkpoint();
  p.SetValue(4);
  p.undo.Redo();
  EXPECT_EQ(p.value, 4);
  p.undo.Undo();
  EXPECT_EQ(p.value, 2);
  p.undo.Undo();
  EXPECT_EQ(p.value, 1);
}

TEST(UndoCtrlT, HistoryKeepsTheTwentyNewestValues) {
  MediaParamT<int> p(0);
  for (int i = 1; i <= 25; ++i) {
    // Round i saves i - 1, so the 25 rounds save 0 to 24. With room for 20, the values 5 to 24
    // remain.
    p.undo.Checkpoint();
    p.SetValue(i);
  }
  EXPECT_EQ(p.undo.history.size(), 20u);
  // More steps than there are entries, which must stop at the oldest one.
  for (int i = 0; i < 30; ++i) p.undo.Undo();
  EXPECT_EQ(p.value, 5);  // values 0..4 were dropped
}

TEST(UndoCtrlT, UndoWithAnEmptyHistoryDoesNothing) {
  MediaParamT<int> p(3);
  p.undo.Undo();
  p.undo.Redo();
  EXPECT_EQ(p.value, 3);
}

}  // namespace
}  // namespace vistrello
