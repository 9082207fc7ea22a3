// Move (library effect 91): the picture shifted along a direction, the shift
// weighted by the mask, so the masked part sways while the rest stands.
//
//   Background  the picture (or the scene composed so far, with MainFX)
//   Mask        where the picture moves (alpha), may be unset
//   Scale       (aspect / s, 1 / s); not needed by this effect
//   Direction   the current shift in texture units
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
  vec4 Moved(vec2 uv) {
    float weight = MaskAlpha(uv);
    return vec4(texture(Background, uv - Direction * weight).rgb, 1.0);
  }
}

float2 Scale = {1, 1};
float2 Direction = {0, 0};
texture Background { Address = Mirror; Filter = Linear; }
texture Mask { Address = Clamp; Filter = Linear; }

technique Main {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    fragment {
      void main() { fragColor = Moved(vs_tex0.xy); }
    }
  }
}

technique MainFX {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    fragment {
      void main() { fragColor = Moved(vs_tex0.xy); }
    }
  }
}
