/*
 * Checks how a FunctionControlList ties parameters to member functions of an owner object.
 * AttachFunction passes the value to the member at once and again after a change, while
 * AttachFunction2 calls a member without arguments and waits for the first change. The list holds
 * the controllers and the parameters point to them, so the tests destroy either side first and
 * check that the other lets go.
 */
#include "params/function_control.h"

#include <gtest/gtest.h>

#include <vector>

namespace vistrello {
namespace {

// Records the calls in order, so a test sees both how often a member ran and with which value.
struct Owner {
  void SetCount(unsigned int n) { counts.push_back(n); }
  void SetEdge(int e) { edges.push_back(e); }
  void Rebuild() { ++rebuilds; }
  std::vector<unsigned int> counts;
  std::vector<int> edges;
  int rebuilds = 0;
};

TEST(FunctionControl, AttachFunctionCallsTheMemberAtOnceAndOnEveryRealChange) {
  Owner owner;
  FunctionControlList list(&owner);
  MediaParamT<unsigned int> count(5u);
  MediaParamTB<int> edge(-3);
  AttachFunction(list, count, &Owner::SetCount);
  AttachFunction(list, edge, &Owner::SetEdge);
  EXPECT_EQ(owner.counts, (std::vector<unsigned int>{5}));
  EXPECT_EQ(owner.edges, (std::vector<int>{-3}));

  count.SetValue(5);  // same value: no call
  count.SetValue(8);
  // The first controller belongs to count, because count was attached first.
  auto* ctl = static_cast<MediaControl*>(list.controllers.front().get());
  count.SetValue(9, ctl);            // the controller itself is the source: skipped
  // SetValue(9, ctl) has already stored 9 without telling the controller, so the single 9 in the
  // log comes from this call.
  count.NotifyChanged(&count.undo);  // any other source: called

  EXPECT_EQ(owner.counts, (std::vector<unsigned int>{5, 8, 9}));
}

TEST(FunctionControl, AttachFunction2WaitsForTheFirstChange) {
  Owner owner;
  FunctionControlList list(&owner);
  MediaParamT<ds_string> link(u"a");
  AttachFunction2(list, link, &Owner::Rebuild);
  EXPECT_EQ(owner.rebuilds, 0);
  link.SetValue(u"a");
  EXPECT_EQ(owner.rebuilds, 0);
  link.SetValue(u"b");
  EXPECT_EQ(owner.rebuilds, 1);
}

TEST(FunctionControl, DestroyingTheListUnregistersItsControllers) {
  Owner owner;
  MediaParamT<unsigned int> count(1u);
  MediaParamTB<int> edge(0);
  {
    FunctionControlList list(&owner);
    AttachFunction(list, count, &Owner::SetCount);
    AttachFunction2(list, edge, &Owner::Rebuild);
    // edge is a MediaParamTB and has no undo controller, which is why its list ends up empty while
    // count keeps one entry.
    EXPECT_EQ(count.controls.size(), 2u);  // undo + controller
  }
  EXPECT_EQ(count.controls.size(), 1u);
  EXPECT_TRUE(edge.controls.empty());
  count.SetValue(2);
  edge.SetValue(2);
  // The 1 is from the call made on attaching; the later 2 must not arrive.
  EXPECT_EQ(owner.counts, (std::vector<unsigned int>{1}));
  EXPECT_EQ(owner.rebuilds, 0);
}

TEST(FunctionControl, ParameterDestroyedFirstLeavesDetachedControllers) {
  Owner owner;
  FunctionControlList list(&owner);
  {
    MediaParamT<unsigned int> count(1u);
    MediaParamTB<int> edge(0);
    AttachFunction(list, count, &Owner::SetCount);
    AttachFunction2(list, edge, &Owner::Rebuild);
  }
  ASSERT_EQ(list.controllers.size(), 2u);
  using CountCtrl = DS_FunLightCtrl<unsigned int, Owner>;
  EXPECT_EQ(static_cast<CountCtrl*>(list.controllers[0].get())->param, nullptr);
  EXPECT_EQ(static_cast<DS_FunLightCtrl2<Owner>*>(list.controllers[1].get())->param, nullptr);
  // The list's destructor must not touch the dead parameters (ASan checks).
}

TEST(FunctionControl, ListThatOwnsItsOwnerDeletesIt) {
  // Static because a member function of a local class cannot use the test's automatic variables.
  // It is reset below so that a repeated run starts from zero.
  static int destroyed = 0;
  struct Counted {
    ~Counted() { ++destroyed; }
    void Touch() {}
  };
  destroyed = 0;
  {
    MediaParamTB<int> p(0);
    // Declared after p, so the list and the owner it deletes go first.
    FunctionControlList list(new Counted, /*ownsOwner=*/true);
    AttachFunction2(list, p, &Counted::Touch);
  }
  EXPECT_EQ(destroyed, 1);
  {
    Counted kept;
    FunctionControlList list(&kept);
  }
  EXPECT_EQ(destroyed, 2);  // only `kept` itself, at its own scope end
}

TEST(FunctionControl, AttachWithoutAnOwnerIsRefused) {
  FunctionControlList list;
  MediaParamTB<int> p(0);
  // The refusal must come before the parameter is touched: no controller may be left registered.
  EXPECT_THROW(AttachFunction2(list, p, &Owner::Rebuild), std::logic_error);
  EXPECT_TRUE(p.controls.empty());
}

}  // namespace
}  // namespace vistrello
