// Heat haze (library effect 63): the composed slide seen through shimmering
// hot air. A tileable bump map (normal in RGB) scrolls slowly; its slopes
// move the coordinates at which the scene is read.
//
//   SceneTex     the composed slide
//   Bumpmap      the haze bump map (normal as 0.5 + 0.5 n)
//   stenght      a quarter of the largest shift, in texture units
//   Offset       scroll of the bump map
//   bump_scale   size of the picture in bump-map tiles / 12 (x, and y times
//                the picture's aspect, so the tiles stay square)
float stenght = 0.0025;
float2 Offset = {0, 0};
float2 bump_scale = {0.208, 0.156};
texture SceneTex { Address = Clamp; Filter = Linear; }
texture Bumpmap { Address = Wrap; Filter = Linear; }

technique BumpmapDistortLow2 {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    CullMode = None;
    fragment {
      void main() {
        vec2 uv = vs_tex0.xy;
        // Two reads of the map, one drifting against the other, so the
        // shimmer changes shape as it moves.
        vec2 a = texture(Bumpmap, uv * bump_scale * 12.0 + Offset).rg * 2.0 - 1.0;
        vec2 b = texture(Bumpmap, uv * bump_scale * 7.0 - Offset * 1.7 + 0.37).rg * 2.0 - 1.0;
        // At the default strength the largest shift is about 1 % of the width.
        vec2 shift = (a + b) * 2.0 * stenght;
        fragColor = vec4(texture(SceneTex, uv + shift).rgb, 1.0);
      }
    }
  }
}
