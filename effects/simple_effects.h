// The simplest shader-effect layers: a shifted copy of the picture, a tiled
// pattern blended over it, and the underwater wobble (also the heart of the
// underwater light).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "effects/fx_constructor.h"

namespace vistrello {

// A copy of the picture, shifted by whole pixels (library effect 75).
class DS_BackgroundCopy : public DS_FX_Constructor {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_BackgroundCopy";
  static constexpr std::int32_t kDefaultEffect = 75;

  DS_BackgroundCopy();
  DS_BackgroundCopy(const DS_BackgroundCopy& other) = default;

  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;

  void Draw(DS_ABRender& renderer) override;
  std::unique_ptr<DS_FX_Constructor> Clone() const override {
    return std::make_unique<DS_BackgroundCopy>(*this);
  }

  // "offset": the shift in picture units plus one per set wrap flag.
  std::array<float, 2> Offset(std::uint32_t pictureWidth, std::uint32_t pictureHeight) const;

  // extraA / extraB hold the shift in pixels, x then y.
  MediaRectangle shift;
  MediaParamT<int> wrapY{0};
  MediaParamT<int> wrapX{0};
};

// What DS_PatternBrush passes to its effect besides the common parameters.
struct PatternInputs {
  std::array<float, 4> mixColor{};
  std::array<float, 2> scale{};
  std::array<float, 2> offset{};
  std::array<float, 4> coordTransf{};
};

// A tiled, rotatable, possibly animated pattern blended over the picture
// (library effect 78).
class DS_PatternBrush : public DS_FX_Constructor {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_PatternBrush";
  static constexpr std::int32_t kDefaultEffect = 78;

  DS_PatternBrush();
  DS_PatternBrush(const DS_PatternBrush& other) = default;

  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  // The fields and the base record after the tag (shared with DS_PatternBrushC).
  void WriteFields(DS_IOF_Virtual& ar) const;

  void AttachEffect(std::shared_ptr<gfx::Texture>* slot) override;
  void Update(float time) override;
  void Draw(DS_ABRender& renderer) override;
  std::unique_ptr<DS_FX_Constructor> Clone() const override {
    return std::make_unique<DS_PatternBrush>(*this);
  }

  // The shader inputs for a picture of the given size.
  PatternInputs Inputs(std::uint32_t pictureWidth, std::uint32_t pictureHeight) const;

  DS_ImageFileLink patternImage;
  MediaParamT<int> mirrorY{0};
  MediaParamT<int> mirrorX{0};
  MediaParamT<unsigned int> angle{0u};
  UINTSclaleTo<float> zoom{0.01f, 0.0f, 100u};
  UINTSclaleTo<float> offsetX{-0.01f, 0.0f, 0u};
  UINTSclaleTo<float> offsetY{0.01f, 0.0f, 0u};
  std::vector<std::shared_ptr<gfx::Texture>> frames;
  std::vector<float> delays;
  std::uint32_t patternWidth = 0;
  std::uint32_t patternHeight = 0;
  std::uint32_t currentFrame = 0;
  float frameStart = 0.0f;
};

// The same brush under another class name: its record is its own tag
// followed by a complete DS_PatternBrush record.
class DS_PatternBrushC : public DS_PatternBrush {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_PatternBrushC";

  DS_PatternBrushC() = default;
  DS_PatternBrushC(const DS_PatternBrushC& other) = default;

  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  std::unique_ptr<DS_FX_Constructor> Clone() const override {
    return std::make_unique<DS_PatternBrushC>(*this);
  }
};

// What DS_UnderwaterFX passes to its effect besides the common parameters.
struct UnderwaterInputs {
  std::array<float, 2> frequency{};
  float amplitude = 0.0f;
  float time = 0.0f;
};

// The whole picture wobbling as if seen through moving water (library
// effect 88).
class DS_UnderwaterFX : public DS_FX_Constructor {
 public:
  static constexpr std::int32_t kVersion = 1;
  static constexpr const char* kClassName = "DS_UnderwaterFX";
  static constexpr std::int32_t kDefaultEffect = 88;

  DS_UnderwaterFX();
  DS_UnderwaterFX(const DS_UnderwaterFX& other) = default;

  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;

  void Draw(DS_ABRender& renderer) override;
  // Draws with the scene slot holding the picture itself and reads it as a
  // linear read of a `width` x `height` composition of the picture alone
  // would (the picture stretched over it): the frame is the one Draw gives
  // over that composition. False, drawing nothing, without the technique.
  bool DrawAsComposed(DS_ABRender& renderer, std::uint32_t width, std::uint32_t height);
  // True when the effect has the technique DrawAsComposed draws with.
  bool CanDrawAsComposed() const;
  std::unique_ptr<DS_FX_Constructor> Clone() const override {
    return std::make_unique<DS_UnderwaterFX>(*this);
  }

  // Every value of `other`, each applied with SetValue so controllers fire.
  void AssignValues(const DS_UnderwaterFX& other);
  UnderwaterInputs Inputs(std::uint32_t pictureWidth, std::uint32_t pictureHeight) const;

  UINTSclaleTo<float> rippleAmplitude{0.000125f, 0.0f, 50u};
  UINTSclaleTo<float> rippleFrequency{0.002f, 0.001f, 50u};

 private:
  void SetInputs(DS_ABRender& renderer);
};

}  // namespace vistrello
