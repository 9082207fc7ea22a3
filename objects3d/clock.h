// The analogue clock: a dial and two hands, all drawn with the clock mesh, showing the local
// time of day.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "objects3d/object_ctrl.h"
#include "params/scaled_param.h"
#include "params/shaped_param.h"

namespace vistrello {

struct TimeOfDay {
  int hours = 0;  // 0..23
  int minutes = 0;
  int seconds = 0;
};

// Where the clock reads the time: false when it cannot be read. The default (an empty
// function) reads the system's local time.
using TimeOfDaySource = std::function<bool(TimeOfDay&)>;
void SetTimeOfDaySource(TimeOfDaySource source);
bool ReadTimeOfDay(TimeOfDay& time);

// Installs a source for the life of the scope (tests fix the time this way).
class TimeOfDayScope {
 public:
  explicit TimeOfDayScope(TimeOfDaySource source) { SetTimeOfDaySource(std::move(source)); }
  TimeOfDayScope(const TimeOfDayScope&) = delete;
  TimeOfDayScope& operator=(const TimeOfDayScope&) = delete;
  ~TimeOfDayScope() { SetTimeOfDaySource({}); }
};

class DS_ClockConstructor : public DS_3D_Obj_Ctrl {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_ClockConstructor";

  DS_ClockConstructor();
  DS_ClockConstructor(const DS_ClockConstructor& other);
  ~DS_ClockConstructor() override;

  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;

  ScreenQuad GetScreenQuad() const override;
  bool HitTest(float x, float y) const override;

  void BuildMeshGroups(MeshGroups& groups) override;
  void AssignFrames(ObjectInstances& instances, MeshGroups& groups) override;
  std::unique_ptr<ObjectFrame> CreateInstance() override;
  bool QueryOption() const override { return true; }
  std::unique_ptr<DS_3D_Obj_Ctrl> Clone() const override {
    return std::make_unique<DS_ClockConstructor>(*this);
  }
  void OnImageChanged(MeshGroups& groups) override;

  // The centre the clock is drawn at: centerX/centerY when set (they are not stored in
  // documents), else the middle of the stored area, else the middle of the scene as it is now
  // (so a clock without an area stays centred when the scene size changes).
  D3DXVECTOR2 Centre() const;

  // The clock's own rectangle in pixels (the view record keeps its own area).
  MediaRectangle area;
  DS_ImageFileLink handsImage;
  UINTSclaleTo<float> centerX{1.0f, 0.0f, 0u};
  UINTSclaleTo<float> centerY{1.0f, 0.0f, 0u};
};

// The dial: scaled by the control's size and moved to its centre.
class AC_Static : public DS_FrameAnimation {
 public:
  explicit AC_Static(const DS_ClockConstructor& control_) : control(control_) {}
  void Apply(DS_Frame& frame) override;

  const DS_ClockConstructor& control;
};

// A hand turned from the time of day.
class AC_ClockArrow : public DS_FrameAnimation {
 public:
  enum Kind { kHours, kMinutes };
  explicit AC_ClockArrow(Kind kind_) : kind(kind_) {}
  void Apply(DS_Frame& frame) override;
  // Degrees clockwise from twelve for the time.
  static float HandAngle(Kind kind, const TimeOfDay& time);

  Kind kind;
  // The turn of the last time read; kept when the time cannot be read.
  float angle = 0.0f;
};

}  // namespace vistrello
