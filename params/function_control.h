// Function-driven controllers: call a member of the owning scene object
// whenever a watched parameter changes, so the object never polls its
// settings. The object keeps them in its FunctionControlList, which owns them.
#pragma once

#include <memory>
#include <stdexcept>
#include <vector>

#include "params/media_param.h"

namespace vistrello {

// Calls owner->*member(param->value) on every change, whatever the source.
template <class T, class C>
class DS_FunLightCtrl : public MediaControlT<MediaParamTB<T>> {
 public:
  using Member = void (C::*)(T);

  DS_FunLightCtrl(C* owner_, Member member_) : member(member_), owner(owner_) {}

  void OnChanged(MediaControl* /*source*/) override {
    if (this->param != nullptr) (owner->*member)(this->param->value);
  }

  Member member;
  C* owner;
};

// Calls owner->*member() on every change of any kind of parameter.
template <class C>
class DS_FunLightCtrl2 : public MediaControl {
 public:
  using Member = void (C::*)();

  DS_FunLightCtrl2(C* owner_, Member member_, MediaParam* param_)
      : member(member_), owner(owner_), param(param_) {}
  ~DS_FunLightCtrl2() override {
    if (param != nullptr) param->RemoveControl(this);
  }

  void Detach() override { param = nullptr; }
  void OnChanged(MediaControl* /*source*/) override { (owner->*member)(); }

  Member member;
  C* owner;
  MediaParam* param;
};

// The controllers one object created, and the object their members run on.
class FunctionControlList {
 public:
  FunctionControlList() = default;
  // `ownsOwner`: destroying the list also deletes `owner` (through C's
  // destructor).
  template <class C>
  explicit FunctionControlList(C* owner_, bool ownsOwner_ = false) {
    SetOwner(owner_, ownsOwner_);
  }
  FunctionControlList(const FunctionControlList&) = delete;
  FunctionControlList& operator=(const FunctionControlList&) = delete;
  // Destroys the controllers in creation order (each unregisters from a
  // still-attached parameter), then the owner when owned.
  ~FunctionControlList() {
    for (auto& controller : controllers) controller.reset();
    controllers.clear();
    if (ownsOwner && owner != nullptr && deleteOwner_ != nullptr) deleteOwner_(owner);
  }

  template <class C>
  void SetOwner(C* owner_, bool ownsOwner_ = false) {
    owner = owner_;
    ownsOwner = ownsOwner_;
    deleteOwner_ = [](void* p) { delete static_cast<C*>(p); };
  }

  // The owner as a C; C must be the type given to SetOwner.
  template <class C>
  C* OwnerAs() const {
    if (owner == nullptr) throw std::logic_error("FunctionControlList has no owner");
    return static_cast<C*>(owner);
  }

  void* owner = nullptr;
  bool ownsOwner = false;
  std::vector<std::unique_ptr<MediaControl>> controllers;

 private:
  void (*deleteOwner_)(void*) = nullptr;
};

// Attaches a controller that calls `member` of the list's owner with the new
// value; the member runs once immediately with the current value.
template <class T, class C>
DS_FunLightCtrl<T, C>* AttachFunction(FunctionControlList& list, MediaParamTB<T>& param,
                                      void (C::*member)(T)) {
  auto controller = std::make_unique<DS_FunLightCtrl<T, C>>(list.OwnerAs<C>(), member);
  DS_FunLightCtrl<T, C>* raw = controller.get();
  raw->param = &param;
  param.AddControl(raw);
  list.controllers.push_back(std::move(controller));
  raw->OnChanged(nullptr);
  return raw;
}

// Attaches a controller that calls `member` of the list's owner on every
// change of `param`; it is not called now, only at the first change.
template <class C>
DS_FunLightCtrl2<C>* AttachFunction2(FunctionControlList& list, MediaParam& param,
                                     void (C::*member)()) {
  auto controller = std::make_unique<DS_FunLightCtrl2<C>>(list.OwnerAs<C>(), member, &param);
  DS_FunLightCtrl2<C>* raw = controller.get();
  param.AddControl(raw);
  list.controllers.push_back(std::move(controller));
  return raw;
}

}  // namespace vistrello
