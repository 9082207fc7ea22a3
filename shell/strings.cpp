// The framework's string table: the window title, the error messages and the display
// settings' help and verdicts, each looked up in the message catalogues when it is asked for.
#include <array>
#include <utility>

#include "shell/i18n.h"
#include "shell/screensaver.h"

namespace vistrello {

namespace {

// A lookup matches on the number, so the order of the rows is free. The declared size has to
// follow the row count: more rows than 27 do not compile, while too few leave a zero-filled row
// whose number is 0 and whose text pointer is null. The verdicts 2201 to 2209 run in threes
// (hardware this screen saver cannot use, no hardware, hardware disabled), each in the order
// software renderer used, unable to run it, not available: 2205 is no hardware and a software
// renderer that cannot run it.
constexpr std::array<std::pair<int, std::string_view>, 27> kStrings = {{
    {1000, "Vistrello"},
    {2100, N_("There was an unspecified problem with this screen saver.")},
    {2101,
     N_("Direct3D 8.0 could not be initialized.  Please install the latest version of DirectX.")},
    {2102, N_("Could not initialize the screen saver.")},
    {2103, N_("Could not create the Direct3D device.")},
    {2104, N_("Could not find any compatible Direct3D devices.")},
    {2105, N_("No hardware-accelerated Direct3D devices were found.")},
    {2106, N_("This screen saver requires functionality that is not available on your Direct3D "
              "hardware accelerator.")},
    {2107, N_("This screen saver requires functionality that is not available on your Direct3D "
              "hardware accelerator with the current desktop display settings.")},
    {2108, N_("Could not load required media.")},
    {2109, N_("Could not reset the Direct3D device.")},
    {2110, N_("Not enough memory.")},
    {2111, N_("Not enough video memory.")},
    {2112, N_("No preview available")},
    {2200,
     N_("This video adapter supports hardware 3D rendering.  This screen saver can be displayed "
        "on this monitor.")},
    {2201,
     N_("This video adapter supports hardware 3D rendering, but this screen saver cannot use "
        "it.  A software renderer will be used instead.  This screen saver can be displayed on "
        "this monitor.")},
    {2202, N_("This video adapter supports hardware 3D rendering, but this screen saver cannot use "
              "it.  The software renderer cannot run this screen saver either.  This screen saver "
              "cannot be displayed on this monitor.")},
    {2203,
     N_("This video adapter supports hardware 3D rendering, but this screen saver cannot use "
        "it.  No software renderer is available.  This screen saver cannot be displayed on this "
        "monitor.")},
    {2204,
     N_("This video adapter does not support hardware 3D rendering.  A software renderer will "
        "be used instead.  This screen saver can be displayed on this monitor.")},
    {2205,
     N_("This video adapter does not support hardware 3D rendering.  The software renderer "
        "cannot run this screen saver.  This screen saver cannot be displayed on this monitor.")},
    {2206, N_("This video adapter does not support hardware 3D rendering.  No software renderer is "
              "available.  This screen saver cannot be displayed on this monitor.")},
    {2207, N_("The video adapter supports hardware 3D rendering, but it has been disabled.  A "
              "software renderer will be used instead.  This screen saver can be displayed on this "
              "monitor.")},
    {2208,
     N_("The video adapter supports hardware 3D rendering, but it has been disabled.  The "
        "software renderer cannot run this screen saver.  This screen saver cannot be displayed "
        "on this monitor.")},
    {2209, N_("The video adapter supports hardware 3D rendering, but it has been disabled.  No "
              "software renderer is available.  This screen saver cannot be displayed on this "
              "monitor.")},
    {2210, N_("The screen saver can use hardware 3D rendering on this monitor.")},
    {2211, N_("The screen saver can use software 3D rendering on this monitor.")},
    {2212, N_("The screen saver cannot be displayed on this monitor.")},
}};

}  // namespace

// Walks the table from the top, so with a duplicated number the earlier row would win. The view
// returned owns no text: it points at what the lookup in the catalogues handed back, and a caller
// that keeps the words for longer than that storage lasts has to copy them.
std::string_view FrameworkString(int id) {
  // Only the pointer goes into the lookup, not the view's length, so each text must end in a zero
  // byte, as the whole literals in the table do; a view cut from a longer string would be looked
  // up with its tail.
  for (const auto& [number, text] : kStrings) {
    // In the user's language (the English text where there is no translation).
    if (number == id) return _(text.data());
  }
  // An unknown number, such as 2113 in the gap between 2112 and 2200, gives an empty view whose
  // data pointer is null, so test for empty before using it as a C string.
  return {};
}

}  // namespace vistrello
