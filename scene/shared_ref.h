// A reference-counted handle for the shared scene objects (slides, lights,
// render objects, music files).
//
// The count lives in a small block allocated beside the object, together with
// the way to destroy it; the last handle to go destroys the object through its
// virtual destructor. The destroy step is captured when the first handle is
// made, so a handle can be copied and dropped where T is only declared.
// Single-threaded, like the whole scene: the count is a plain integer.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace vistrello {

// GCC's path analysis cannot see that a count above one keeps the block
// alive and reports uses after the last handle's delete that never happen.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
#define VISTRELLO_SHARED_REF_POP
#endif

template <class T>
class SharedRef {
 public:
  SharedRef() = default;
  SharedRef(std::nullptr_t) {}  // NOLINT: an empty handle converts implicitly

  // Takes ownership of `object` (null gives an empty handle). If the count
  // block cannot be allocated the object is destroyed and bad_alloc passes on.
  template <class U>
  requires std::is_convertible_v<U*, T*>
  explicit SharedRef(U* object) {
    if (object == nullptr) return;
    try {
      block_ = new Block{object, 1, [](T* p) { delete static_cast<U*>(p); }};
    } catch (...) {
      delete object;
      throw;
    }
  }

  // Takes over a uniquely owned object.
  template <class U>
  requires std::is_convertible_v<U*, T*> SharedRef(
      std::unique_ptr<U>&& object)  // NOLINT: implicit, like shared_ptr
      : SharedRef(object.get()) {
    object.release();
  }

  SharedRef(const SharedRef& other) : block_(other.block_) {
    if (block_ != nullptr) ++block_->count;
  }
  SharedRef(SharedRef&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}

  SharedRef& operator=(const SharedRef& other) {
    if (block_ == other.block_) return *this;
    Block* block = other.block_;
    if (block != nullptr) ++block->count;
    Release();
    block_ = block;
    return *this;
  }
  SharedRef& operator=(SharedRef&& other) noexcept {
    if (this == &other) return *this;
    Block* block = std::exchange(other.block_, nullptr);
    Release();
    block_ = block;
    return *this;
  }

  ~SharedRef() { Release(); }

  // Drops this handle's reference; the handle becomes empty.
  void Reset() { Release(); }
  void Swap(SharedRef& other) noexcept { std::swap(block_, other.block_); }

  T* get() const { return block_ != nullptr ? block_->object : nullptr; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }

  // Number of handles sharing the object; 0 for an empty handle.
  long UseCount() const { return block_ != nullptr ? block_->count : 0; }

  friend bool operator==(const SharedRef& a, const SharedRef& b) { return a.get() == b.get(); }
  friend bool operator==(const SharedRef& a, std::nullptr_t) { return a.get() == nullptr; }

 private:
  struct Block {
    T* object;
    long count;
    void (*destroy)(T*);
  };

  void Release() {
    if (block_ == nullptr) return;
    Block* block = std::exchange(block_, nullptr);
    if (--block->count == 0) {
      // The object may drop other handles while it is destroyed; the block
      // is already detached from this handle.
      block->destroy(block->object);
      delete block;
    }
  }

  Block* block_ = nullptr;
};

#ifdef VISTRELLO_SHARED_REF_POP
#pragma GCC diagnostic pop
#undef VISTRELLO_SHARED_REF_POP
#endif

// Makes a new T owned by a handle.
template <class T, class... Args>
SharedRef<T> MakeShared(Args&&... args) {
  return SharedRef<T>(new T(std::forward<Args>(args)...));
}

}  // namespace vistrello
