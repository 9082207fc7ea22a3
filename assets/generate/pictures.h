// The generators of the built-in pictures. Each returns a finished canvas; main.cpp decides the
// file name and format.
#pragma once

#include "assets/generate/canvas.h"

namespace vistrello::assets {

// Library pictures, by their library numbers.
Canvas MakeUnderwaterBackground();  // 5: default background, 1024 x 768
Canvas MakeBorder();                // 6: border texture, 256 x 256
Canvas MakeFlame();                 // 7: flame-light flame, 128 x 256, alpha
Canvas MakeNoise();                 // 8: tileable grey fBm, 256 x 256
Canvas MakeBubble();                // 19: bubble sprite, 64 x 64, alpha
Canvas MakeGlyphStrip();            // 40: 64 glyphs of 32 x 31 stacked vertically
Canvas MakeGlassHighlight();        // 58: glass-ball reflection overlay, 512 x 512, alpha
Canvas MakeGlassRimShade();         // 59: glass-ball rim shade overlay, 512 x 512, alpha
Canvas MakeGlassBase();             // 60: glass-ball stand, 512 x 512, alpha
Canvas MakeHeatHaze();              // 62: tileable heat-haze height map, 256 x 256
Canvas MakeClockFace();             // 71: clock face, 512 x 512, alpha
Canvas MakeClockHands();            // 72: clock hands, 256 x 256, alpha
Canvas MakeWaterBump();             // 89: tileable water height map, 256 x 256
Canvas MakeFireFlame();             // 93: fire-effect flame pattern, 128 x 128
Canvas MakeHeavyBolt();             // 95: two heavy bolts, one per half, 256 x 64
Canvas MakeLightBolt();             // 98: light bolt, 256 x 64

// Pictures the generator and particle example scenes carry (scenes/pictures/).
Canvas MakeSpark();             // soft round spark, 64 x 64, alpha
Canvas MakeSparkle();           // four-pointed sparkle, 64 x 64, alpha
Canvas MakeSmokePuff();         // smoke puff, 128 x 128, alpha
Canvas MakeFern();              // fern, 128 x 256, alpha
Canvas MakeLightShaft();        // shaft of light from above, 64 x 256, alpha
Canvas MakeFlower();            // flower on a stem rising from the bottom edge, 128 x 256, alpha
Canvas MakeFish();              // reef fish facing right, 128 x 64, alpha
Canvas MakeGrassTuft();         // tuft of grass blades on the bottom edge, 256 x 256, alpha
Canvas MakeRay();               // one ray, centre at the left, 128 x 32, alpha
Canvas MakeBoltStroke();        // a stroke across, the same along it (u wraps), 64 x 32, alpha
Canvas MakeDischargeAtlas();    // plasma ball, four frames side by side, 512 x 128, alpha
Canvas MakeFirefly(int phase);  // firefly, wing phase 0..3, 64 x 64, alpha
Canvas MakeNightSky();          // night sky over hills, 640 x 400

// The player's own pictures.
Canvas MakeSplash();       // 512 x 512
Canvas MakeWavePattern();  // 256 x 256, tileable ripples

}  // namespace vistrello::assets
