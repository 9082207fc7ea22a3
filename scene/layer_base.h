// The two faces of every layer, and the bases most visible layers share.
//
// A layer exists first as its constructor (DS_ABObj_Constructor): the
// document's description, with its parameters, name and time line. When its
// slide is built the constructor makes its render object (DS_ABObj), which
// owns a private copy of the constructor, is advanced every frame and is drawn
// by the slide's light acting as renderer.
//
// DS_ViewObjCtrl adds an area on the screen (kept both in scene pixels and as
// fractions of the scene size) and a layer clock; DS_BaseSpriteProp the
// settings of layers drawn as textured sprites; DS_BoundControl what a moving
// sprite does at one edge of its area.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "document/archive.h"
#include "params/function_control.h"
#include "params/media_param.h"
#include "params/random.h"
#include "params/scaled_param.h"
#include "params/shaped_param.h"
#include "platform/d3dtypes.h"
#include "resources/links.h"
#include "scene/scene_size.h"
#include "scene/time_line.h"

namespace vistrello {

class DS_ABObj;
class DS_ABRender;
struct Particle;

// What GetImageInfo reports about a layer's image.
struct LayerImageInfo {
  const DS_ImageFileLink* image = nullptr;
  std::uint32_t imageFlags = 0;
  bool flag = false;
  // Width of one atlas frame in texture units.
  float frameWidth = 1.0f;
};

class DS_ABObj_Constructor : public DS_IOF_Item {
 public:
  static constexpr std::int32_t kVersion = 2;
  static constexpr const char* kClassName = "DS_ABObj_Constructor";

  DS_ABObj_Constructor();
  // Copies the name and a fresh copy of the time line's settings.
  DS_ABObj_Constructor(const DS_ABObj_Constructor& other);
  DS_ABObj_Constructor& operator=(const DS_ABObj_Constructor&) = delete;
  ~DS_ABObj_Constructor() override;

  // The layer kind reported to the authoring side: 3 for every constructor.
  virtual int LayerKind() const { return 3; }
  virtual LayerImageInfo GetImageInfo() const { return {}; }
  virtual void OnSignal(std::int32_t /*value*/) {}
  // A new render object owning a copy of this constructor; the caller owns it.
  virtual std::unique_ptr<DS_ABObj> CreateRenderObject() const = 0;
  virtual void Prepare() {}
  // Back to the first visibility state (a slide starts).
  virtual void ResetClocks();
  virtual void NotifyRenderObject(DS_ABObj* /*renderObject*/) {}

  // The base-level record: tag "DS_ABObj_Constructor", then its fields.
  void ReadConstructorRecord(DS_IOF_Virtual& ar);
  void WriteConstructorRecord(DS_IOF_Virtual& ar) const;
  // The fields after the tag.
  void ReadConstructorFields(DS_IOF_Virtual& ar, std::int32_t version);

  ds_string name;
  std::unique_ptr<DS_TimeLineControl> timeLine;
};

// A render object: advanced every frame with its layer time and drawn by the
// slide's light.
class DS_ABObj {
 public:
  // Takes ownership of the constructor copy (never null).
  explicit DS_ABObj(std::unique_ptr<DS_ABObj_Constructor> owner_);
  DS_ABObj(const DS_ABObj&) = delete;
  DS_ABObj& operator=(const DS_ABObj&) = delete;
  virtual ~DS_ABObj();

  virtual void Render(DS_ABRender& renderer) = 0;
  virtual void Signal(std::int32_t value) = 0;
  // Recomputes pixel values from the relative ones after the scene size changed.
  virtual void RefreshArea() = 0;
  virtual void SetEnabled(std::int32_t flag) { enabled = flag; }
  // True when the object samples the picture drawn so far.
  virtual bool UsesSceneTexture() const { return false; }
  // True when drawing the object writes every pixel of the light's picture
  // without blending over it: drawn first, it leaves nothing of the picture
  // pass to see, so the light may leave that pass out (an object that samples
  // the scene must then be reading the picture itself).
  virtual bool HidesPicture() const { return false; }
  // The same for part of the picture: true when drawing the object writes
  // every pixel of the quad `corners` (in the order of the area's grid, its
  // edges running 0-1-3-2, either way round) without blending, the quad being
  // drawn with the transforms the picture pass leaves set, so that drawn first
  // the object hides that much of the picture. An object that samples the
  // scene never answers true.
  virtual bool CoversQuad(std::array<D3DXVECTOR3, 4>& /*corners*/) const { return false; }
  virtual int LayerKind() const { return owner->LayerKind(); }
  virtual bool HitTest(POINT /*point*/) const { return false; }
  virtual void NotifyConstructor() { owner->NotifyRenderObject(this); }
  virtual void Reset() { owner->ResetClocks(); }
  // Advances the object to `time`, layer-local seconds.
  virtual void Update(float time) = 0;

  std::unique_ptr<DS_ABObj_Constructor> owner;
  std::int32_t enabled = 1;
};

// Four corner vertices of a textured quad: x, y, z, u, v.
struct ScreenQuadVertex {
  float x, y, z, u, v;
  friend bool operator==(const ScreenQuadVertex&, const ScreenQuadVertex&) = default;
};
using ScreenQuad = std::array<ScreenQuadVertex, 4>;

class DS_ViewObjCtrl : public DS_ABObj_Constructor {
 public:
  static constexpr std::int32_t kVersion = 2;
  static constexpr const char* kClassName = "DS_ViewObjCtrl";
  // Steps longer than these are cut: the scaled clock and the short step.
  static constexpr float kMaxStep = 0.2f;
  static constexpr float kMaxShortStep = 0.1f;

  DS_ViewObjCtrl();
  DS_ViewObjCtrl(const DS_ViewObjCtrl& other);
  ~DS_ViewObjCtrl() override;

  void ResetClocks() override;
  // The area as a textured triangle strip in scene pixels.
  virtual ScreenQuad GetScreenQuad() const;
  virtual bool HitTest(float /*x*/, float /*y*/) const { return false; }

  // Advances the layer clock to scene time `time`, in seconds.
  void ClockStep(float time);
  // Pixel area from the fractions and the current scene size.
  void AreaFromFractions();

  // Area edges in scene pixels for the current scene size.
  float AreaLeft() const { return areaLeft * sceneWidth; }
  float AreaRight() const { return areaRight * sceneWidth; }
  float AreaTop() const { return areaTop * sceneHeight; }
  float AreaBottom() const { return areaBottom * sceneHeight; }
  // A uniform point of the area, z = 0 (two crt::rand() draws, x first).
  D3DXVECTOR3 RandomPointInArea() const;

  void ReadViewRecord(DS_IOF_Virtual& ar);
  void WriteViewRecord(DS_IOF_Virtual& ar) const;
  void ReadViewFields(DS_IOF_Virtual& ar, std::int32_t version);

  MediaRectangle area;
  float areaLeft = 0.0f;
  float areaRight = 1.0f;
  float areaTop = 0.0f;
  float areaBottom = 1.0f;
  bool optionFlag = false;
  // Units of 2 %: 50 runs the clock at real time.
  MediaParamT<unsigned int> speed{50u};
  float step = 0.0f;
  float shortStep = 0.0f;
  float localTime = 0.0f;
  float lastTime = 0.0f;
  // The controllers that keep the fractions in step with the pixel area.
  FunctionControlList areaBindings;

 private:
  void BindArea();
  void SetLeftFraction(int left);
  void SetRightFraction(int right);
  void SetTopFraction(int top);
  void SetBottomFraction(int bottom);
};

// Sprite settings of layers drawn with one image.
class DS_BaseSpriteProp : public DS_ViewObjCtrl {
 public:
  static constexpr std::int32_t kVersion = 7;
  static constexpr const char* kClassName = "DS_BaseSpriteProp";

  DS_BaseSpriteProp();
  DS_BaseSpriteProp(const DS_BaseSpriteProp& other);
  ~DS_BaseSpriteProp() override;

  LayerImageInfo GetImageInfo() const override;

  // Particle hooks of the particle systems (the record type is theirs).
  virtual void InitParticle(Particle& /*particle*/) {}
  virtual void UpdateParticle(Particle& /*particle*/) {}
  // The atlas frame after `frame`.
  virtual std::uint32_t NextFrame(std::uint32_t frame) const;
  virtual std::uint32_t VisibleCount() const { return spriteCount.value; }
  // `argb` with its alpha scaled by the time line's fade level.
  virtual D3DCOLOR ParticleColor(D3DCOLOR argb) const;

  void ReadSpritePropRecord(DS_IOF_Virtual& ar);
  void WriteSpritePropRecord(DS_IOF_Virtual& ar) const;
  void ReadSpritePropFields(DS_IOF_Virtual& ar, std::int32_t version);

  MediaParamT<unsigned int> spriteCount{1u};
  MediaParamT<unsigned int> spriteSize{0u};
  // Percent; `scaled` is the alpha byte 255 - 2.55 * percent.
  UINTSclaleTo<unsigned char> transparency{-2.55f, 255.0f, 0u};
  // 0 alpha blending, 1 additive.
  MediaParamT<int> blendMode{0};
  MediaColor color;
  float twinkleRate = 0.0f;
  float fadeMin = 0.0f;
  float fadeMax = 1.0f;
  float sizeScaleMin = 1.0f;
  float sizeScaleMax = 1.0f;
  // Empty until a document names one (a version-1 record keeps its pictures
  // in the legacy fields below instead).
  DS_ImageFileLink spriteImage;
  DS_ImageFileLink overlayImage;
  std::uint32_t extraCount = 1;
  float extraRate = 0.0f;
  std::uint32_t atlasFrameCount = 1;
  float atlasFrameRate = 0.0f;
  bool atlasAnimation = false;
  std::uint32_t imageFlags = 0;
  MediaParamT<int> flipVertical{0};
  MediaParamT<int> flipHorizontal{0};
  MediaParamT<int> redrawOnFrameChange{0};
  MediaSpeedParam animationSpeed{0.01f, 0.0f, 100u};

  // The older image form of version-1 records: the stored pictures, one more
  // resource record and the frame delays. Kept for the resource manager;
  // records are always written in the current form.
  std::vector<ResourceRecord> legacyImages;
  ResourceRecord legacyResource;
  std::vector<float> legacyDelays;
};

// What an edge test looks at: the sprite's centre and signed half sizes.
struct EdgeProbe {
  float x = 0.0f;
  float y = 0.0f;
  float halfWidth = 0.0f;
  float halfHeight = 0.0f;
};
using EdgeTest = std::function<bool(const EdgeProbe&)>;

// The behaviour of a moving sprite at one edge of its layer's area.
class DS_BoundControl : public DS_IOF_Item {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_BoundControl";

  enum Mode : int { kWrapWithFade = 0, kBounce = 1, kBounceAndPause = 2 };

  DS_BoundControl() = default;
  // Copies the settings; side and tests are set again by the new owner.
  DS_BoundControl(const DS_BoundControl& other);
  DS_BoundControl& operator=(const DS_BoundControl&) = delete;

  // The fields after the tag.
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  // The complete record, tag first.
  void Write(DS_IOF_Virtual& ar) const override;

  // Gives this control its edge: 0 top and 1 bottom act on y, 2 left and
  // 3 right on x.
  void SetSide(int side_, EdgeTest exitTest_, EdgeTest crossTest_);

  // Runs this edge's behaviour for particle `p` of control `c`; true when
  // this edge is handling the particle. `P` is the particle record type.
  template <class P>
  bool Check(P& p, const DS_ViewObjCtrl& c) const;

  int side = -1;
  // The sprite has left the area across the edge / touches the edge.
  EdgeTest exitTest;
  EdgeTest crossTest;
  MediaParamT<int> mode{0};
  MediaParamT<unsigned int> fadeOutMs{0u};
  MediaParamT<unsigned int> fadeInMs{0u};
  MediaParamT<unsigned int> pauseMinMs{0u};
  MediaParamT<unsigned int> pauseMaxMs{0u};

 private:
  template <class P>
  bool Test(const EdgeTest& test, const P& p) const {
    return test && test(EdgeProbe{p.position.x, p.position.y, p.halfWidth, p.halfHeight});
  }
  bool OnYAxis() const { return side == 0 || side == 1; }
  float RandomPause() const {
    return RandomRange(static_cast<float>(pauseMinMs.value) * 0.001f,
                       static_cast<float>(pauseMaxMs.value) * 0.001f);
  }
};

// --- DS_BoundControl::Check ---

template <class P>
bool DS_BoundControl::Check(P& p, const DS_ViewObjCtrl& c) const {
  const bool yAxis = OnYAxis();
  if (p.edge != -1) {
    if (p.edge != side) return false;
  } else {
    switch (mode.value) {
      case kWrapWithFade:
        if (!Test(exitTest, p)) return false;
        if (p.fade > 0.0f) {
          p.edge = side;  // fading out begins
          return true;
        }
        // Invisible: move just beyond the opposite edge, at a random place
        // along it, and come back in from there.
        switch (side) {
          case 0:
            p.position.y = c.AreaBottom() + p.halfHeight - 1.0f;
            break;
          case 1:
            p.position.y = c.AreaTop() - p.halfHeight + 1.0f;
            break;
          case 2:
            p.position.x = c.AreaRight() + p.halfWidth - 1.0f;
            break;
          case 3:
            p.position.x = c.AreaLeft() - p.halfWidth + 1.0f;
            break;
          default:
            break;
        }
        if (yAxis) {
          p.position.x = RandomRange(c.AreaLeft(), c.AreaRight());
        } else {
          p.position.y = RandomRange(c.AreaTop(), c.AreaBottom());
        }
        p.reentering = 1;
        p.edge = side;
        return true;
      case kBounce:
        if (!Test(crossTest, p)) return false;
        (yAxis ? p.flowScale.y : p.flowScale.x) *= -1.0f;
        p.edge = side;
        return true;
      case kBounceAndPause:
        if (!Test(exitTest, p)) return false;
        (yAxis ? p.flowScale.y : p.flowScale.x) *= -1.0f;
        p.holdUntil = c.localTime + RandomPause();
        p.holdClock = c.localTime;
        p.holding = true;
        p.edge = side;
        return true;
      default:
        return false;
    }
  }

  // Continuing the behaviour this edge started.
  float& coordinate = yAxis ? p.position.y : p.position.x;
  const float low = yAxis ? c.AreaTop() : c.AreaLeft();
  const float high = yAxis ? c.AreaBottom() : c.AreaRight();
  const float h = yAxis ? p.halfHeight : p.halfWidth;
  switch (mode.value) {
    case kBounce:
      if (coordinate > high - h) {
        coordinate = high - h - 1.0f;
      } else if (coordinate < low + h) {
        coordinate = low + h + 1.0f;
      }
      if (!Test(crossTest, p)) p.edge = -1;
      break;
    case kBounceAndPause:
      if (coordinate > high + h) {
        coordinate = high + h - 1.0f;
      } else if (coordinate < low - h) {
        coordinate = low - h + 1.0f;
      }
      p.holdClock += c.step;
      if (p.holdClock <= p.holdUntil) break;
      p.holding = false;
      if (!Test(exitTest, p)) p.edge = -1;
      break;
    case kWrapWithFade:
      if (p.reentering != 0) {
        p.holdClock += c.step;
        if (!(p.holdClock > p.holdUntil)) break;
        p.holding = false;
        if (p.fade < 1.0f) {
          p.fade = fadeInMs.value == 0
                       ? 1.0f
                       : std::min(1.0f,
                                  p.fade + c.step * (1000.0f / static_cast<float>(fadeInMs.value)));
        }
        if (p.fade >= 1.0f) {
          p.edge = -1;
          p.reentering = 0;
        }
      } else {
        if (p.fade > 0.0f) {
          p.fade = fadeOutMs.value == 0
                       ? 0.0f
                       : std::max(0.0f, p.fade - c.step * (1000.0f /
                                                           static_cast<float>(fadeOutMs.value)));
        }
        if (p.fade <= 0.0f) {
          if (Test(exitTest, p)) {
            // Gone: held until the next check moves it across.
            p.edge = -1;
            p.holdUntil = c.localTime + RandomPause();
            p.holdClock = c.localTime;
            p.holding = true;
          } else {
            // Something (the wobble) carried it back inside while it faded:
            // no later check would see it again, so it comes back where it
            // is, fading in at once.
            p.reentering = 1;
            p.holdUntil = c.localTime;
            p.holdClock = c.localTime;
            p.holding = false;
          }
        }
      }
      break;
    default:
      // A mode the control does not know: release the particle.
      p.edge = -1;
      return false;
  }
  return true;
}

}  // namespace vistrello
