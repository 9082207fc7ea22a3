/*
 * Runs a screen saver from start-up to exit. Start picks a window platform, records monitors and
 * adapters and makes the windows; RunMode then creates a device for each display to be shown and
 * drives passes that handle one event, a hold, the pacing or a frame. Monitors, adapters and
 * render units are separate lists tied together by indices and window handles, so their entries
 * keep their places while the loop runs. The first recorded error turns the loop from rendering to
 * painting an error box. Devices are released before the windows they draw into.
 */
#include "shell/screensaver.h"

#include <poll.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "document/archive.h"
#include "host/user_settings.h"
#include "platform/font/font.h"
#include "render/current_device.h"
#include "shell/message_box.h"
#include "shell/quit_signal.h"

namespace vistrello {

namespace {

// Monotonic seconds from an arbitrary origin: just differences between two readings mean
// something, and setting the system's wall clock cannot make a frame interval negative.
class SteadyClock : public SaverClock {
 public:
  double Now() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

bool Is32Bit(gfx::Format f) { return f == gfx::Format::X8R8G8B8 || f == gfx::Format::A8R8G8B8; }

// A full-screen unit drawn at its display's own size follows its window to another size (the
// display's mode changed under it, as under a live wallpaper); one that switched the display
// to a mode of its own keeps that mode.
bool FollowsItsWindow(const RenderUnit& unit, const SaverEvent& resized) {
  const RECT& r = unit.monitorRect;
  // Clamped before the cast, since a negative extent would become a huge unsigned size.
  const auto width = static_cast<std::uint32_t>(std::max(0, r.right - r.left));
  const auto height = static_cast<std::uint32_t>(std::max(0, r.bottom - r.top));
  // With a 1920x1080 monitor and back buffer, an event for 2560x1440 is followed; one that repeats
  // 1920x1080 is not, and neither is any event for a unit whose back buffer is 1280x720.
  return !unit.windowed && unit.device && unit.backBufferWidth == width &&
         unit.backBufferHeight == height && resized.x > 0 && resized.y > 0 &&
         (static_cast<std::uint32_t>(resized.x) != width ||
          static_cast<std::uint32_t>(resized.y) != height);
}

const char* DepthName(gfx::Format f) {
  switch (f) {
    case gfx::Format::D32:
      return " (D32)";
    case gfx::Format::D24S8:
      return " (D24S8)";
    case gfx::Format::D24X8:
      return " (D24X8)";
    case gfx::Format::D16:
      return " (D16)";
    default:
      return "";
  }
}

// Widens byte by byte, which gives the right characters for ASCII. The unsigned loop variable
// keeps a byte such as 0xE9 at 0x00E9 instead of sign-extending it to 0xFFE9. Text that may hold
// UTF-8, such as the error's reason, goes through FromUtf8 in ErrorLines instead.
std::u16string Widen(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (unsigned char c : s) out.push_back(c);
  return out;
}

constexpr std::uint32_t kSystemWindowColour = 0xFFFFFF;
// Between the error box's frame and its text.
constexpr int kErrorBoxMargin = 4;

}  // namespace

std::shared_ptr<SaverClock> SystemSaverClock() { return std::make_shared<SteadyClock>(); }

CD3DScreensaver::CD3DScreensaver() = default;

CD3DScreensaver::~CD3DScreensaver() {
  // Devices must go before the windows they draw into.
  for (RenderUnit& unit : renderUnits_) unit.device.reset();
  // The current device is shared by the process, so it is cleared only when it belongs to this
  // object; one that another object selected stays.
  if (GetCurrentDevice() != nullptr && currentDevice_ == GetCurrentDevice())
    SetCurrentDevice(nullptr);
  if (platform_) DestroyWindows();
}

void CD3DScreensaver::SetPlatform(std::unique_ptr<SaverPlatform> platform) {
  platform_ = std::move(platform);
}

void CD3DScreensaver::SetClock(std::shared_ptr<SaverClock> clock) { clock_ = std::move(clock); }

UserSettings* CD3DScreensaver::Settings() { return &ProcessUserSettings(); }

void CD3DScreensaver::RecordError(HRESULT hr) { RecordError(hr, std::string()); }

// Keeps the code and reason that ShowError and the error box read later, and raises the flag that
// makes RunOnePass paint errors instead of frames. Later failures are often consequences of the
// first, so they are dropped. A reason is also written to stderr at once, before any window can
// show it.
void CD3DScreensaver::RecordError(HRESULT hr, std::string reason) {
  if (errorRecorded_) return;  // the first error is the one shown
  errorRecorded_ = true;
  errorCode_ = hr;
  errorReason_ = std::move(reason);
  if (!errorReason_.empty()) {
    std::string text;
    ErrorText(hr, text);
    std::cerr << "vistrello: " << text << " " << errorReason_ << "\n";
  }
}

// ---------------------------------------------------------------------------
// Start-up.

HRESULT CD3DScreensaver::Start(const CommandLine& commandLine) {
  // Returns a failure only when the windows cannot be made. Other errors are recorded and answered
  // with kSOk, so that the caller still enters RunMode and the frame loop can show them in the
  // windows.
  mode_ = commandLine.mode;
  parentWindow_ = commandLine.windowHandle;
  if (!clock_) clock_ = SystemSaverClock();
  const bool windows =
      mode_ == SaverMode::Preview || mode_ == SaverMode::Full || mode_ == SaverMode::Test;
  // The remaining modes make no window, so they get no platform and no adapter list here.
  if (!windows) return kSOk;
  // Above panels and docks where the compositor offers a layer shell; elsewhere SDL's windows.
  if (!platform_ && mode_ == SaverMode::Full) platform_ = CreateLayerShellSaverPlatform();
  // Also the fallback when the layer-shell platform could not be had; a platform given through
  // SetPlatform is kept in either case.
  if (!platform_) platform_ = CreateSdlSaverPlatform();
  if (!platform_) {
    RecordError(kEFail);
    return kSOk;
  }

  // The order matters: the renderer choice reads monitors_, its environment variable has to be set
  // before a window loads the driver, and BuildDeviceList later ties its adapters to these same
  // monitor records.
  EnumerateMonitors();
  ChooseRendererBeforeWindows();

  if (Failed(CreateSaverWindows())) {
    // Without its windows the mode cannot run: the caller shows the error and ends.
    RecordError(kEFail);
    return kEFail;
  }

  if (Failed(RegisterSoftwareRenderer())) RecordError(kEFail);
  const HRESULT built = BuildDeviceList();
  if (Failed(built)) RecordError(built);
  const bool anyUsable =
      std::any_of(adapters_.begin(), adapters_.end(),
                  [](const AdapterRecord& a) { return a.halUsable || a.swUsable; });
  // The windows exist by now, so the error can be shown in them. The application's settings are
  // not loaded in this case, nor is an error recorded earlier replaced.
  if (!anyUsable) {
    RecordError(kErrNoCompatibleDevices);
    return kSOk;
  }
  LoadSettings();
  return kSOk;
}

// A display's place in the platform's list becomes its index in monitors_, and that index plus one
// its number in the settings. BuildDeviceList pairs the two lists by position, so no display may
// be skipped in the middle; those past kMaxMonitors are cut off at the end.
void CD3DScreensaver::EnumerateMonitors() {
  monitors_.clear();
  for (const DisplayInfo& display : platform_->EnumerateDisplays()) {
    if (monitors_.size() >= static_cast<std::size_t>(kMaxMonitors)) break;
    MonitorRecord m;
    m.adapterDescription = display.adapterDescription.substr(0, 127);
    m.monitorDescription = display.monitorDescription.substr(0, 127);
    m.rect = display.bounds;
    monitors_.push_back(m);
  }
}

// The renderer is chosen per process when its first window is made (one X11 connection has
// one OpenGL driver), so "Disable hardware" takes Mesa's software renderer when every
// monitor that shows the saver has it set.
void CD3DScreensaver::ChooseRendererBeforeWindows() {
  UserSettings* settings = Settings();
  if (settings == nullptr || monitors_.empty()) return;
  // In full-screen mode with three monitors, the first left black and the other two with hardware
  // disabled, both flags end up true and software is chosen. If one of the two shown monitors
  // allows hardware, allDisabled turns false and the whole process stays with the default driver.
  bool anyShown = false, allDisabled = true;
  for (std::size_t i = 0; i < monitors_.size(); ++i) {
    ScreenSettings s;
    settings->ReadScreenSettings(static_cast<int>(i) + 1, Guid{}, s);
    if (s.leaveBlack && mode_ == SaverMode::Full) continue;
    anyShown = true;
    allDisabled = allDisabled && s.disableHardware;
    if (mode_ != SaverMode::Full) break;  // the windowed modes use the first monitor's adapter
  }
  // With every monitor left black allDisabled still has its starting value, so anyShown is needed
  // to keep that case from forcing the software renderer.
  if (anyShown && allDisabled) setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
}

// Fills the monitor and adapter lists without making a window. The records hold copies of what the
// platform reported, so they stay usable after it is gone; RunMode and ShowError test platform_
// for null because of this path.
HRESULT CD3DScreensaver::EnumerateDisplaysForSettings() {
  if (!platform_) platform_ = CreateSdlSaverPlatform();
  EnumerateMonitors();
  const HRESULT built = BuildDeviceList();
  // The dialogs do not use it, and SDL's signal handlers would turn SIGTERM into an event
  // nobody reads while a dialog runs.
  platform_.reset();
  return built;
}

void CD3DScreensaver::ReadScreenSettings() {
  UserSettings* settings = Settings();
  if (settings == nullptr) return;
  showImagesReverse_ = settings->AllScreensSame() != 0;
  for (AdapterRecord& a : adapters_) {
    if (a.monitorIndex < 0) continue;
    ScreenSettings s{a.userWidth, a.userHeight, a.userFormat, a.leaveBlack, a.disableHardware};
    // Screens are numbered from 1 in the settings and from 0 in monitorIndex: the first monitor is
    // screen 1. WriteScreenSettings and AddDisplay use the same numbering, and a change in one
    // place would mix up the screens' settings.
    settings->ReadScreenSettings(a.monitorIndex + 1, Guid{}, s);
    a.userWidth = s.userWidth;
    a.userHeight = s.userHeight;
    a.userFormat = s.userFormat;
    a.leaveBlack = s.leaveBlack;
    a.disableHardware = s.disableHardware;
  }
}

void CD3DScreensaver::WriteScreenSettings() {
  UserSettings* settings = Settings();
  if (settings == nullptr) return;
  settings->SetAllScreensSame(showImagesReverse_ ? 1 : 0);
  for (const AdapterRecord& a : adapters_) {
    if (a.monitorIndex < 0) continue;
    // The initialiser is positional, so its order has to follow the members of ScreenSettings, as
    // in the other places that build one from an adapter.
    settings->WriteScreenSettings(
        a.monitorIndex + 1, Guid{},
        ScreenSettings{a.userWidth, a.userHeight, a.userFormat, a.leaveBlack, a.disableHardware});
  }
}

// Searches within the name, because a renderer string carries more than the driver's name, as in
// "llvmpipe (LLVM ...)". The comparison is case-sensitive, and an empty name counts as hardware.
bool IsSoftwareRenderer(std::string_view name) {
  for (std::string_view soft : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
    if (name.find(soft) != std::string_view::npos) return true;
  return false;
}

HRESULT CD3DScreensaver::CreateSaverWindows() {
  std::string error;
  if (mode_ == SaverMode::Full) {
    // Each monitor gets its own window and the first one doubles as the main window. One failure
    // gives up the mode; the windows made before it are already in their monitor records, where
    // DestroyWindows finds them. With no monitors the loop leaves mainWindow_ unset, which is
    // reported as failure below.
    for (MonitorRecord& m : monitors_) {
      m.window = platform_->CreateSaverWindow(SaverWindowKind::FullScreen, m.rect, title_,
                                              std::nullopt, &error);
      if (m.window == kNoWindow) return kEFail;
      if (mainWindow_ == kNoWindow) mainWindow_ = m.window;
    }
    return mainWindow_ == kNoWindow ? kEFail : kSOk;
  }
  // The windowed modes store their window in monitors_[0] below, so the list must not be empty.
  if (monitors_.empty()) return kEFail;
  if (mode_ == SaverMode::Preview) {
    if (!parentWindow_) return kEFail;
    mainWindow_ = platform_->CreateSaverWindow(SaverWindowKind::Preview, RECT{}, title_,
                                               parentWindow_, &error);
  } else {
    // The rectangle gives left, top, right and bottom, so the test window is asked for at 600 by
    // 400.
    mainWindow_ = platform_->CreateSaverWindow(SaverWindowKind::Test, RECT{50, 50, 650, 450},
                                               title_, std::nullopt, &error);
  }
  if (mainWindow_ == kNoWindow) {
    if (!error.empty()) std::cerr << "vistrello: " << error << "\n";
    return kEFail;
  }
  // The error-box and painting loops walk monitors_, so the single window must be in one of its
  // records, whichever adapter ends up drawing into it.
  monitors_[0].window = mainWindow_;
  return kSOk;
}

// Clears each handle as it goes, so the second call, from the destructor after RunMode, finds
// nothing left to destroy. The devices must have been released before.
void CD3DScreensaver::DestroyWindows() {
  for (MonitorRecord& m : monitors_) {
    if (m.window != kNoWindow) platform_->DestroySaverWindow(m.window);
    m.window = kNoWindow;
  }
  for (AdapterRecord& a : adapters_) a.window = kNoWindow;
  mainWindow_ = kNoWindow;
}

// One adapter per display, with the one device type this platform has: OpenGL through the
// graphics layer, reported as a hardware device with hardware vertex processing.
HRESULT CD3DScreensaver::BuildDeviceList() {
  adapters_.clear();
  std::vector<DisplayInfo> displays = platform_->EnumerateDisplays();
  // A hardware renderer is the HAL kind; Mesa's software renderer, which stands beside any
  // hardware one, the SW kind.
  const bool softwareOnly = IsSoftwareRenderer(platform_->RendererName());
  // With llvmpipe as the process's renderer each display gets an SW device alone; with a hardware
  // renderer and Mesa's software one beside it, each gets HAL and SW.
  const bool software = softwareOnly || platform_->SoftwareRendererAvailable();
  for (std::size_t i = 0; i < displays.size() && i < monitors_.size(); ++i) {
    // The size before the insertion is the index the new record will have. DescribeAdapter reads
    // the same size for the device's ordinal, so the record must not be added until it has
    // returned.
    monitors_[i].adapterIndex = static_cast<int>(adapters_.size());
    adapters_.push_back(DescribeAdapter(displays[i], static_cast<int>(i), softwareOnly, software));
  }
  // Comes last because it fills in the user's choices on the adapters just built; rebuilding the
  // list without it would lose them.
  ReadScreenSettings();
  return kSOk;
}

// The adapter record of one display: its modes, and the device types this platform has.
AdapterRecord CD3DScreensaver::DescribeAdapter(const DisplayInfo& display, int monitorIndex,
                                               bool softwareOnly, bool software) {
  AdapterRecord a;
  a.monitorIndex = monitorIndex;
  a.description = display.adapterDescription.substr(0, 127);
  a.desktopMode = display.desktopMode;
  const int adapterIndex = static_cast<int>(adapters_.size());

  std::vector<DisplayMode> modes;
  for (const DisplayMode& m : display.modes) {
    if (m.width < 640 || m.height < 400) continue;
    if (!Is32Bit(m.format)) continue;
    // Both 32-bit formats are stored as X8R8G8B8, so a size that the display offers in each of
    // them is listed once.
    DisplayMode kept{m.width, m.height, gfx::Format::X8R8G8B8};
    if (std::find(modes.begin(), modes.end(), kept) == modes.end()) modes.push_back(kept);
  }
  // Smallest first: 640x480 comes before 1280x720, and 1280x720 before 1280x1024.
  // CreateFullScreenUnit relies on this when it falls back to entry 0 as the smallest mode.
  std::sort(modes.begin(), modes.end(), [](const DisplayMode& x, const DisplayMode& y) {
    if (x.width != y.width) return x.width < y.width;
    if (x.height != y.height) return x.height < y.height;
    return static_cast<std::uint32_t>(x.format) > static_cast<std::uint32_t>(y.format);
  });

  for (const DeviceType type : {DeviceType::Hal, DeviceType::Sw}) {
    if ((type == DeviceType::Hal && softwareOnly) || (type == DeviceType::Sw && !software))
      continue;
    DeviceRecord device;
    device.type = type;
    device.name = type == DeviceType::Hal ? "HAL" : "SW";
    device.caps.adapterOrdinal = adapterIndex;
    device.caps.deviceType = type;
    device.caps.devCaps = kDevCapsHwTransformAndLight | kDevCapsPureDevice;
    device.caps.textureOpCaps = kTexOpCapsBumpEnvMap;
    (type == DeviceType::Hal ? a.halTypeExists : a.swTypeExists) = true;
    const gfx::Format format = gfx::Format::X8R8G8B8;
    std::uint32_t behavior = 0;
    bool accepted = false;
    // The candidates go from the most to the least demanding and the first that AcceptDevice takes
    // is used. Its default accepts everything, so without an override the result is hardware
    // vertex processing on a pure device.
    for (std::uint32_t candidate :
         {kCreateHardwareVertexProcessing | kCreatePureDevice, kCreateHardwareVertexProcessing,
          kCreateMixedVertexProcessing, kCreateSoftwareVertexProcessing}) {
      if (Succeeded(AcceptDevice(device.caps, candidate, format))) {
        behavior = candidate;
        accepted = true;
        break;
      }
    }
    // Added after the question, so AcceptDevice is never shown this flag.
    if (accepted && multithreaded_) behavior |= kCreateMultithreaded;
    // A refused device still goes into the list, but without modes and with canWindowed left as it
    // was. That is how the type can exist on an adapter while not being usable.
    if (accepted) {
      // The graphics layer offers every depth format; D24S8 is the one its window
      // contexts are made with.
      const gfx::Format depth = useDepthBuffer_ ? gfx::Format::D24S8 : gfx::Format::Unknown;
      for (const DisplayMode& m : modes) {
        // The modes are sorted by size, so if there are more than 150 the ones left out are the
        // largest.
        if (device.modes.size() >= 150) break;
        device.modes.push_back({m, behavior, depth});
      }
      device.canWindowed = true;
    }
    if (!device.modes.empty()) (type == DeviceType::Hal ? a.halUsable : a.swUsable) = true;
    a.devices.push_back(std::move(device));
  }
  return a;
}

// The first monitor with a usable HAL device wins; otherwise the last one with a usable SW device,
// and -1 when there is neither. For SW, HAL, HAL the answer is the second monitor's adapter, for
// SW, SW also the second's. The user's "disable hardware" choice is not looked at here but when
// the device is chosen.
int CD3DScreensaver::GetBestAdapter() const {
  int sw = -1;
  for (const MonitorRecord& m : monitors_) {
    if (m.adapterIndex < 0) continue;
    const AdapterRecord& a = adapters_[m.adapterIndex];
    if (a.halUsable) return m.adapterIndex;
    if (a.swUsable) sw = m.adapterIndex;
  }
  return sw;
}

// ---------------------------------------------------------------------------
// Devices.

HRESULT CD3DScreensaver::CreateWindowedUnit(RenderUnit& unit) {
  // The caller has set adapterIndex and window. Nothing here checks the index: it comes from
  // GetBestAdapter, after its -1 was ruled out.
  AdapterRecord& a = adapters_[unit.adapterIndex];
  int chosen = -1;
  // A permitted HAL device ends the search; an SW device is only remembered, so that a HAL device
  // after it can still replace it.
  for (std::size_t d = 0; d < a.devices.size(); ++d) {
    const DeviceRecord& dev = a.devices[d];
    if (dev.type == DeviceType::Hal && !a.disableHardware && dev.canWindowed) {
      chosen = static_cast<int>(d);
      break;
    }
    if (dev.type == DeviceType::Sw && dev.canWindowed) chosen = static_cast<int>(d);
  }
  // Reached, for example, when the adapter has just a HAL device and the user has disabled
  // hardware.
  if (chosen < 0) return kErrNoHardwareDevice;
  a.currentDevice = chosen;
  const DeviceRecord& dev = a.devices[chosen];
  unit.deviceType = dev.type;
  // DescribeAdapter gives every mode of a device the same behaviour flags, so the first mode
  // speaks for all.
  unit.behavior = dev.modes.empty() ? kCreateHardwareVertexProcessing : dev.modes[0].behavior;
  unit.windowed = true;
  gfx::DeviceOptions options;
  options.backBufferFormat = gfx::Format::X8R8G8B8;
  options.autoDepthStencil = useDepthBuffer_;
  options.depthFormat = gfx::Format::D24S8;
  std::string error;
  // Without a display mode the platform is asked for no mode switch; the back buffer's size is
  // then read from the window.
  unit.device = platform_->CreateDevice(unit.window, std::nullopt, options, &error);
  if (!unit.device) {
    if (!error.empty()) std::cerr << "vistrello: " << error << "\n";
    return kErrCreateDeviceFailed;
  }
  const RECT client = platform_->ClientRect(unit.window);
  unit.backBufferWidth = static_cast<std::uint32_t>(std::max(0, client.right - client.left));
  unit.backBufferHeight = static_cast<std::uint32_t>(std::max(0, client.bottom - client.top));
  unit.backBufferFormat = gfx::Format::X8R8G8B8;
  return kSOk;
}

namespace {

// The next smaller mode to try after a failed device creation; -1 when none is left.
int FindNextLowerMode(const DeviceRecord& dev, int current) {
  const DisplayMode& cur = dev.modes[current].mode;
  if (Is32Bit(cur.format)) {
    for (std::size_t i = 0; i < dev.modes.size(); ++i) {
      const DisplayMode& m = dev.modes[i].mode;
      if (static_cast<int>(i) != current && m.width == cur.width && m.height == cur.height &&
          m.format != cur.format)
        return static_cast<int>(i);
    }
  }
  // Widened before the multiplication, so that large sizes cannot wrap around in 32 bits.
  const std::uint64_t area = std::uint64_t{cur.width} * cur.height;
  int best = -1;
  std::uint64_t bestArea = 0;
  for (std::size_t i = 0; i < dev.modes.size(); ++i) {
    const DisplayMode& m = dev.modes[i].mode;
    const std::uint64_t a = std::uint64_t{m.width} * m.height;
    // Strictly smaller areas alone count, so the retries move downwards. From 1920x1080 (2073600
    // pixels), with 1280x1024 (1310720) and 1600x900 (1440000) to choose from, the next try is
    // 1600x900.
    if (a >= area) continue;
    if (best < 0 || a > bestArea ||
        (a == bestArea && Is32Bit(m.format) && !Is32Bit(dev.modes[best].mode.format))) {
      best = static_cast<int>(i);
      bestArea = a;
    }
  }
  return best;
}

}  // namespace

HRESULT CD3DScreensaver::CreateFullScreenUnit(RenderUnit& unit) {
  // Checked before the record is touched, since a unit's adapterIndex can be -1 or out of step
  // with the list.
  if (unit.adapterIndex < 0 || unit.adapterIndex >= static_cast<int>(adapters_.size()))
    return kEFail;
  AdapterRecord& a = adapters_[unit.adapterIndex];
  if (a.devices.empty()) return kEFail;
  int chosen = -1;
  for (std::size_t d = 0; d < a.devices.size(); ++d) {
    const DeviceRecord& dev = a.devices[d];
    if (dev.type == DeviceType::Hal && !a.disableHardware) {
      chosen = static_cast<int>(d);
      break;
    }
    if (dev.type == DeviceType::Sw) chosen = static_cast<int>(d);
  }
  if (chosen < 0) return kErrNoHardwareDevice;
  a.currentDevice = chosen;
  DeviceRecord& dev = a.devices[chosen];
  if (dev.modes.empty()) return kErrNoHardwareDevice;
  unit.deviceType = dev.type;

  int mode = -1;
  // All three at zero means that the user has chosen no mode. A choice must match in width, height
  // and format; one that the display no longer offers falls through to the desktop's size.
  if (a.userWidth != 0 || a.userHeight != 0 || a.userFormat != 0) {
    for (std::size_t i = 0; i < dev.modes.size(); ++i) {
      const DisplayMode& m = dev.modes[i].mode;
      if (m.width == a.userWidth && m.height == a.userHeight &&
          static_cast<std::uint32_t>(m.format) == a.userFormat) {
        mode = static_cast<int>(i);
        break;
      }
    }
  }
  // The desktop's size is preferred because it needs no mode switch. A match in another format is
  // kept as a stopgap while the search goes on for a 32-bit one.
  if (mode < 0) {
    for (std::size_t i = 0; i < dev.modes.size(); ++i) {
      const DisplayMode& m = dev.modes[i].mode;
      if (m.width == a.desktopMode.width && m.height == a.desktopMode.height) {
        if (mode < 0) mode = static_cast<int>(i);
        if (Is32Bit(m.format)) {
          mode = static_cast<int>(i);
          break;
        }
      }
    }
  }
  // The desktop's size may be absent from the list, for instance because DescribeAdapter leaves
  // out sizes below 640 by 400. Entry 0, the smallest mode, is used then.
  if (mode < 0) mode = 0;

  HRESULT result = kErrCreateDeviceFailed;
  bool lowered = false;
  // Ends with a device that was both created and accepted, or with the last failure once no
  // smaller mode is left. unit.device tells the two apart, so a device that AcceptMode refuses has
  // to be reset before the next attempt.
  while (true) {
    const ModeRecord& m = dev.modes[mode];
    gfx::DeviceOptions options;
    options.backBufferFormat = m.mode.format;
    options.autoDepthStencil = useDepthBuffer_;
    if (m.depthStencilFormat != gfx::Format::Unknown) options.depthFormat = m.depthStencilFormat;
    std::string error;
    // The desktop mode needs no mode switch: the window covers the display as it is.
    std::optional<DisplayMode> switchTo;
    if (!(m.mode.width == a.desktopMode.width && m.mode.height == a.desktopMode.height))
      switchTo = m.mode;
    unit.device = platform_->CreateDevice(unit.window, switchTo, options, &error);
    if (unit.device) {
      result = AcceptMode(*unit.device);
      if (Failed(result)) unit.device.reset();
    } else {
      if (!error.empty()) std::cerr << "vistrello: " << error << "\n";
      result = kErrCreateDeviceFailed;
    }
    if (unit.device) break;
    const int lower = FindNextLowerMode(dev, mode);
    if (lower < 0) return result;
    mode = lower;
    lowered = true;
  }
  dev.currentMode = mode;
  const ModeRecord& m = dev.modes[mode];
  unit.behavior = m.behavior;
  unit.windowed = false;
  unit.backBufferWidth = m.mode.width;
  unit.backBufferHeight = m.mode.height;
  unit.backBufferFormat = m.mode.format;
  // The mode that worked replaces the user's choice, and with a settings path it is saved, so the
  // next start begins there instead of failing through the larger modes again.
  if (lowered) {
    a.userWidth = m.mode.width;
    a.userHeight = m.mode.height;
    a.userFormat = static_cast<std::uint32_t>(m.mode.format);
    if (!registryPath_.empty()) {
      if (UserSettings* settings = Settings()) {
        ScreenSettings s{a.userWidth, a.userHeight, a.userFormat, a.leaveBlack, a.disableHardware};
        settings->WriteScreenSettings(a.monitorIndex + 1, Guid{}, s);
      }
    }
  }
  return kSOk;
}

void CD3DScreensaver::Create3DEnvironment() {
  if (mode_ == SaverMode::Preview || mode_ == SaverMode::Test) {
    // The adapter may belong to another monitor than the one the window is on; it supplies the
    // device type and its options, while the window stays the main one.
    const int best = GetBestAdapter();
    if (best < 0) {
      RecordError(kErrCreateDeviceFailed);
    } else {
      adapters_[best].window = mainWindow_;
      RenderUnit unit;
      unit.adapterIndex = best;
      unit.monitorIndex = adapters_[best].monitorIndex;
      unit.window = mainWindow_;
      unit.monitorRect = platform_->ClientRect(mainWindow_);
      renderRect_ = unit.monitorRect;
      const HRESULT hr = CreateWindowedUnit(unit);
      if (Failed(hr)) {
        RecordError(mode_ == SaverMode::Preview ? kErrNoPreview : kErrCreateDeviceFailed);
      } else {
        renderUnits_.push_back(std::move(unit));
      }
    }
  } else {
    if (oneScreenOnly_) {
      const int best = GetBestAdapter();
      if (best < 0) {
        RecordError(kErrNoCompatibleDevices);
        return;
      }
      // The others are only marked as left black. Their windows exist already and stay, covering
      // their displays, but AddFullScreenUnit gives them no device.
      for (std::size_t i = 0; i < adapters_.size(); ++i)
        if (static_cast<int>(i) != best) adapters_[i].leaveBlack = true;
    }
    renderRect_ = RECT{};
    // A monitor that is to stay black is passed over without an error, so a run with no unit at
    // all is possible; a device that cannot be created is reported.
    for (std::size_t i = 0; i < monitors_.size(); ++i) AddFullScreenUnit(i, true);
  }
  // One failed display stops the start for all of them. Devices made before it get no scene, and
  // UpdateErrorBoxes releases them on its first call.
  if (errorRecorded_) return;
  for (std::size_t i = 0; i < renderUnits_.size(); ++i) {
    if (!StartUnitScene(static_cast<int>(i))) return;
  }
  UpdateDeviceText();
}

bool CD3DScreensaver::StartUnitScene(int index) {
  // Selected first, so that both hooks find this unit's device as the current one.
  SelectUnit(index);
  RenderUnit& unit = renderUnits_[static_cast<std::size_t>(index)];
  if (Failed(OnDeviceCreated())) {
    RecordError(kErrInitFailed);
    return false;
  }
  // Each flag is set right after its step succeeded. ReleaseUnit undoes exactly the steps whose
  // flags are set, so a unit that failed between the two gets OnDeviceDestroyed but not
  // OnDeviceInvalidated.
  unit.created = true;
  if (Failed(OnDeviceRestored())) {
    RecordError(kErrInitFailed);
    return false;
  }
  unit.restored = true;
  return true;
}

// Gives a monitor's window a device and stores the unit, in the given slot or at the end. False
// means that the display stays black, which is an error only if creation failed and the caller
// asked for a report.
bool CD3DScreensaver::AddFullScreenUnit(std::size_t index, bool reportFailure,
                                        std::optional<std::size_t> slot) {
  MonitorRecord& monitor = monitors_[index];
  if (monitor.adapterIndex < 0 || monitor.window == kNoWindow) return false;
  AdapterRecord& a = adapters_[monitor.adapterIndex];
  // With hardware disabled and no software device to take its place, the screen is left black
  // instead of failing the whole start.
  if (a.disableHardware && !a.swUsable && !allowRef_) a.leaveBlack = true;
  if (a.leaveBlack || a.devices.empty()) return false;
  a.window = monitor.window;
  RenderUnit unit;
  unit.adapterIndex = monitor.adapterIndex;
  unit.monitorIndex = static_cast<int>(index);
  unit.window = monitor.window;
  unit.monitorRect = monitor.rect;
  if (Failed(CreateFullScreenUnit(unit))) {
    if (reportFailure) RecordError(kErrCreateDeviceFailed);
    return false;
  }
  // Asked before the new unit is stored, as it has a device and would otherwise count itself.
  // Units whose display went have none and are ignored.
  const bool first = std::none_of(renderUnits_.begin(), renderUnits_.end(),
                                  [](const RenderUnit& u) { return u.device != nullptr; });
  if (slot) {
    renderUnits_[*slot] = std::move(unit);
  } else {
    renderUnits_.push_back(std::move(unit));
  }
  if (first) {
    renderRect_ = monitor.rect;
  } else {
    // Grows the rectangle to cover all the shown monitors: 0,0,1920,1080 joined with
    // 1920,0,3200,1024 gives 0,0,3200,1080.
    renderRect_.left = std::min(renderRect_.left, monitor.rect.left);
    renderRect_.top = std::min(renderRect_.top, monitor.rect.top);
    renderRect_.right = std::max(renderRect_.right, monitor.rect.right);
    renderRect_.bottom = std::max(renderRect_.bottom, monitor.rect.bottom);
  }
  return true;
}

// A display that appears while the saver runs gets a window and a unit of its own, as the
// displays there at the start have. Units keep their numbers: the application's state of
// each unit is found by its number. The slot of a display that went (its monitor and
// adapter records and its unit's number) is taken by the next display that comes; only
// when there is none is a new one added after every other. A session of many plug-ins
// (a wallpaper that runs for days) so stays within the slots there are.
void CD3DScreensaver::AddDisplay(int displayIndex) {
  if (mode_ != SaverMode::Full || errorRecorded_ || shutDown_) return;
  std::optional<std::size_t> freeSlot;
  for (std::size_t i = 0; i < monitors_.size() && !freeSlot; ++i)
    if (!monitors_[i].attached && monitors_[i].window == kNoWindow) freeSlot = i;
  if (!freeSlot && monitors_.size() >= static_cast<std::size_t>(kMaxMonitors)) return;
  const std::vector<DisplayInfo> displays = platform_->EnumerateDisplays();
  // The index comes from an event, and the list is read afresh here, so the display may be gone
  // again by now.
  if (displayIndex < 0 || displayIndex >= static_cast<int>(displays.size())) return;
  const DisplayInfo& display = displays[static_cast<std::size_t>(displayIndex)];
  MonitorRecord m;
  m.adapterDescription = display.adapterDescription.substr(0, 127);
  m.monitorDescription = display.monitorDescription.substr(0, 127);
  m.rect = display.bounds;
  std::string error;
  m.window = platform_->CreateSaverWindow(SaverWindowKind::FullScreen, m.rect, title_, std::nullopt,
                                          &error);
  // Nothing has been written to the lists yet, so returning here leaves the free slot free.
  if (m.window == kNoWindow) {
    if (!error.empty()) std::cerr << "vistrello: " << error << "\n";
    return;
  }
  const std::size_t index = freeSlot.value_or(monitors_.size());
  const bool softwareOnly = IsSoftwareRenderer(platform_->RendererName());
  AdapterRecord a = DescribeAdapter(display, static_cast<int>(index), softwareOnly,
                                    softwareOnly || platform_->SoftwareRendererAvailable());
  // The settings are looked up by slot number, so a display that takes over a slot also takes the
  // choices saved for that screen.
  if (UserSettings* settings = Settings()) {
    ScreenSettings saved{a.userWidth, a.userHeight, a.userFormat, a.leaveBlack, a.disableHardware};
    settings->ReadScreenSettings(static_cast<int>(index) + 1, Guid{}, saved);
    a.userWidth = saved.userWidth;
    a.userHeight = saved.userHeight;
    a.userFormat = saved.userFormat;
    a.leaveBlack = saved.leaveBlack;
    a.disableHardware = saved.disableHardware;
  }
  if (oneScreenOnly_) a.leaveBlack = true;  // the one screen has been chosen
  // The adapter record is replaced in place, since other records refer to adapters by index. Only
  // a slot that never had an adapter gets a new one at the end.
  if (freeSlot && monitors_[index].adapterIndex >= 0) {
    m.adapterIndex = monitors_[index].adapterIndex;
    adapters_[static_cast<std::size_t>(m.adapterIndex)] = std::move(a);
  } else {
    m.adapterIndex = static_cast<int>(adapters_.size());
    adapters_.push_back(std::move(a));
  }
  if (freeSlot) {
    monitors_[index] = std::move(m);
  } else {
    monitors_.push_back(std::move(m));
  }
  // The unit that showed the display that went, when it had one, is taken again.
  std::optional<std::size_t> unitSlot;
  for (std::size_t u = 0; u < renderUnits_.size() && !unitSlot; ++u) {
    const RenderUnit& unit = renderUnits_[u];
    // A unit that still has its device is in use, so both conditions are needed before it can be
    // overwritten.
    if (unit.monitorIndex == static_cast<int>(index) && !unit.device) unitSlot = u;
  }
  if (!AddFullScreenUnit(index, false, unitSlot)) return;  // the window stays black
  // Without a slot to reuse, AddFullScreenUnit has put the new unit last.
  const std::size_t unitIndex = unitSlot.value_or(renderUnits_.size() - 1);
  if (!StartUnitScene(static_cast<int>(unitIndex))) return;
  UpdateDeviceText();
}

// The unit of a display that went is released and its window destroyed; the saver goes on
// on the others.
void CD3DScreensaver::RemoveDisplay(WindowHandle window) {
  if (window == kNoWindow) return;
  bool invalidated = false;
  for (std::size_t i = 0; i < renderUnits_.size(); ++i) {
    RenderUnit& unit = renderUnits_[i];
    if (unit.window != window || !unit.device) continue;
    // Read before ReleaseUnit, which clears the flag; it tells below whether the application had
    // been told that its objects were invalid.
    invalidated = invalidated || unit.restored;
    ReleaseUnit(i);
    unit.window = kNoWindow;
    // ReleaseUnit selected this unit and then destroyed its device, so the saved pointer must not
    // be used again. The next SelectUnit sets both anew.
    currentUnit_ = -1;
    currentDevice_ = nullptr;
  }
  for (MonitorRecord& m : monitors_) {
    if (m.window != window) continue;
    // No window together with attached being false is what AddDisplay takes for a free slot. The
    // record itself stays, so the indices of the others do not move.
    m.window = kNoWindow;
    m.attached = false;
    if (m.adapterIndex >= 0) adapters_[m.adapterIndex].window = kNoWindow;
  }
  platform_->DestroySaverWindow(window);
  // The application holds its sounds while a unit's device is away, as for a lost device that
  // comes back; this one does not, and the units that stay go on drawing, so they go on
  // sounding too (unless every frame is held anyway).
  const bool othersDraw = std::any_of(renderUnits_.begin(), renderUnits_.end(),
                                      [](const RenderUnit& u) { return u.device != nullptr; });
  if (invalidated && othersDraw && !heldSince_) OnFramesHeld(false);
}

bool CD3DScreensaver::CheckDevice(RenderUnit& unit) {
  // Makes sure that the selected unit can be drawn, resetting its device when needed. False makes
  // RenderFrame give up the frame.
  const gfx::Result level = unit.device->TestCooperativeLevel();
  // The device cannot be reset yet. No error is recorded, so the next frame simply asks again.
  if (level == gfx::Result::DeviceLost) return false;
  // A window that changed size takes the path of a lost device: the back buffer and every
  // object made for the old size are made again for the new one.
  if (level == gfx::Result::DeviceNotReset || unit.resized) {
    const bool resized = unit.resized;
    unit.resized = false;
    // The application must let go of its device objects before Reset and gets them back through
    // OnDeviceRestored after it. The flag keeps a repeated loss from invalidating them twice.
    if (unit.restored) {
      OnDeviceInvalidated();
      unit.restored = false;
    }
    if (unit.overlayFont) unit.overlayFont->OnLostDevice();
    if (unit.windowed) {
      const RECT client = platform_->ClientRect(unit.window);
      unit.backBufferWidth = static_cast<std::uint32_t>(std::max(0, client.right - client.left));
      unit.backBufferHeight = static_cast<std::uint32_t>(std::max(0, client.bottom - client.top));
      unit.monitorRect = client;
      renderRect_ = client;
      backBufferWidth_ = unit.backBufferWidth;
      backBufferHeight_ = unit.backBufferHeight;
    } else if (resized) {
      // A full-screen window whose display changed its mode: the display's area keeps its
      // corner and takes the window's new size.
      const RECT client = platform_->ClientRect(unit.window);
      const int width = std::max(1, client.right - client.left);
      const int height = std::max(1, client.bottom - client.top);
      unit.backBufferWidth = static_cast<std::uint32_t>(width);
      unit.backBufferHeight = static_cast<std::uint32_t>(height);
      // A display at 1920,0 to 3840,1080 whose window is now 1280 by 720 becomes 1920,0 to
      // 3200,720.
      unit.monitorRect.right = unit.monitorRect.left + width;
      unit.monitorRect.bottom = unit.monitorRect.top + height;
      for (MonitorRecord& m : monitors_)
        if (m.window == unit.window) m.rect = unit.monitorRect;
      renderRect_ = unit.monitorRect;
      backBufferWidth_ = unit.backBufferWidth;
      backBufferHeight_ = unit.backBufferHeight;
    }
    // A full-screen unit that was lost without a resize is reset at the size it had. The overlay's
    // font is brought back last, once the device works and the application has its objects.
    const gfx::Result reset = unit.device->Reset(unit.backBufferWidth, unit.backBufferHeight);
    if (gfx::Succeeded(reset) && Succeeded(OnDeviceRestored())) {
      unit.restored = true;
      if (unit.overlayFont) unit.overlayFont->OnResetDevice();
    } else {
      RecordError(kEFail);
      return false;
    }
  }
  return true;
}

// The application lets go of the unit's objects, then the unit of its device.
void CD3DScreensaver::ReleaseUnit(std::size_t index) {
  // The hooks act on the current device, so the unit is selected before they run. The flags let
  // this work on a unit that was started only in part, or whose release has been done already.
  SelectUnit(static_cast<int>(index));
  RenderUnit& unit = renderUnits_[index];
  if (unit.restored) OnDeviceInvalidated();
  unit.restored = false;
  if (unit.created) OnDeviceDestroyed();
  unit.created = false;
  SetCurrentDevice(nullptr);
  unit.overlayFont.reset();  // its device objects go before the device
  unit.device.reset();
}

// Can be called repeatedly: ShutDown, UpdateErrorBoxes and RunMode may all come here, and after
// the first time the list is empty.
void CD3DScreensaver::Release3DEnvironment() {
  for (std::size_t i = 0; i < renderUnits_.size(); ++i) ReleaseUnit(i);
  renderUnits_.clear();
  currentUnit_ = -1;
  currentDevice_ = nullptr;
  SetCurrentDevice(nullptr);
}

// Makes one unit the target of everything that follows: the process's current device, the saver's
// copies of the sizes and, through SelectRenderUnit, the application's own state. The index must
// be valid. That hook runs last, so it already sees the new values.
void CD3DScreensaver::SelectUnit(int index) {
  RenderUnit& unit = renderUnits_[index];
  currentUnit_ = index;
  currentDevice_ = unit.device.get();
  SetCurrentDevice(currentDevice_);
  // In the windowed modes renderRect_ is the client area, kept by Create3DEnvironment and
  // CheckDevice.
  if (mode_ == SaverMode::Full) renderRect_ = unit.monitorRect;
  backBufferWidth_ = unit.backBufferWidth;
  backBufferHeight_ = unit.backBufferHeight;
  SelectRenderUnit(index);
}

// ---------------------------------------------------------------------------
// Modes and the frame loop.

int CD3DScreensaver::RunMode() {
  switch (mode_) {
    case SaverMode::Configuration:
      if (errorRecorded_) {
        ShowError(errorCode_);
      } else {
        ShowConfiguration();
      }
      break;
    case SaverMode::PasswordChange:
      // The system's screen-saver password change has no counterpart here.
      std::cout << "This system has no screen-saver password to change.\n";
      break;
    case SaverMode::NoWindow:
      break;
    case SaverMode::Preview:
    case SaverMode::Full:
    case SaverMode::Test: {
      // False means that OnSceneStart failed and its error has been shown already, so there is
      // nothing to loop for.
      if (!EnterFrameLoop()) break;
      while (RunOnePass()) {
      }
      break;
    }
  }
  // After an ordinary end ShutDown has released the units and this does nothing; it matters for
  // the modes and failures that never reached ShutDown. The windows go after the devices.
  Release3DEnvironment();
  if (platform_) DestroyWindows();
  return 0;
}

bool CD3DScreensaver::EnterFrameLoop() {
  StartClock();
  // Returns true although there is an error, since the loop is what shows the error box and waits
  // for the user to end it. An error from Create3DEnvironment takes the same way.
  if (errorRecorded_) return true;
  const HRESULT hr = OnSceneStart();
  if (Failed(hr)) {
    ShowError(hr);
    return false;
  }
  Create3DEnvironment();
  return true;
}

// One step of the loop, false once the saver is to end. It handles a single event and returns, so
// all waiting input is taken in before another frame is drawn.
bool CD3DScreensaver::RunOnePass() {
  if (quit_) return false;
  if (std::optional<SaverEvent> event = platform_->PollEvent()) {
    WindowProc(*event);
    return !quit_;
  }
  // Held passes do their waiting inside Hold, so they skip the pacing below.
  if (Hold()) return !quit_;
  UpdateFrameLimit();
  if (!pacer_.limited()) {
    platform_->Sleep(kFrameSleepMilliseconds);
  } else if (const double wait = pacer_.WaitBefore(clock_->Now()); wait > 0) {
    // Whole milliseconds, rounded up: the frame is never early, and a wait is never 0.
    const double milliseconds = std::max(1.0, std::ceil(wait * 1000 - 1e-3));
    // A wait of 0.0042 s becomes 5 ms and one of 0.0002 s becomes 1 ms; the small subtraction
    // keeps 4.0000001 ms from being rounded up to 5. Long waits are cut into pieces of at most
    // kFrameSleepMilliseconds, with a look at the input between them.
    platform_->Sleep(static_cast<int>(std::min<double>(milliseconds, kFrameSleepMilliseconds)));
    if (platform_->QuitRequested()) return true;
    // Not due yet: the next pass looks at the input first.
    if (pacer_.WaitBefore(clock_->Now()) > 0) return !quit_;
  }
  // Asked to end while it waited: the next pass ends it, without drawing a frame first.
  if (platform_->QuitRequested()) return true;
  pacer_.FrameStarted(clock_->Now());
  if (errorRecorded_) {
    UpdateErrorBoxes();
    PaintErrorWindows();
  } else {
    RenderFrame();
  }
  return !quit_;
}

void CD3DScreensaver::AddFrameHold(std::unique_ptr<FrameHold> hold) {
  if (hold) holds_.push_back(std::move(hold));
}

void CD3DScreensaver::SetFrameHold(std::unique_ptr<FrameHold> hold, bool catchUp) {
  // Replaces all the holds there are, including those from AddFrameHold; a null pointer leaves
  // none.
  holds_.clear();
  if (hold) holds_.push_back(std::move(hold));
  catchUp_ = catchUp;
}

// Which units nobody can see is asked on every pass. A hidden unit draws nothing and its
// scene's clock stands (unless it is to catch up); while every unit is hidden, or the frame
// hold holds them all, a pass waits on the platform, the hold and the quit signal instead of
// sleeping.
bool CD3DScreensaver::Hold() {
  const double now = clock_->Now();
  // Every hold reads what has come in, whether or not another holds already.
  bool heldByHold = false;
  // Held() stands on the left of the ||, so it is called for each hold even when one before it has
  // said yes.
  for (const std::unique_ptr<FrameHold>& hold : holds_) heldByHold = hold->Held() || heldByHold;
  // Without any device, as while an error is shown, the saver does not count as hidden. The error
  // box keeps moving then unless a frame hold stops it.
  bool anyUnit = false, anyShown = false;
  for (RenderUnit& unit : renderUnits_) {
    if (!unit.device) continue;
    anyUnit = true;
    const bool hidden = heldByHold || platform_->WindowHidden(unit.window);
    if (hidden && !unit.hiddenSince) unit.hiddenSince = now;
    if (!hidden && unit.hiddenSince) {
      // Hidden from second 10 to second 25, a unit gets 15 s added, which RenderFrame takes off
      // its scene's time; the scene goes on where it stood. With catch-up nothing is added and the
      // scene jumps ahead.
      if (!catchUp_) unit.timeHeld += now - *unit.hiddenSince;
      unit.hiddenSince.reset();
    }
    unit.hidden = hidden;
    anyShown = anyShown || !hidden;
  }
  if (heldByHold || (anyUnit && !anyShown)) {
    // Only the pass that begins a hold gets in here, so the application is told once, however many
    // passes the hold lasts.
    if (!heldSince_) {
      heldSince_ = now;
      if (reportFrameLimit_)
        std::fprintf(stderr, "vistrello: held after %ld frames\n", framesDrawn_);
      OnFramesHeld(true);
    }
    // Once an end has been requested there must be no waiting: the pass returns at once and the
    // next one polls for events.
    if (!platform_->QuitRequested()) {
      std::vector<int> fds;
      if (const int quit = QuitSignalFd(); quit >= 0) fds.push_back(quit);
      for (const std::unique_ptr<FrameHold>& hold : holds_)
        if (const int fd = hold->WaitFd(); fd >= 0) fds.push_back(fd);
      platform_->WaitForChange(fds);
    }
    return true;
  }
  if (heldSince_) {
    if (!catchUp_) {
      // Moves both marks forward by the length of the hold. With the last frame at 10.00 and a
      // hold from 10.02 to 40.02, the mark becomes 40.00, so the next frame sees a few hundredths
      // of a second instead of thirty, and the frame rate is not dragged down.
      const double held = now - *heldSince_;
      lastFrameTime_ += held;
      lastFpsTime_ += held;
    }
    heldSince_.reset();
    if (reportFrameLimit_)
      std::fprintf(stderr, "vistrello: drawing again after %ld frames\n", framesDrawn_);
    OnFramesHeld(false);
  }
  return false;
}

void CD3DScreensaver::OnFramesHeld(bool) {}

void SaverPlatform::WaitForChange(std::span<const int> fds) {
  std::vector<pollfd> wanted;
  for (const int fd : fds) wanted.push_back({fd, POLLIN, 0});
  // Nothing to wait on (a hold without a descriptor): a short nap keeps the loop from spinning.
  if (wanted.empty()) {
    Sleep(kFrameSleepMilliseconds);
    return;
  }
  // Waits without a time limit, so the descriptors have to include everything that may end the
  // hold. An interrupted poll is started again; the quit pipe, when it is among them, is readable
  // by then and ends it at once.
  while (poll(wanted.data(), wanted.size(), -1) < 0 && errno == EINTR) {
  }
}

// Sets the zero of the scene's time. It runs before the devices are made, so the time their
// creation takes counts towards the first frame.
void CD3DScreensaver::StartClock() {
  const double now = clock_->Now();
  clockBase_ = now;
  lastFrameTime_ = now;
  lastFpsTime_ = now;
  framesSinceFps_ = 0;
}

void CD3DScreensaver::RenderFrame() {
  const double now = clock_->Now();
  appTime_ = static_cast<float>(now - clockBase_);
  elapsedTime_ = static_cast<float>(now - lastFrameTime_);
  lastFrameTime_ = now;
  ++framesSinceFps_;
  ++framesDrawn_;
  // Called once per frame, before any unit, so all displays show the same step of the scene.
  OnFrame();
  UpdateFrameText();
  // A unit without a device is one whose display went; a hidden one is one nobody sees.
  for (std::size_t i = 0; i < renderUnits_.size(); ++i) {
    if (!renderUnits_[i].device || renderUnits_[i].hidden) continue;
    SelectUnit(static_cast<int>(i));
    // A single unit that cannot be drawn ends the frame for all of them, and nothing is presented.
    if (!CheckDevice(renderUnits_[i])) return;
    // Each scene's clock leaves out the time its unit was hidden.
    appTime_ = static_cast<float>(now - clockBase_ - renderUnits_[i].timeHeld);
    OnRender();
    // Drawing may have recorded an error; the unfinished pictures are not presented then, and the
    // next pass turns to the error box.
    if (errorRecorded_) return;
    if (showFps_) DrawOverlay(renderUnits_[i]);
  }
  // Presented in a loop of its own, after every unit has been drawn, so that the displays change
  // as close together as possible.
  for (std::size_t i = 0; i < renderUnits_.size(); ++i) {
    if (!renderUnits_[i].device || renderUnits_[i].hidden) continue;
    SelectUnit(static_cast<int>(i));
    renderUnits_[i].device->Present();
  }
}

void CD3DScreensaver::UpdateFrameText() {
  const double now = clock_->Now();
  const double passed = now - lastFpsTime_;
  // The figures are renewed no more than about once a second: 90 frames in 1.5 s give 60 fps.
  if (passed <= 1.0) return;
  fps_ = static_cast<float>(framesSinceFps_ / passed);
  lastFpsTime_ = now;
  framesSinceFps_ = 0;
  if (showFps_) UpdateOverlayText(passed);
  for (RenderUnit& unit : renderUnits_) {
    const AdapterRecord& a = adapters_[unit.adapterIndex];
    const DisplayMode& d = a.desktopMode;
    char text[128];
    // Gives, for instance, "60.00 fps (1920x1080x32)", followed by the depth format if there is a
    // depth buffer. A windowed unit shows the desktop's size, not that of its window.
    std::snprintf(text, sizeof text, "%.02f fps (%dx%dx%d)", static_cast<double>(fps_),
                  static_cast<int>(unit.windowed ? d.width : unit.backBufferWidth),
                  static_cast<int>(unit.windowed ? d.height : unit.backBufferHeight),
                  d.format == gfx::Format::X8R8G8B8 ? 32 : 16);
    std::string s = text;
    if (useDepthBuffer_) s += DepthName(gfx::Format::D24S8);
    unit.frameText = s.substr(0, 39);
  }
}

void CD3DScreensaver::UpdateDeviceText() {
  for (RenderUnit& unit : renderUnits_) {
    std::string s = unit.deviceType == DeviceType::Hal  ? "HAL"
                    : unit.deviceType == DeviceType::Sw ? "SW"
                                                        : "REF";
    const bool hal = unit.deviceType == DeviceType::Hal;
    // The flags are tested in this order and the first match names the mode. A pure HAL device
    // reads "HAL (pure hw vp): " and the adapter's description; an SW device with the same flags
    // reads "SW (simulated pure hw vp)".
    if (unit.behavior & kCreateSoftwareVertexProcessing) {
      s += " (sw vp)";
    } else if (unit.behavior & kCreateHardwareVertexProcessing) {
      s += (unit.behavior & kCreatePureDevice) ? (hal ? " (pure hw vp)" : " (simulated pure hw vp)")
                                               : (hal ? " (hw vp)" : " (simulated hw vp)");
    } else if (unit.behavior & kCreateMixedVertexProcessing) {
      s += hal ? " (mixed vp)" : " (simulated mixed vp)";
    }
    if (hal) s += ": " + adapters_[unit.adapterIndex].description;
    unit.deviceText = s.substr(0, 89);
  }
}

// ---------------------------------------------------------------------------
// Input.

void CD3DScreensaver::WindowProc(const SaverEvent& event) {
  using T = SaverEvent::Type;
  switch (event.type) {
    case T::Destroyed:
      // A full-screen window is destroyed only by another client; the saver would run on
      // unseen, so it ends as on any interruption.
      ShutDown();
      break;
    case T::Resized:
      // The size is only marked as changed here. CheckDevice resets the device when the unit is
      // next drawn, so several resizes in a row cost one reset.
      for (RenderUnit& unit : renderUnits_)
        if (unit.window == event.window && (unit.windowed || FollowsItsWindow(unit, event)))
          unit.resized = true;
      for (MonitorRecord& m : monitors_)
        if (m.window == event.window) m.errorBox.placed = false;  // placed anew in the new area
      break;
    case T::CloseRequested:
      // Full screen swallows the window manager's close; the test and preview windows go.
      if (mode_ != SaverMode::Full) ShutDown();
      break;
    case T::Expose:
      if (errorRecorded_) PaintErrorWindows();
      break;
    case T::FocusLost:
    case T::KeyDown:
    case T::MouseButtonDown:
      if (mode_ != SaverMode::Test) Interrupt();
      break;
    case T::FocusGained:
      break;
    case T::MouseMove:
      if (mode_ == SaverMode::Test) break;
      // Events that repeat the last position are not counted as movement.
      if (event.x == lastMouseX_ && event.y == lastMouseY_) break;
      lastMouseX_ = event.x;
      lastMouseY_ = event.y;
      // The sixth counted move ends the saver, so a slight jolt does not. The count is not set
      // back here, which means that small moves add up over time.
      if (++mouseMoveCount_ > 5) Interrupt();
      break;
    case T::Suspend:
      Interrupt();
      break;
    case T::Quit:
      ShutDown();
      break;
    case T::MediaEvent:
      OnMediaEvent(event.x);
      break;
    case T::DisplayAdded:
      // The meaning of x depends on the event: a display's index here, the code of the media event
      // above, a position for the mouse.
      AddDisplay(event.x);
      break;
    case T::DisplayRemoved:
      RemoveDisplay(event.window);
      break;
  }
}

// A preview ignores interruptions, as it lives in another program's window. Test mode ends here on
// a suspend, while WindowProc keeps focus loss, keys and clicks from reaching this.
void CD3DScreensaver::Interrupt() {
  if (mode_ == SaverMode::Test || mode_ == SaverMode::Full) ShutDown();
}

void CD3DScreensaver::ShutDown() {
  // The flag goes up before the hooks run, so a second request, even one made from within them,
  // changes nothing and OnSceneEnd runs once. The devices are gone by the time it does.
  if (shutDown_) return;
  shutDown_ = true;
  Release3DEnvironment();
  OnSceneEnd();
  quit_ = true;
}

// ---------------------------------------------------------------------------
// Errors.

bool CD3DScreensaver::ErrorText(HRESULT hr, std::string& text) {
  // An unknown code gets the same general text as kEFail; only the return value tells the two
  // apart.
  int id = 2100;
  bool found = true;
  switch (hr) {
    case kEFail:
      id = 2100;
      break;
    case kErrNoDirect3D:
      id = 2101;
      break;
    case kErrNoWindowedHal:
      id = 2102;
      break;
    case kErrCreateDeviceFailed:
      id = 2103;
      break;
    case kErrNoCompatibleDevices:
      id = 2104;
      break;
    case kErrNoHardwareDevice:
      id = 2105;
      break;
    case kErrHalNotCompatible:
      id = 2106;
      break;
    case kErrNoHalThisMode:
      id = 2107;
      break;
    case kErrMediaNotFound:
      id = 2108;
      break;
    case kErrResizeFailed:
      id = 2109;
      break;
    case kEOutOfMemory:
      id = 2110;
      break;
    case kOutOfVideoMemory:
      id = 2111;
      break;
    case kErrNoPreview:
      id = 2112;
      break;
    default:
      found = false;
      break;
  }
  text = std::string(FrameworkString(id)).substr(0, 399);
  return found;
}

HRESULT CD3DScreensaver::ShowError(HRESULT hr) {
  std::string text;
  ErrorText(hr, text);
  // The reason belongs to the first recorded error, so it is added just when that very code is
  // shown. EnterFrameLoop can pass a code that was never recorded.
  if (errorRecorded_ && hr == errorCode_ && !errorReason_.empty()) text += "\n" + errorReason_;
  if (platform_) {
    platform_->ShowMessage(title_, text);
  } else {
    std::cerr << title_ << ": " << text << "\n";
  }
  return hr;
}

void CD3DScreensaver::UpdateErrorBoxes() {
  // From here on the windows are painted through ShowCanvas, so the devices that drew into them
  // are released, once.
  if (!devicesReleasedForError_) {
    Release3DEnvironment();
    devicesReleasedForError_ = true;
  }
  const double now = clock_->Now();
  // A negative time marks the first call, which must not move anything.
  const float dt = lastErrorBoxTime_ < 0 ? 0.0f : static_cast<float>(now - lastErrorBoxTime_);
  lastErrorBoxTime_ = now;
  for (MonitorRecord& m : monitors_) {
    if (m.window == kNoWindow) continue;
    ErrorBox& box = m.errorBox;
    // The box moves within the window's client area: full-screen windows cover their
    // display, and the test window shows only its own area.
    const RECT area = platform_->ClientRect(m.window);
    const float w = static_cast<float>(area.right - area.left);
    const float h = static_cast<float>(area.bottom - area.top);
    // A box that has no place yet is only positioned in this pass and starts moving in the next.
    // In a preview it fills the window and stays still.
    if (!box.placed) {
      box.placed = true;
      if (mode_ == SaverMode::Preview) {
        box = {true, 0, 0, w, h, 0, 0};
      } else {
        const float mw =
            mode_ == SaverMode::Full ? static_cast<float>(m.rect.right - m.rect.left) : w;
        const float mh =
            mode_ == SaverMode::Full ? static_cast<float>(m.rect.bottom - m.rect.top) : h;
        SizeErrorBox(box, w, h);
        box.x = (w - box.width) / 2;
        box.y = (h - box.height) / 2;
        // Speeds are in pixels per second: on a 1920 by 1080 display the box moves 192 across and
        // 54 down.
        box.velocityX = mw / 10;
        box.velocityY = mh / 20;
      }
      continue;
    }
    if (mode_ == SaverMode::Preview) continue;
    const float nx = box.x + box.velocityX * dt;
    const float ny = box.y + box.velocityY * dt;
    // At an edge the direction turns and the position stays for this pass, so the box does not
    // leave the area. At x 1610 with width 300 in a 1920 area, a step of 19.2 would reach 1929.2,
    // so x stays 1610 and the speed becomes negative.
    if (nx < 0 || nx + box.width > w) {
      box.velocityX = -box.velocityX;
    } else {
      box.x = nx;
    }
    if (ny < 0 || ny + box.height > h) {
      box.velocityY = -box.velocityY;
    } else {
      box.y = ny;
    }
  }
}

void CD3DScreensaver::PaintErrorWindows() {
  for (MonitorRecord& m : monitors_) {
    if (m.window == kNoWindow) continue;
    const RECT area = platform_->ClientRect(m.window);
    WindowCanvas canvas;
    // Keeps a reversed area from giving a negative size, and limits the buffer to 16384 x 16384 x
    // 4 bytes, which is 1 GiB.
    canvas.width = std::clamp(area.right - area.left, 0, 16384);
    canvas.height = std::clamp(area.bottom - area.top, 0, 16384);
    canvas.bgra.assign(static_cast<std::size_t>(canvas.width) * canvas.height * 4, 0);
    PaintWindow(m.window, canvas);
    platform_->ShowCanvas(m.window, canvas);
  }
}

// Created on first use and then kept. If that fails it is tried again on the next call, so every
// caller has to cope with null.
Font* CD3DScreensaver::ErrorFont() {
  if (!errorFont_) {
    FontDesc desc;
    desc.height = -13;
    desc.weight = 400;
    desc.face = u"DejaVu Sans";
    errorFont_ = Font::Create(desc);
  }
  return errorFont_.get();
}

std::vector<std::u16string> CD3DScreensaver::ErrorLines(int width) {
  Font* font = ErrorFont();
  if (font == nullptr) return {};
  // The text can be kept after the first call, because RecordError never changes the code once it
  // is set.
  if (errorText_.empty()) ErrorText(errorCode_, errorText_);
  const int textWidth = width - 2 * kErrorBoxMargin;
  std::vector<std::u16string> lines = WrapText(*font, Widen(errorText_), textWidth);
  if (!errorReason_.empty()) {
    for (std::u16string& line : WrapMessageText(*font, FromUtf8(errorReason_), textWidth))
      lines.push_back(std::move(line));
  }
  return lines;
}

// Starts from 300 by 150 and, when there is a reason to show, widens in steps of 50 until the
// wrapped text fits the height or the area ends. With 12 lines of height 16 the need is 12 * 16 +
// 8 = 200, so the box becomes 350 wide and the text is wrapped again.
void CD3DScreensaver::SizeErrorBox(ErrorBox& box, float areaWidth, float areaHeight) {
  constexpr int kWidth = 300, kHeight = 150, kStep = 50;
  box.width = kWidth;
  box.height = kHeight;
  Font* font = ErrorFont();
  if (errorReason_.empty() || font == nullptr) return;
  const auto needed = [&](int width) {
    return static_cast<int>(ErrorLines(width).size()) * font->LineHeight() + 2 * kErrorBoxMargin;
  };
  int width = kWidth;
  while (needed(width) > kHeight && width + kStep <= static_cast<int>(areaWidth)) width += kStep;
  box.width = static_cast<float>(width);
  // Whatever widening did not solve goes into the height, up to that of the area but never below
  // 150.
  box.height = std::max(static_cast<float>(kHeight),
                        std::min(static_cast<float>(needed(width)), areaHeight));
}

void CD3DScreensaver::PaintWindow(WindowHandle window, WindowCanvas& canvas) {
  FillCanvasRect(canvas, 0, 0, canvas.width, canvas.height, 0x000000);
  if (!errorRecorded_) return;
  const MonitorRecord* monitor = nullptr;
  for (const MonitorRecord& m : monitors_)
    if (m.window == window) monitor = &m;
  // Until the box has been placed, its position and size mean nothing and the window is just
  // black.
  if (monitor == nullptr || !monitor->errorBox.placed) return;
  const ErrorBox& box = monitor->errorBox;
  const int left = static_cast<int>(box.x), top = static_cast<int>(box.y);
  const int right = left + static_cast<int>(box.width), bottom = top + static_cast<int>(box.height);
  FillCanvasRect(canvas, left, top, right, bottom, kSystemWindowColour);
  // The frame is four strips one pixel wide, drawn over the filled box. They lie inside it, since
  // right and bottom are exclusive.
  FillCanvasRect(canvas, left, top, right, top + 1, 0);
  FillCanvasRect(canvas, left, bottom - 1, right, bottom, 0);
  FillCanvasRect(canvas, left, top, left + 1, bottom, 0);
  FillCanvasRect(canvas, right - 1, top, right, bottom, 0);

  Font* font = ErrorFont();
  if (font == nullptr) return;
  const std::vector<std::u16string> lines = ErrorLines(right - left);
  const int lineHeight = font->LineHeight();
  // Centres the block of lines: two lines of height 16 in a box of 150 start (150 - 32) / 2 = 59
  // pixels below its top.
  int y = top + ((bottom - top) - lineHeight * static_cast<int>(lines.size())) / 2;
  for (const std::u16string& line : lines) {
    RECT r{left + kErrorBoxMargin, y, right - kErrorBoxMargin, y + lineHeight};
    TextImage image;
    font->RenderText(line, r, DT_CENTER, 0xFF000000, &image);
    if (!image.empty()) BlendTextImage(canvas, image);
    y += lineHeight;
  }
}

// ---------------------------------------------------------------------------
// Frame rate and power.

void CD3DScreensaver::SetFrameRateLimits(double maxFps, double onBatteryMaxFps) {
  // Negative limits become 0. A NaN does too, because std::max returns its first argument when the
  // comparison is false.
  maxFps_ = std::max(0.0, maxFps);
  onBatteryMaxFps_ = std::max(0.0, onBatteryMaxFps);
  UpdateFrameLimit();
}

// Runs before each paced frame, so going on or off the battery takes effect without a restart. The
// report is printed only when the limit differs from the one last reported.
void CD3DScreensaver::UpdateFrameLimit() {
  // The platform is asked only when its answer can change something.
  const bool onBattery = onBatteryMaxFps_ > 0 && platform_ && platform_->OnBattery();
  pacer_.SetLimit(EffectiveFrameLimit(maxFps_, onBatteryMaxFps_, onBattery));
  if (reportFrameLimit_ && reportedFrameLimit_ != pacer_.limit()) {
    reportedFrameLimit_ = pacer_.limit();
    if (pacer_.limited()) {
      std::fprintf(stderr, "vistrello: frame rate: at most %g per second%s\n", pacer_.limit(),
                   onBattery ? " (on battery)" : "");
    } else {
      std::fprintf(stderr, "vistrello: frame rate: the player's own pacing\n");
    }
  }
}

void CD3DScreensaver::UpdateOverlayText(double passed) {
  // The process's own processor time, all its threads (the software renderer's too): as
  // top counts it, a share of one processor, so it can pass 100.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  // 0.45 s more processor time over 1.5 s is shown as 30%. A negative earlier value marks the
  // first measurement, which has nothing to compare with and gives 0.
  const double load = lastCpuSeconds_ < 0 ? 0 : (cpu - lastCpuSeconds_) / passed * 100;
  lastCpuSeconds_ = cpu;
  char text[64];
  std::snprintf(text, sizeof text, "fps %.1f  cpu %.0f%%", static_cast<double>(fps_),
                std::max(0.0, load));
  overlayText_ = text;
}

void CD3DScreensaver::DrawOverlay(RenderUnit& unit) {
  // UpdateFrameText makes the first text only after a second has passed. Until then it is made
  // here, with an interval of 1 so that the division is defined.
  if (overlayText_.empty()) UpdateOverlayText(1);
  if (!unit.overlayFont) {
    FontDesc desc;
    desc.height = -16;
    desc.weight = 700;
    desc.face = u"DejaVu Sans";
    unit.overlayFont = Font::Create(desc);
    // The overlay is simply left out without a font, and the next frame tries to create it again.
    if (!unit.overlayFont) return;
  }
  gfx::Device& device = *unit.device;
  // Whatever target the scene drew into last, the overlay goes on the picture shown.
  device.SetRenderTarget(0, device.GetBackBuffer());
  const std::u16string text = Widen(overlayText_);
  const int height = static_cast<int>(unit.backBufferHeight);
  const int line = unit.overlayFont->LineHeight();
  device.BeginScene();
  // A dark shadow keeps it readable on a light scene.
  RECT shadow{9, height - 7 - line, 9 + 400, height - 7};
  unit.overlayFont->DrawText(device, text, shadow, DT_LEFT | DT_TOP, 0xFF000000);
  // The same text one pixel up and to the left, drawn after the shadow so that it lies on top.
  RECT r{8, height - 8 - line, 8 + 400, height - 8};
  unit.overlayFont->DrawText(device, text, r, DT_LEFT | DT_TOP, 0xFFFFFF40);
  device.EndScene();
}

// ---------------------------------------------------------------------------
// Hooks the application overrides.

void CD3DScreensaver::ShowConfiguration() {}
void CD3DScreensaver::LoadSettings() {}
void CD3DScreensaver::SelectRenderUnit(int) {}
// The defaults from here on do nothing and report success, so an application overrides just the
// hooks it needs. Start records a failure of this one and still goes on to list the devices.
HRESULT CD3DScreensaver::RegisterSoftwareRenderer() { return kSOk; }
HRESULT CD3DScreensaver::AcceptDevice(const DeviceCaps&, std::uint32_t, gfx::Format) {
  return kSOk;
}
HRESULT CD3DScreensaver::AcceptMode(gfx::Device&) { return kSOk; }
HRESULT CD3DScreensaver::OnSceneStart() { return kSOk; }
// Runs once per unit after its device was made, while OnDeviceRestored runs then and again after
// each successful reset. OnDeviceInvalidated and OnDeviceDestroyed undo them in the opposite
// order.
HRESULT CD3DScreensaver::OnDeviceCreated() { return kSOk; }
HRESULT CD3DScreensaver::OnDeviceRestored() { return kSOk; }
// RenderFrame does not look at the result of this hook or of OnRender; a failure that should stop
// the drawing has to go through RecordError.
HRESULT CD3DScreensaver::OnFrame() { return kSOk; }
HRESULT CD3DScreensaver::OnRender() { return kSOk; }
HRESULT CD3DScreensaver::OnDeviceInvalidated() { return kSOk; }
HRESULT CD3DScreensaver::OnDeviceDestroyed() { return kSOk; }
HRESULT CD3DScreensaver::OnSceneEnd() { return kSOk; }
void CD3DScreensaver::OnMediaEvent(long) {}

bool CD3DScreensaver::CheckTextureFormat(gfx::Format format) const {
  switch (format) {
    case gfx::Format::A8R8G8B8:
    case gfx::Format::X8R8G8B8:
    case gfx::Format::A8:
    case gfx::Format::L8:
    case gfx::Format::V8U8:
    case gfx::Format::V16U16:
      return true;
    default:
      return false;
  }
}

// Right and bottom are exclusive and the rectangle is clipped to the canvas, so callers may pass
// boxes that stick out; an empty one draws nothing. The bytes are stored blue first: 0x112233
// becomes 33 22 11 FF.
void FillCanvasRect(WindowCanvas& c, int left, int top, int right, int bottom, std::uint32_t rgb) {
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, c.width);
  bottom = std::min(bottom, c.height);
  for (int y = top; y < bottom; ++y) {
    std::uint8_t* p = c.bgra.data() + (static_cast<std::size_t>(y) * c.width + left) * 4;
    for (int x = left; x < right; ++x, p += 4) {
      p[0] = rgb & 0xFF;
      p[1] = (rgb >> 8) & 0xFF;
      p[2] = (rgb >> 16) & 0xFF;
      p[3] = 0xFF;
    }
  }
}

// Lays the image over the canvas at its bounds, which are in canvas coordinates, and skips pixels
// that fall outside. Black at alpha 128 over white gives (0 * 128 + 255 * 127) / 255 = 127. The
// canvas's own alpha byte is left as it is.
void BlendTextImage(WindowCanvas& c, const TextImage& image) {
  for (int y = 0; y < image.height; ++y) {
    const int cy = image.bounds.top + y;
    if (cy < 0 || cy >= c.height) continue;
    for (int x = 0; x < image.width; ++x) {
      const int cx = image.bounds.left + x;
      if (cx < 0 || cx >= c.width) continue;
      const std::uint8_t* s =
          image.bgra.data() + (static_cast<std::size_t>(y) * image.width + x) * 4;
      std::uint8_t* d = c.bgra.data() + (static_cast<std::size_t>(cy) * c.width + cx) * 4;
      const unsigned a = s[3];
      for (int k = 0; k < 3; ++k)
        d[k] = static_cast<std::uint8_t>((s[k] * a + d[k] * (255 - a)) / 255);
    }
  }
}

}  // namespace vistrello
