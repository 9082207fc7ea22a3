// A minimal sprite layer and render object for the scene-model tests: the
// layer's record is its tag plus the sprite-property record; the render object
// records what the slide asks of it.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "document/archive.h"
#include "document/binary_archive.h"
#include "document/json_archive.h"
#include "scene/layer_base.h"

namespace vistrello::test {

// What a test render object was asked to do, shared by all objects of a test.
struct CallLog {
  std::vector<float> updates;
  std::vector<std::int32_t> enables;
  int resets = 0;
  int constructorsDestroyed = 0;
};

class TestLayer : public DS_BaseSpriteProp {
 public:
  static constexpr const char* kClassName = "TestLayer";

  TestLayer() = default;
  TestLayer(const TestLayer& other) : DS_BaseSpriteProp(other), log(other.log) {}
  ~TestLayer() override {
    if (log != nullptr) ++log->constructorsDestroyed;
  }

  void Read(DS_IOF_Virtual& ar, std::int32_t /*version*/) { ReadSpritePropRecord(ar); }
  void Write(DS_IOF_Virtual& ar) const override {
    ar.BeginRecord(kClassName, 1);
    WriteSpritePropRecord(ar);
    ar.EndRecord();
  }
  std::unique_ptr<DS_ABObj> CreateRenderObject() const override;

  CallLog* log = nullptr;
};

class TestObject : public DS_ABObj {
 public:
  using DS_ABObj::DS_ABObj;
  void Render(DS_ABRender&) override {}
  void Signal(std::int32_t value) override { owner->OnSignal(value); }
  void RefreshArea() override {}
  void SetEnabled(std::int32_t flag) override {
    DS_ABObj::SetEnabled(flag);
    if (Log() != nullptr) Log()->enables.push_back(flag);
  }
  void Reset() override {
    DS_ABObj::Reset();
    if (Log() != nullptr) ++Log()->resets;
  }
  void Update(float time) override {
    if (Log() != nullptr) Log()->updates.push_back(time);
  }

 private:
  CallLog* Log() const { return static_cast<TestLayer&>(*owner).log; }
};

inline std::unique_ptr<DS_ABObj> TestLayer::CreateRenderObject() const {
  return std::make_unique<TestObject>(std::make_unique<TestLayer>(*this));
}

// Binary bytes of an item's record.
inline std::vector<std::uint8_t> BytesOf(const DS_IOF_Item& item) {
  DocumentWriter w;
  item.Write(w);
  return w.TakeBytes();
}

}  // namespace vistrello::test
