// Parameters: the objects that hold every editable setting of a scene object,
// and the controllers that observe them.
//
// A parameter holds one value and an ordered list of non-owning controller
// pointers. Changing the value through SetValue tells every controller except
// the one that caused the change; the controllers keep derived state (scaled
// copies, owner callbacks, undo snapshots). Nothing here knows about time:
// owners compute everything that moves from these constant settings.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "document/archive.h"
#include "platform/d3dtypes.h"

namespace vistrello {

class MediaControl;

// Abstract base of all parameters.
class MediaParam {
 public:
  MediaParam() = default;
  // A copy observes nothing: controllers belong to the object they watch.
  MediaParam(const MediaParam&) {}
  MediaParam& operator=(const MediaParam&) = delete;
  // Detaches every controller still registered, in list order.
  virtual ~MediaParam();

  // The authoring tool's interactive edit hook; the player never edits.
  virtual void EditValue(void* /*context*/, MediaControl* /*source*/) {}

  // Appends `control` (duplicates allowed). The caller usually calls its
  // OnChanged(nullptr) next so that it picks up the current value.
  void AddControl(MediaControl* control) { controls.push_back(control); }
  // Removes every occurrence of `control`.
  void RemoveControl(MediaControl* control);
  // Calls OnChanged(source) on every controller in list order, skipping
  // entries equal to `source` (none skipped when source is null).
  void NotifyChanged(MediaControl* source);

  std::vector<MediaControl*> controls;
};

// Abstract base of all controllers.
class MediaControl {
 public:
  MediaControl() = default;
  MediaControl(const MediaControl&) = delete;
  MediaControl& operator=(const MediaControl&) = delete;
  virtual ~MediaControl() = default;

  // The observed parameter is being destroyed; forget it.
  virtual void Detach() {}
  // Every controller of the system answers false.
  virtual bool QueryFlag() const { return false; }
  // The observed value changed; `source` is the controller that changed it.
  virtual void OnChanged(MediaControl* source) = 0;
};

// Value equality used for change detection. Vectors compare component-wise
// as floats; strings by length and code units.
template <class T>
bool ParamValueEqual(const T& a, const T& b) {
  return a == b;
}

// A parameter with one value and no undo controller.
template <class T>
class MediaParamTB : public MediaParam {
 public:
  using value_type = T;

  MediaParamTB() = default;
  explicit MediaParamTB(const T& v) : value(v) {}
  MediaParamTB(const MediaParamTB& other) : MediaParam(), value(other.value) {}

  // Assigns and notifies every controller but `source` when the value
  // really changes; an equal value notifies nobody.
  void SetValue(const T& newValue, MediaControl* source = nullptr) {
    if (ParamValueEqual(value, newValue)) return;
    value = newValue;
    NotifyChanged(source);
  }

  T value{};
};

template <class T>
class MediaParamT;

// Undo controller interface; the image link's undo controller shares it.
class UndoCtrl : public MediaControl {
 public:
  virtual void Undo() = 0;
  virtual void Redo() = 0;
  // Saves the value about to be replaced (call before a change).
  virtual void Checkpoint() = 0;
};

// The undo controller every MediaParamT embeds. Keeps a snapshot of the
// owner's value and a history of earlier values, newest first.
template <class T>
class UndoCtrlT : public UndoCtrl {
 public:
  static constexpr std::size_t kMaxHistory = 20;

  explicit UndoCtrlT(MediaParamT<T>* owner_) : owner(owner_) {}
  // Unregisters from the owner so that the owner's destructor never detaches
  // a controller that no longer exists.
  ~UndoCtrlT() override;

  void Detach() override { owner = nullptr; }
  void OnChanged(MediaControl* /*source*/) override;
  void Undo() override;
  void Redo() override;
  void Checkpoint() override;

  T value{};
  MediaParamT<T>* owner = nullptr;
  // history[0] is the newest entry; cursor == history.size() is the end.
  std::deque<T> history;
  std::size_t cursor = 0;

 private:
  void PushToOwner();
};

// A parameter with an embedded undo controller, always its first controller.
template <class T>
class MediaParamT : public MediaParamTB<T> {
 public:
  MediaParamT() : undo(this) { RegisterUndo(); }
  explicit MediaParamT(const T& v) : MediaParamTB<T>(v), undo(this) { RegisterUndo(); }
  // Copies the value only; the copy has its own fresh undo controller.
  MediaParamT(const MediaParamT& other) : MediaParamTB<T>(other), undo(this) { RegisterUndo(); }

  UndoCtrlT<T> undo;

 private:
  void RegisterUndo() {
    this->AddControl(&undo);
    undo.OnChanged(nullptr);
  }
};

// Controller base that remembers the parameter it observes.
template <class P>
class MediaControlT : public MediaControl {
 public:
  MediaControlT() = default;
  explicit MediaControlT(P* param_) : param(param_) {}
  // Removes every occurrence of this controller from a still-attached param.
  ~MediaControlT() override {
    if (param != nullptr) param->RemoveControl(this);
  }

  void Detach() override { param = nullptr; }
  void OnChanged(MediaControl* /*source*/) override {}

  P* param = nullptr;
};

// --- UndoCtrlT implementation ---

template <class T>
UndoCtrlT<T>::~UndoCtrlT() {
  if (owner != nullptr) owner->RemoveControl(this);
}

template <class T>
void UndoCtrlT<T>::OnChanged(MediaControl* /*source*/) {
  if (owner != nullptr) value = owner->value;
}

template <class T>
void UndoCtrlT<T>::Checkpoint() {
  // Entries newer than the cursor are the values a Redo would restore; a new
  // checkpoint starts a new branch, so they go.
  history.erase(history.begin(),
                history.begin() + static_cast<std::ptrdiff_t>(std::min(cursor, history.size())));
  history.push_front(value);
  if (history.size() > kMaxHistory) history.pop_back();
  cursor = 0;
}

template <class T>
void UndoCtrlT<T>::Undo() {
  if (history.empty() || cursor >= history.size()) return;
  std::swap(value, history[cursor]);
  ++cursor;
  PushToOwner();
}

template <class T>
void UndoCtrlT<T>::Redo() {
  if (history.empty() || cursor == 0) return;
  cursor = std::min(cursor, history.size()) - 1;
  std::swap(value, history[cursor]);
  PushToOwner();
}

template <class T>
void UndoCtrlT<T>::PushToOwner() {
  if (owner == nullptr || ParamValueEqual(value, owner->value)) return;
  owner->value = value;
  owner->NotifyChanged(this);
}

}  // namespace vistrello
