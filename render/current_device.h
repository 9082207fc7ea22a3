// The process-wide current device. The scene host points it at the device of
// the render unit it is about to draw; every object that creates device
// objects (textures, buffers, effects, fonts) creates them on this device.
#pragma once

namespace vistrello {
namespace gfx {
class Device;
}

gfx::Device* GetCurrentDevice();
void SetCurrentDevice(gfx::Device* device);

// Makes `device` current for the lifetime of the scope, then restores the
// previous one (tests and tools that drive one device).
class CurrentDeviceScope {
 public:
  explicit CurrentDeviceScope(gfx::Device* device) : previous_(GetCurrentDevice()) {
    SetCurrentDevice(device);
  }
  ~CurrentDeviceScope() { SetCurrentDevice(previous_); }
  CurrentDeviceScope(const CurrentDeviceScope&) = delete;
  CurrentDeviceScope& operator=(const CurrentDeviceScope&) = delete;

 private:
  gfx::Device* previous_;
};

}  // namespace vistrello
