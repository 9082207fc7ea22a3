// Expand (library effect 102): the picture zoomed in or out about a centre.
// The zoom is strongest at the centre and eases off towards the edges, so
// the picture breathes without its border moving much.
//
//   Background  the picture (or the scene composed so far, with MainFX)
//   Mask        where the picture breathes (alpha), may be unset
//   Scale       (aspect / s, 1 / s); aspect = Scale.x / Scale.y
//   amplitude   (expansion, contraction): one of them is 0
//   center      centre of the zoom, as a fraction of the picture
code {
  // The mask's alpha; an unset mask reads alpha 1 everywhere, so it is not
  // sampled at all then.
  float MaskAlpha(vec2 uv) {
#ifdef GFX_UNSET_Mask
    return 1.0;
#else
    return texture(Mask, uv).a;
#endif
  }
  vec4 Expanded(vec2 uv) {
    float aspect = Scale.x / Scale.y;
    vec2 p = (uv - center) * vec2(aspect, 1.0);
    // 1 at the centre, easing to 0.35 a picture height away and beyond.
    float reach = mix(0.35, 1.0, exp(-2.5 * dot(p, p)));
    float zoom = (1.0 + amplitude.y * reach) / (1.0 + amplitude.x * reach);
    vec2 source = center + (uv - center) * mix(1.0, zoom, MaskAlpha(uv));
    return vec4(texture(Background, source).rgb, 1.0);
  }
}

float2 Scale = {1, 1};
float2 amplitude = {0, 0};
float2 center = {0.5, 0.5};
texture Background { Address = Mirror; Filter = Linear; }
texture Mask { Address = Clamp; Filter = Linear; }

technique Main {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    fragment {
      void main() { fragColor = Expanded(vs_tex0.xy); }
    }
  }
}

technique MainFX {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    fragment {
      void main() { fragColor = Expanded(vs_tex0.xy); }
    }
  }
}
