// A block of still text: drawn with a font into a canvas, which is the
// texture of the layer's one sprite, placed, faded and drawn through the
// layer's effect.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "document/guid.h"
#include "params/shaped_param.h"
#include "particles/stat_base_fx_ctrl.h"

namespace vistrello {

class Font;
class RenderTargetPair;

class DS_StaticTextConstructor : public DS_StatBaseFXCtrl {
 public:
  static constexpr std::int32_t kVersion = 2;
  static constexpr const char* kClassName = "DS_StaticTextConstructor";
  // Canvas sides are bounded, and so is the drawn text: a document may ask
  // for anything.
  static constexpr std::uint32_t kMaxCanvasSide = 4096;
  static constexpr std::size_t kMaxTextLength = 65536;

  DS_StaticTextConstructor();
  // The copy gets a text identifier of its own (its own font and canvas).
  DS_StaticTextConstructor(const DS_StaticTextConstructor& other);

  std::unique_ptr<DS_ParticleSystemCtrl> Clone() const override;
  void Read(DS_IOF_Virtual& ar, std::int32_t version);
  void Write(DS_IOF_Virtual& ar) const override;
  std::string_view EffectClassName() const override { return kClassName; }

  void LoadEffect() override;
  void SetEffectParameters(DS_ABRender* renderer) override;
  void UpdateParticle(Particle& p) override;

  // The fields after the tag, and the complete record.
  void ReadStaticFields(DS_IOF_Virtual& ar, std::int32_t version);
  void WriteStaticRecord(DS_IOF_Virtual& ar) const;

  // DT_* flags of the two alignments.
  std::uint32_t DrawFlags() const;
  // The text as drawn: at most kMaxTextLength code units.
  std::u16string_view DrawnText() const;
  // Draws the text into the canvas (when it has a texture).
  bool DrawCanvas(DS_ABRender& renderer);

  MediaParamT<int> verticalAlign{0};
  MediaParamT<int> horizontalAlign{0};
  MediaParamT<ds_string> text{ds_string()};
  FontMediaParam font;
  std::shared_ptr<Font> fontObject;
  RenderTargetPair* canvas = nullptr;
  std::unique_ptr<RenderTargetPair> ownCanvas;  // without a resource manager
  Guid textId;
  std::uint32_t drawFlags = 0;
};

}  // namespace vistrello
