// The screen-saver framework: run modes, one window per display, the frame loop with its
// clock, the input that ends the saver, one graphics device per used display (render
// units), device loss and reset, and the bouncing error box. The application class derives
// from CD3DScreensaver and fills in the hooks.
//
// Windows, input and time come through SaverPlatform and SaverClock so that tests drive the
// whole loop without a display: they inject events and advance time by hand.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/d3dtypes.h"
#include "platform/gfx/device.h"
#include "shell/command_line.h"
#include "shell/frame_pacer.h"

namespace vistrello {

class Font;
struct TextImage;
class UserSettings;

// 32-bit result codes, as the framework and the document loader report them.
using HRESULT = std::uint32_t;
constexpr bool Succeeded(HRESULT hr) { return (hr & 0x80000000u) == 0; }
constexpr bool Failed(HRESULT hr) { return !Succeeded(hr); }

inline constexpr HRESULT kSOk = 0;
inline constexpr HRESULT kEFail = 0x80004005u;
inline constexpr HRESULT kEOutOfMemory = 0x8007000Eu;
inline constexpr HRESULT kOutOfVideoMemory = 0x8876017Cu;
inline constexpr HRESULT kDeviceLost = 0x88760868u;
inline constexpr HRESULT kDeviceNotReset = 0x88760869u;

// The framework's own codes.
inline constexpr HRESULT kErrNoDirect3D = 0x82000001u;
inline constexpr HRESULT kErrNoCompatibleDevices = 0x82000003u;
inline constexpr HRESULT kErrNoHardwareDevice = 0x82000005u;
inline constexpr HRESULT kErrHalNotCompatible = 0x82000006u;
inline constexpr HRESULT kErrNoWindowedHal = 0x82000007u;
inline constexpr HRESULT kErrNoHalThisMode = 0x82000009u;
inline constexpr HRESULT kErrMediaNotFound = 0x8200000Bu;  // the scene document failed
inline constexpr HRESULT kErrResizeFailed = 0x8200000Cu;
inline constexpr HRESULT kErrInitFailed = 0x8200000Du;  // a device hook failed
inline constexpr HRESULT kErrCreateDeviceFailed = 0x8200000Eu;
inline constexpr HRESULT kErrNoPreview = 0x8200000Fu;

// ---------------------------------------------------------------------------
// Time.

// A monotonic clock in seconds. The frame clock, the frame text and the error box read it.
class SaverClock {
 public:
  virtual ~SaverClock() = default;
  virtual double Now() = 0;
};

// The steady system clock.
std::shared_ptr<SaverClock> SystemSaverClock();

// A clock the caller moves (tests).
class ManualSaverClock : public SaverClock {
 public:
  double Now() override { return now; }
  double now = 0;
};

// ---------------------------------------------------------------------------
// Displays, windows and input.

struct DisplayMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  gfx::Format format = gfx::Format::X8R8G8B8;
  friend bool operator==(const DisplayMode&, const DisplayMode&) = default;
};

// One display as the platform reports it.
struct DisplayInfo {
  std::string adapterDescription;  // up to 128 characters
  std::string monitorDescription;  // up to 128 characters
  RECT bounds;                     // in desktop coordinates
  DisplayMode desktopMode;
  std::vector<DisplayMode> modes;  // every mode the display offers (any size)
};

using WindowHandle = int;  // the platform's window number; -1 for none
inline constexpr WindowHandle kNoWindow = -1;

enum class SaverWindowKind {
  FullScreen,  // borderless, covers `rect`, cursor hidden
  Test,        // captioned, client area `rect`
  Preview,     // inside the foreign parent window
};

struct SaverEvent {
  enum class Type {
    KeyDown,
    MouseButtonDown,
    MouseMove,  // x, y: position in the window
    FocusLost,
    FocusGained,
    CloseRequested,  // the user closed the window (window manager)
    Destroyed,       // the window (or the preview's parent) is gone
    Expose,          // the window needs painting
    Resized,         // the window's client area changed size; x, y: the new size
    Suspend,         // the system is going to sleep
    Quit,            // the process is asked to end (SIGTERM, SIGINT)
    MediaEvent,      // music notification; code in x
    // A display appeared while the saver runs; x: its place in EnumerateDisplays' list.
    DisplayAdded,
    // The display of the window went away with its window (an output unplugged).
    DisplayRemoved,
  };
  Type type = Type::Quit;
  WindowHandle window = kNoWindow;
  int x = 0;
  int y = 0;
};

// A picture of a whole window client area, rows top first, bytes B, G, R, A.
struct WindowCanvas {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> bgra;
};

// Fills the part of the rectangle [left, right) x [top, bottom) that lies on the canvas with
// the opaque colour `rgb` (0xRRGGBB).
void FillCanvasRect(WindowCanvas& c, int left, int top, int right, int bottom, std::uint32_t rgb);
// Lays `image` over the canvas at its bounds, by its alpha; what falls outside is cut off.
void BlendTextImage(WindowCanvas& c, const TextImage& image);

class SaverPlatform {
 public:
  virtual ~SaverPlatform() = default;

  virtual std::vector<DisplayInfo> EnumerateDisplays() = 0;
  // `parent` only for SaverWindowKind::Preview. Returns kNoWindow on failure, with the
  // reason in *error.
  virtual WindowHandle CreateSaverWindow(SaverWindowKind kind, const RECT& rect,
                                         const std::string& title,
                                         std::optional<std::uint64_t> parent,
                                         std::string* error) = 0;
  virtual void DestroySaverWindow(WindowHandle window) = 0;
  virtual RECT ClientRect(WindowHandle window) = 0;
  // Makes a graphics device for the window (full screen uses `mode` when given).
  virtual std::unique_ptr<gfx::Device> CreateDevice(WindowHandle window,
                                                    const std::optional<DisplayMode>& mode,
                                                    const gfx::DeviceOptions& options,
                                                    std::string* error) = 0;
  // One pending event, if any.
  virtual std::optional<SaverEvent> PollEvent() = 0;
  // Waits `milliseconds`, or less when the process is asked to end meanwhile.
  virtual void Sleep(int milliseconds) = 0;
  // Whether the process has been asked to end (SIGTERM, SIGINT): the next PollEvent gives
  // the Quit event.
  virtual bool QuitRequested() { return false; }
  // Shows a canvas on a window that has no device (the error box).
  virtual void ShowCanvas(WindowHandle window, const WindowCanvas& canvas) = 0;
  // A modal message (error messages outside the saver windows); it ends as the saver does
  // when the process is asked to end.
  virtual void ShowMessage(const std::string& title, const std::string& text) = 0;
  // The OpenGL renderer that windows get ("llvmpipe (LLVM 15.0.6, 256 bits)", ...); empty
  // when unknown (then it counts as hardware).
  virtual std::string RendererName() { return {}; }
  // Whether Mesa's software renderer can stand in for a hardware one.
  virtual bool SoftwareRendererAvailable() { return false; }
  // Whether the machine runs on its battery (false where that cannot be told). Asked only
  // while a battery limit of the frame rate is set; never blocks.
  virtual bool OnBattery() { return false; }
  // Whether nobody can see the window now (the live wallpaper's window under full-screen or
  // maximised windows, a surface the compositor has stopped showing), from what has come in,
  // without blocking. A hidden window's unit draws nothing and its scene's clock stands.
  virtual bool WindowHidden(WindowHandle) { return false; }
  // Called while every unit is held: blocks until something comes in that may change what
  // is hidden or is an event, or until one of `fds` is readable. By default it waits on
  // `fds` alone.
  virtual void WaitForChange(std::span<const int> fds);
};

// What holds every frame back while nobody can see any (the session locked, the screen
// blanked): while Held() says so the frame loop draws nothing and waits on the platform and
// on WaitFd().
class FrameHold {
 public:
  virtual ~FrameHold() = default;
  // Reads what has come in, without blocking; whether the frames are held now.
  virtual bool Held() = 0;
  // A descriptor that becomes readable when Held() may have changed; -1 for none.
  virtual int WaitFd() { return -1; }
};

// Whether an OpenGL renderer name is one of Mesa's software renderers (the "SW" kind of
// device; every other renderer is the hardware "HAL" kind).
bool IsSoftwareRenderer(std::string_view rendererName);

// SDL2 windows and events (SDL_VIDEODRIVER=offscreen/dummy work without a display).
std::unique_ptr<SaverPlatform> CreateSdlSaverPlatform();

// The full-screen saver as overlay layer surfaces of a Wayland compositor (wlr-layer-shell);
// nothing when WAYLAND_DISPLAY names no compositor or it offers no layer shell.
std::unique_ptr<SaverPlatform> CreateLayerShellSaverPlatform();
// The same on the background layer for the live wallpaper: under every window, no keyboard,
// and input, focus and the system's sleep are not passed on (nothing the user does ends it).
std::unique_ptr<SaverPlatform> CreateLayerShellWallpaperPlatform();

// ---------------------------------------------------------------------------
// Device records.

enum class DeviceType { Hal = 1, Ref = 2, Sw = 3 };

// Vertex-processing behaviour flags (values of the Direct3D creation flags).
inline constexpr std::uint32_t kCreateMultithreaded = 0x04;
inline constexpr std::uint32_t kCreatePureDevice = 0x10;
inline constexpr std::uint32_t kCreateSoftwareVertexProcessing = 0x20;
inline constexpr std::uint32_t kCreateHardwareVertexProcessing = 0x40;
inline constexpr std::uint32_t kCreateMixedVertexProcessing = 0x80;

// Capability bits the application looks at.
inline constexpr std::uint32_t kDevCapsHwTransformAndLight = 0x00010000;
inline constexpr std::uint32_t kDevCapsPureDevice = 0x00100000;
inline constexpr std::uint32_t kTexOpCapsBumpEnvMap = 0x00200000;

struct DeviceCaps {
  int adapterOrdinal = 0;
  DeviceType deviceType = DeviceType::Hal;
  std::uint32_t devCaps = 0;
  std::uint32_t textureOpCaps = 0;
};

struct ModeRecord {
  DisplayMode mode;
  std::uint32_t behavior = 0;
  gfx::Format depthStencilFormat = gfx::Format::Unknown;
};

struct DeviceRecord {
  DeviceType type = DeviceType::Hal;
  std::string name;  // "HAL", "SW", "REF"
  DeviceCaps caps;
  bool canWindowed = false;
  std::vector<ModeRecord> modes;  // at most 150
  int currentMode = -1;
};

struct AdapterRecord {
  int monitorIndex = -1;
  WindowHandle window = kNoWindow;
  std::string description;
  DisplayMode desktopMode;
  std::vector<DeviceRecord> devices;  // at most 3
  int currentDevice = 0;
  // The user's choices (display settings). userWidth/Height/Format all 0: automatic.
  std::uint32_t userWidth = 0;
  std::uint32_t userHeight = 0;
  std::uint32_t userFormat = 0;
  bool leaveBlack = false;
  bool disableHardware = false;
  bool halTypeExists = false;
  bool halUsable = false;
  bool swTypeExists = false;
  bool swUsable = false;
};

// One device drawing one display (or the test / preview window).
struct RenderUnit {
  int adapterIndex = -1;
  int monitorIndex = -1;
  DeviceType deviceType = DeviceType::Hal;
  std::uint32_t behavior = 0;
  std::unique_ptr<gfx::Device> device;
  WindowHandle window = kNoWindow;
  RECT monitorRect;
  std::uint32_t backBufferWidth = 0;
  std::uint32_t backBufferHeight = 0;
  gfx::Format backBufferFormat = gfx::Format::X8R8G8B8;
  bool windowed = false;
  bool created = false;    // device objects created
  bool restored = false;   // device objects restored
  bool resized = false;    // the window changed size: reset the device to it
  std::string deviceText;  // up to 90 characters
  std::string frameText;   // up to 40 characters
  // The font of the frame-rate overlay (-fps), made on this unit's device at its first use.
  std::shared_ptr<Font> overlayFont;
  // Nobody can see the unit's window (the platform or the frame hold says so): it draws
  // nothing, and the time it is hidden leaves its scene's clock unless that is to catch up.
  bool hidden = false;
  std::optional<double> hiddenSince;
  double timeHeld = 0;
};

// The box that bounces over a display while an error is shown.
struct ErrorBox {
  bool placed = false;
  float x = 0, y = 0, width = 0, height = 0;
  float velocityX = 0, velocityY = 0;
};

struct MonitorRecord {
  std::string adapterDescription;
  std::string monitorDescription;
  bool attached = true;
  RECT rect;
  int adapterIndex = -1;
  WindowHandle window = kNoWindow;
  ErrorBox errorBox;
};

inline constexpr int kMaxMonitors = 9;
inline constexpr int kFrameSleepMilliseconds = 30;

// ---------------------------------------------------------------------------
// The framework.

class CD3DScreensaver {
 public:
  CD3DScreensaver();
  virtual ~CD3DScreensaver();
  CD3DScreensaver(const CD3DScreensaver&) = delete;
  CD3DScreensaver& operator=(const CD3DScreensaver&) = delete;

  // Injection; call before Start. Without them the SDL platform and the system clock serve.
  void SetPlatform(std::unique_ptr<SaverPlatform> platform);
  void SetClock(std::shared_ptr<SaverClock> clock);

  // Hooks in slot order.
  virtual HRESULT Start(const CommandLine& commandLine);
  virtual int RunMode();
  virtual void ShowConfiguration();
  virtual void LoadSettings();
  // Paints the error box of the window's monitor into `canvas` (sized to the window).
  virtual void PaintWindow(WindowHandle window, WindowCanvas& canvas);
  // The window procedure: handles one event.
  virtual void WindowProc(const SaverEvent& event);
  virtual void UpdateDeviceText();
  virtual void UpdateFrameText();
  // The message for `hr`; false (and text 2100) for a code without an entry.
  virtual bool ErrorText(HRESULT hr, std::string& text);
  // The application's part of selecting a unit (the framework's part runs first).
  virtual void SelectRenderUnit(int index);
  virtual HRESULT RegisterSoftwareRenderer();
  virtual HRESULT AcceptDevice(const DeviceCaps& caps, std::uint32_t behavior, gfx::Format format);
  virtual HRESULT AcceptMode(gfx::Device& device);
  virtual HRESULT OnSceneStart();
  virtual HRESULT OnDeviceCreated();
  virtual HRESULT OnDeviceRestored();
  virtual HRESULT OnFrame();
  virtual HRESULT OnRender();
  virtual HRESULT OnDeviceInvalidated();
  virtual HRESULT OnDeviceDestroyed();
  virtual HRESULT OnSceneEnd();
  virtual void OnMediaEvent(long code);
  // Every frame is held from now on (`held`), or frames are drawn again: the application
  // holds what else goes on without them (its sound). Also told `false` when the units left
  // go on drawing after a display went (its release held the sound as a lost device does).
  virtual void OnFramesHeld(bool held);

  // Whether the format can be a texture format of a device of this platform
  // (what the application asks of a device it accepts).
  bool CheckTextureFormat(gfx::Format format) const;

  // Shows the error in a message; returns hr.
  HRESULT ShowError(HRESULT hr);

  // State the application and tests read.
  SaverMode mode() const { return mode_; }
  bool quitPosted() const { return quit_; }
  bool errorRecorded() const { return errorRecorded_; }
  HRESULT errorCode() const { return errorCode_; }
  // Why the error happened, in the words of the part that failed (empty when it said
  // nothing): the error box shows it under the error's text.
  const std::string& errorReason() const { return errorReason_; }
  const std::vector<MonitorRecord>& monitors() const { return monitors_; }
  const std::vector<RenderUnit>& renderUnits() const { return renderUnits_; }
  const std::vector<AdapterRecord>& adapters() const { return adapters_; }
  int mouseMoveCount() const { return mouseMoveCount_; }
  SaverPlatform& platform() { return *platform_; }

  // Configuration mode: the monitors and their adapters as the saver modes would see them,
  // without windows, and their display settings, for the display settings dialog.
  HRESULT EnumerateDisplaysForSettings();
  // The display settings of every monitor that has an adapter and the reverse-order flag,
  // from and to Settings().
  void ReadScreenSettings();
  void WriteScreenSettings();
  std::vector<AdapterRecord>& adaptersForSettings() { return adapters_; }
  bool& showImagesReverse() { return showImagesReverse_; }
  bool oneScreenOnly() const { return oneScreenOnly_; }

  // The start of the frame loop: the frame clock, OnSceneStart and the devices. False when
  // OnSceneStart failed (its error has been shown).
  bool EnterFrameLoop();
  // Runs one pass of the frame loop (one event, or sleep and one frame). False once the
  // quit has been posted and handled.
  bool RunOnePass();

  // Frame rate and power. Without a limit a pass sleeps 30 ms and draws a frame; with one,
  // frames are due at a steady rate on the clock and a pass sleeps (up to 30 ms, so that
  // input is still seen) until the next is due. The battery limit applies while the
  // platform says the machine runs on its battery. 0 is no limit.
  void SetFrameRateLimits(double maxFps, double onBatteryMaxFps);
  double frameRateLimit() const { return pacer_.limit(); }
  // Prints the limit in force on standard error whenever it changes (for tests and tuning).
  void SetReportFrameRateLimit(bool report) { reportFrameLimit_ = report; }
  // Draws "fps N.N  cpu N%" in the bottom left corner of every frame (-fps).
  void SetShowFps(bool show) { showFps_ = show; }
  // Draws nothing while `hold` holds the frames, nor on a unit whose window the platform
  // says is hidden; after a hold a scene's clock goes on as if no time had passed, or, with
  // `catchUp`, with the time held counted. `hold` may be null (the platform's holds alone).
  void SetFrameHold(std::unique_ptr<FrameHold> hold, bool catchUp);
  // One more hold beside those set: the frames are held while any of them holds.
  void AddFrameHold(std::unique_ptr<FrameHold> hold);
  // Frames drawn since the loop started.
  long framesDrawn() const { return framesDrawn_; }
  // What the overlay shows, updated once a second.
  const std::string& overlayText() const { return overlayText_; }

 protected:
  // Records an error; the frame loop shows the error box from the next pass on. A reason
  // (what failed, where, why) is printed on standard error and shown in the box under the
  // error's text.
  void RecordError(HRESULT hr);
  void RecordError(HRESULT hr, std::string reason);

  // Where the per-screen display settings are read from and written to; the process's
  // settings by default, nothing when null.
  virtual UserSettings* Settings();

  // The unit being drawn (set by selecting it) and its device.
  int currentUnit_ = -1;
  gfx::Device* currentDevice_ = nullptr;
  RECT renderRect_;  // the current rendering area
  std::uint32_t backBufferWidth_ = 0;
  std::uint32_t backBufferHeight_ = 0;

  // Frame clock values.
  float appTime_ = 0;
  float elapsedTime_ = 0;
  float fps_ = 0;

  std::string title_ = "Screen Saver";
  std::string registryPath_;  // the settings key path; set by the application
  bool useDepthBuffer_ = false;
  bool allowRef_ = false;
  bool oneScreenOnly_ = false;
  bool multithreaded_ = false;
  std::uint32_t minDepthBits_ = 16;
  std::uint32_t minStencilBits_ = 0;
  bool showImagesReverse_ = false;  // "AllScreensSame"

  SaverMode mode_ = SaverMode::Configuration;
  std::optional<std::uint64_t> parentWindow_;
  WindowHandle mainWindow_ = kNoWindow;
  std::vector<MonitorRecord> monitors_;
  std::vector<AdapterRecord> adapters_;
  std::vector<RenderUnit> renderUnits_;

 private:
  friend class CD3DScreensaverTestAccess;
  HRESULT CreateSaverWindows();
  void EnumerateMonitors();
  void ChooseRendererBeforeWindows();
  HRESULT BuildDeviceList();
  AdapterRecord DescribeAdapter(const DisplayInfo& display, int monitorIndex, bool softwareOnly,
                                bool software);
  // The full-screen unit of monitor `index`, with its device made; false when it has none.
  // The unit goes at `slot` (a unit whose display went) or, without one, after the others.
  bool AddFullScreenUnit(std::size_t index, bool reportFailure,
                         std::optional<std::size_t> slot = std::nullopt);
  // Selects the unit and lets the scene make and restore its device objects there; false
  // (the error recorded) when either fails.
  bool StartUnitScene(int index);
  void AddDisplay(int displayIndex);
  void RemoveDisplay(WindowHandle window);
  int GetBestAdapter() const;
  HRESULT CreateWindowedUnit(RenderUnit& unit);
  HRESULT CreateFullScreenUnit(RenderUnit& unit);
  void Create3DEnvironment();
  // False when the device is lost (the frame ends without presenting).
  bool CheckDevice(RenderUnit& unit);
  void Release3DEnvironment();
  void ReleaseUnit(std::size_t index);
  void SelectUnit(int index);
  void RenderFrame();
  void StartClock();
  void UpdateErrorBoxes();
  void PaintErrorWindows();
  Font* ErrorFont();
  // The error's text and its reason, broken into lines for a box `width` pixels wide.
  std::vector<std::u16string> ErrorLines(int width);
  // A new box's size: 300 by 150, wider (up to the window) and higher when the text and its
  // reason need the room.
  void SizeErrorBox(ErrorBox& box, float areaWidth, float areaHeight);
  void Interrupt();
  void ShutDown();
  void DestroyWindows();

  std::unique_ptr<SaverPlatform> platform_;
  std::shared_ptr<SaverClock> clock_;
  bool errorRecorded_ = false;
  HRESULT errorCode_ = kSOk;
  std::string errorText_;
  std::string errorReason_;
  bool devicesReleasedForError_ = false;
  bool quit_ = false;
  bool shutDown_ = false;
  int mouseMoveCount_ = 0;
  int lastMouseX_ = -1;
  int lastMouseY_ = -1;
  double clockBase_ = 0;
  double lastFrameTime_ = 0;
  double lastFpsTime_ = 0;
  int framesSinceFps_ = 0;
  double lastErrorBoxTime_ = -1;
  std::unique_ptr<Font> errorFont_;

  // Frame rate and power.
  void UpdateFrameLimit();
  void UpdateOverlayText(double passed);
  void DrawOverlay(RenderUnit& unit);
  FramePacer pacer_;
  double maxFps_ = 0;
  double onBatteryMaxFps_ = 0;
  bool showFps_ = false;
  bool reportFrameLimit_ = false;
  std::optional<double> reportedFrameLimit_;
  std::string overlayText_;
  double lastCpuSeconds_ = -1;
  // Held frames.
  bool Hold();
  std::vector<std::unique_ptr<FrameHold>> holds_;
  bool catchUp_ = false;
  std::optional<double> heldSince_;
  long framesDrawn_ = 0;
};

// The string table of the framework: 1000 (the title) and 2100 to 2112.
std::string_view FrameworkString(int id);

}  // namespace vistrello
