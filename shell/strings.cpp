// The framework's string table: the window title and the error messages.
#include <array>
#include <utility>

#include "shell/screensaver.h"

namespace vistrello {

namespace {

constexpr std::array<std::pair<int, std::string_view>, 14> kStrings = {{
    {1000, "Vistrello"},
    {2100, "There was an unspecified problem with this screen saver."},
    {2101, "Direct3D 8.0 could not be initialized.  Please install the latest version of DirectX."},
    {2102, "Could not initialize the screen saver."},
    {2103, "Could not create the Direct3D device."},
    {2104, "Could not find any compatible Direct3D devices."},
    {2105, "No hardware-accelerated Direct3D devices were found."},
    {2106,
     "This screen saver requires functionality that is not available on your Direct3D "
     "hardware accelerator."},
    {2107,
     "This screen saver requires functionality that is not available on your Direct3D "
     "hardware accelerator with the current desktop display settings."},
    {2108, "Could not load required media."},
    {2109, "Could not reset the Direct3D device."},
    {2110, "Not enough memory."},
    {2111, "Not enough video memory."},
    {2112, "No preview available"},
}};

}  // namespace

std::string_view FrameworkString(int id) {
  for (const auto& [number, text] : kStrings) {
    if (number == id) return text;
  }
  return {};
}

}  // namespace vistrello
