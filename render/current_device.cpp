#include "render/current_device.h"

namespace vistrello {
namespace {
// One application thread draws everything, so a plain pointer suffices.
gfx::Device* g_currentDevice = nullptr;
}  // namespace

gfx::Device* GetCurrentDevice() { return g_currentDevice; }
void SetCurrentDevice(gfx::Device* device) { g_currentDevice = device; }

}  // namespace vistrello
