// Waves (library effect 77): straight waves running across the picture. The
// picture is displaced along `direction_n` by a sine of the distance along
// `direction`.
//
//   Background   the picture (or the scene composed so far, with MainFX)
//   Mask         where the waves are (alpha), may be unset
//   Scale        (aspect / s, 1 / s): wave coordinates, zoomed by s
//   direction    direction the waves run (unit vector, picture axes)
//   direction_n  direction of the displacement (unit vector)
//   frequency    radians per picture height along `direction`
//   amplitude    displacement in texture units
//   time         wave phase (radians)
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
  vec4 Waves(vec2 uv) {
    float along = dot(uv * Scale, direction) * frequency;
    vec2 shift = direction_n * (amplitude * gfx_sin(along + time)) * MaskAlpha(uv);
    return vec4(texture(Background, uv + shift).rgb, 1.0);
  }
}

float2 Scale = {1, 1};
float2 direction = {1, 0};
float2 direction_n = {0, 1};
float frequency = 38;
float amplitude = 0.01;
float time = 0;
texture Background { Address = Clamp; Filter = Linear; }
texture Mask { Address = Clamp; Filter = Linear; }

technique Main {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    fragment {
      void main() { fragColor = Waves(vs_tex0.xy); }
    }
  }
}

technique MainFX {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    fragment {
      void main() { fragColor = Waves(vs_tex0.xy); }
    }
  }
}
