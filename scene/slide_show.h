// The root of a scene document: the slide show with its slides, shown one
// after another with a fade through black, and the music files that play one
// after another.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "document/archive.h"
#include "platform/d3dtypes.h"
#include "render/mesh.h"
#include "scene/shared_ref.h"

namespace vistrello {

class DS_SlideContainer;

// One music file carried by the document: its name and the file's bytes with
// the path they came from.
class DS_AudioFile : public DS_IOF_Item {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_AudioFile";

  DS_AudioFile() = default;
  // Removes the temporary file PrepareForPlayback created, if any.
  ~DS_AudioFile() override;
  DS_AudioFile(const DS_AudioFile&) = delete;
  DS_AudioFile& operator=(const DS_AudioFile&) = delete;

  ds_string fileName;
  BlobRecord content;

  // Reads the fields that follow the tag (the layout never changed).
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;

  // Makes the file playable from disk (music_files.cpp): a file that exists
  // at the stored path is used from there; otherwise the bytes go to a new
  // file in `temporaryDirectory` named after the stored path's last
  // component (or `fileName` when the path is empty), and
  // `content.sourcePath` becomes that file. Either way the bytes are dropped.
  // Nothing happens when there are no bytes. False (and nothing changed)
  // when the file could not be written.
  bool PrepareForPlayback(const std::filesystem::path& temporaryDirectory);
  // The same in the user's temporary directory.
  bool PrepareForPlayback();

  // The file PrepareForPlayback created (empty when none).
  std::filesystem::path temporaryFile;
};

// A vertex drawn as given, in target pixels: position, 1/w, colour.
struct RHWColorVertex {
  static constexpr std::uint32_t kFVF = gfx::FVF::XYZRHW | gfx::FVF::Diffuse;
  float x = 0, y = 0, z = 0, rhw = 1;
  D3DCOLOR diffuse = 0;
};
static_assert(sizeof(RHWColorVertex) == 20);

// The black quad over the whole target whose alpha is the fade between
// slides. The vertices are kept here and copied into the vertex buffer (when
// a device is current) whenever they change.
class FadeQuad : public DS_SimpleMesh<RHWColorVertex> {
 public:
  // A triangle strip (0, H), (0, 0), (W, H), (W, 0), black and transparent.
  FadeQuad(std::uint32_t width, std::uint32_t height);
  // Every vertex gets alpha byte `alpha`, RGB 0.
  void SetAlpha(std::uint8_t alpha);
  std::uint8_t Alpha() const { return static_cast<std::uint8_t>(vertices[0].diffuse >> 24); }

  std::array<RHWColorVertex, 4> vertices;

 private:
  void Upload();
};

class DS_SlideShow_Light : public DS_IOF_Item {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_SlideShow_Light";

  // Width and height of the current device's back buffer; 0, 0 without one.
  using BackBufferSizeFunction = std::function<std::array<std::uint32_t, 2>()>;

  DS_SlideShow_Light();
  ~DS_SlideShow_Light() override;
  DS_SlideShow_Light(const DS_SlideShow_Light&) = delete;
  DS_SlideShow_Light& operator=(const DS_SlideShow_Light&) = delete;

  // Reads the slide list, then the music-file list (the tag has been read;
  // the layout never changed, so the version is not used).
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;

  // Draws the current slide and the fade over it.
  virtual void Render(bool overlay);
  virtual void InvalidateDeviceObjects();
  virtual void InitDeviceObjects();
  // Switches slides when the current one has run its course, sets the fade
  // and advances the current slide. Time in seconds since the start.
  virtual void FrameMove(float time);
  // Starts the current slide: light sized and camera on, layers reset,
  // sounds on.
  virtual void StartSlide();
  // (0, H), (0, 0), (W, H), (W, 0) for the back buffer's W x H.
  virtual std::array<D3DXVECTOR2, 4> FullTargetQuad() const;

  // Builds every slide (once, after loading).
  void BuildSlides();
  // The user's picture position for the light of every slide.
  void ApplyPictureMode(std::uint32_t mode);
  // The fade level 0..1 for `a` seconds into a slide with the given fade-in,
  // show and fade-out times.
  static float FadeLevel(float a, float fadeIn, float show, float fadeOut);

  SharedRef<DS_SlideContainer> currentSlide;
  std::vector<SharedRef<DS_SlideContainer>> slides;
  std::vector<SharedRef<DS_AudioFile>> musicFiles;
  float slideStart = 0.0f;
  std::int32_t nextSlide = 1;
  std::unique_ptr<FadeQuad> fadeQuad;
  // Where the back-buffer size comes from; the current device by default.
  BackBufferSizeFunction backBufferSize;
};

}  // namespace vistrello
