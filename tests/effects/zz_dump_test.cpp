/*
 * Serialises eleven default-constructed effect layers into a single JSON object in a file under
 * /tmp.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "document/json_archive.h"
#include "effects/bend_fx.h"
#include "effects/cloud_fx.h"
#include "effects/expand_fx.h"
#include "effects/light_fx.h"
#include "effects/light_fx_ii.h"
#include "effects/move_fx.h"
#include "effects/radial_wave_fx.h"
#include "effects/rotation_fx.h"
#include "effects/water_fx.h"
#include "effects/waterfall_fx.h"
#include "effects/waves_fx.h"
namespace vistrello {
TEST(Dump, Json) {
  std::ofstream out("/tmp/i11_layers.json");
  // The key has to be set before Write so that the layer's fields land under it and can be taken
  // back out of the tree by that name.
  auto dump = [&](const char* n, const DS_IOF_Item& item) {
    JsonWriter json;
    json.Key("layer");
    item.Write(json);
    out << "\"" << n << "\": " << json.TakeTree()["layer"].dump() << ",\n";
  };
  out << "{\n";
  dump("move", DS_MoveFX());
  dump("waterfall", DS_WaterfallFX());
  dump("cloud", DS_CloudFX());
  dump("expand", DS_ExpandFX());
  dump("radialwave", DS_RadialWaveFX());
  dump("rotation", DS_RotationFX());
  dump("bend", DS_BendFX());
  dump("waves", DS_WavesFX());
  dump("water", DS_WaterFX());
  dump("light", DS_LightFX());
  // Written by hand because dump ends each entry with a comma, which JSON does not allow before
  // the closing brace.
  out << "\"light2\": ";
  {
    JsonWriter json;
    json.Key("layer");
    DS_LightFX_II().Write(json);
    out << json.TakeTree()["layer"].dump() << "\n}\n";
  }
}
}  // namespace vistrello
