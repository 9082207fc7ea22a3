/*
 * Builds the three process-wide registries on first use, binding every name in a table to a
 * placeholder reader, and composes the error for a class that cannot be read. RegisterSlide,
 * RegisterLight and RegisterLayer go through these accessors, so a built class overwrites an entry
 * that already exists. ReadTagAndFind looks names up here and calls ThrowClassError when it finds
 * no reader or only a placeholder.
 */
#include "document/registry.h"

namespace vistrello {
namespace {

// Every class name a document may announce, by registry. All start as
// placeholders; built classes replace theirs when they register.
constexpr const char* kSlideNames[] = {"DS_SlideContainer"};

constexpr const char* kLightNames[] = {
    "DS_2D_Light",    "DS_FlameLight", "DS_GlassBallLight", "DS_MatrixCodeLight",
    "FakeUndervater", "FakeLake2D",    "DS_WaterRingLight",
};

// Lookup compares exact spelling, so odd names such as DS_PathAnimtion must stay as they are: a
// respelt entry would no longer match documents that carry the name.
constexpr const char* kLayerNames[] = {
    "DS_GodRayConstructor",
    "DS_SparkleConstructor",
    "DS_FlowConstructor",
    "DS_FishConstructor",
    "DS_GhostConstructor",
    "DS_FogConstructor",
    "DS_LightingConstructor",
    "DS_GrassConstructor",
    "DS_RainConstructor",
    "DS_StatObjConstructor",
    "DS_FlowerConstructor",
    "DS_BirdConstructor",
    "DS_DischargeConstructor",
    "DS_DischargeFXConstructor",
    "DS_ButterflyConstructor",
    "DS_ClockConstructor",
    "DS_Bling",
    "DS_CustomAirBrush",
    "DS_TwinklingStars",
    "DS_BackgroundCopy",
    "DS_WavesFX",
    "DS_LightFX",
    "DS_PatternBrush",
    "DS_PatternBrushC",
    "DS_WaterFX",
    "DS_MoveFX",
    "DS_FireFX",
    "DS_ExpandFX",
    "DS_RadialWaveFX",
    "DS_RotationFX",
    "DS_WaterfallFX",
    "DS_BendFX",
    "DS_LightFX_II",
    "DS_CloudFX",
    "DS_ExplosionConstructor",
    "DS_FallingStars",
    "DS_FireworkSimple",
    "DS_LightningGN",
    "DS_Plant",
    "DS_RadialRays",
    "DS_Smoke",
    "DS_StaticAnimation",
    "DS_BrownAnimation",
    "DS_PathAnimtion",
    "DS_StaticTextConstructor",
    "DS_ScrollingTextConstructor",
    "DS_3D_in_2D_array_Constructor",
    "DS_MP3_Constructor",
    "DS_WAV_Constructor",
};

// Placeholders are registered while the registry is being created, before
// anything else can register, so a real registration always replaces them
// whatever the order of static initialisation.
template <class Reader, std::size_t N>
ClassRegistry<Reader> MakeRegistry(std::string kind, const char* const (&names)[N]) {
  // Static because the registry keeps only the raw pointer, which must stay valid after this
  // function returns.
  static const UnsupportedReader<Reader> placeholder;
  ClassRegistry<Reader> registry(std::move(kind));
  for (const char* name : names) registry.Register(FromUtf8(name), &placeholder);
  return registry;
}

}  // namespace

SlideRegistryT& SlideRegistry() {
  static SlideRegistryT registry = MakeRegistry<SlideRegistryT::Reader>("slide", kSlideNames);
  return registry;
}

LightRegistryT& LightRegistry() {
  static LightRegistryT registry = MakeRegistry<LightRegistryT::Reader>("light", kLightNames);
  return registry;
}

LayerRegistryT& LayerRegistry() {
  static LayerRegistryT registry = MakeRegistry<LayerRegistryT::Reader>("layer", kLayerNames);
  return registry;
}

// The caller takes `where` and `offset` before reading the tag, so both point at the start of the
// record.
void detail::ThrowClassError(bool known, const std::string& kind, const ds_string& name,
                             const std::string& where, std::uint64_t offset,
                             const std::string& suggestion) {
  // The limit counts UTF-16 units before conversion: a 65-unit name shows its first 64 and then
  // "...".
  std::string shown = ToUtf8(name.size() > 64 ? name.substr(0, 64) : name);
  if (name.size() > 64) shown += "...";
  std::string message =
      (known ? "unsupported " : "unknown ") + kind + " class " + shown + " at " + where;
  // Only the PeekClassName path passes a suggestion. For a 20-byte name NearestClassName accepts a
  // distance of up to 5, and returns "" when nothing is that close.
  if (!suggestion.empty() && suggestion != shown)
    message += " (did you mean \"" + suggestion + "\"?)";
  throw DocumentError(std::move(message), shown, "class", offset);
}

}  // namespace vistrello
