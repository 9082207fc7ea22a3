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
//   Fire         with BumpmapDistortFire: fire drawn over the picture
//                (premultiplied by its alpha), may be unset
//   Shimmer      with BumpmapDistortFire: the slopes as ShimmerMap draws
//                them into a smaller target, may be unset (then worked out
//                per pixel)
code {
  // The slopes at uv, each component from -2 to 2: two reads of the map, one
  // drifting against the other, so the shimmer changes shape as it moves.
  vec2 Slopes(vec2 uv) {
    vec2 a = texture(Bumpmap, uv * bump_scale * 12.0 + Offset).rg * 2.0 - 1.0;
    vec2 b = texture(Bumpmap, uv * bump_scale * 7.0 - Offset * 1.7 + 0.37).rg * 2.0 - 1.0;
    return a + b;
  }
  // Where the scene is read for uv. At the default strength the largest
  // shift is about 1 % of the width.
  vec2 Shimmered(vec2 uv) {
#ifdef GFX_UNSET_Shimmer
    return uv + Slopes(uv) * 2.0 * stenght;
#else
    return uv + (texture(Shimmer, uv).rg - 0.5) * 8.0 * stenght;
#endif
  }
}

float stenght = 0.0025;
float2 Offset = {0, 0};
float2 bump_scale = {0.208, 0.156};
texture SceneTex { Address = Clamp; Filter = Linear; }
texture Bumpmap { Address = Wrap; Filter = Linear; }
texture Fire { Address = Clamp; Filter = Linear; }
texture Shimmer { Address = Clamp; Filter = Linear; }

technique BumpmapDistortLow2 {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    CullMode = None;
    fragment {
      void main() {
        vec2 uv = vs_tex0.xy;
        fragColor = vec4(texture(SceneTex, uv + Slopes(uv) * 2.0 * stenght).rgb, 1.0);
      }
    }
  }
}

// The slopes over the picture, as 0.5 + slope / 4, for "Shimmer".
technique ShimmerMap {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    CullMode = None;
    fragment {
      void main() { fragColor = vec4(Slopes(vs_tex0.xy) * 0.25 + 0.5, 0.0, 1.0); }
    }
  }
}

// The same over a slide that is only its picture and the fire over it, read
// from the two without composing them first: SceneTex is the picture.
technique BumpmapDistortFire {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    CullMode = None;
    fragment {
      void main() {
        vec2 at = Shimmered(vs_tex0.xy);
        vec3 scene = texture(SceneTex, at).rgb;
#ifndef GFX_UNSET_Fire
        vec4 fire = texture(Fire, at);
        scene = scene * (1.0 - fire.a) + fire.rgb;
#endif
        fragColor = vec4(scene, 1.0);
      }
    }
  }
}
