// Radial wave (library effect 103): circular ripples from a centre, as on a
// pond. The picture is displaced along the radius by a sine of the distance,
// fading out far from the centre.
//
//   Background       the picture (or the scene composed so far, with MainFX)
//   Mask             where the ripples are (alpha), may be unset
//   Scale            (aspect / s, 1 / s); aspect = Scale.x / Scale.y
//   bg_scale_factor  (1, (75 / wavelength) x height / width): ripples per unit
//   center           centre, as a fraction of the picture
//   frequency        ripple density
//   amplitude        largest displacement in texture units
//   time             wave phase: growing runs the ripples outwards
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
  vec4 Rippled(vec2 uv) {
    float aspect = Scale.x / Scale.y;
    vec2 p = (uv - center) * vec2(aspect, 1.0);
    float r = length(p);
    float arg = r * bg_scale_factor.y * frequency * 0.2 - time * 2.5;
    float fall = 1.0 / (1.0 + 2.0 * r);
    vec2 radial = r > 1e-5 ? p / r : vec2(0.0);
    vec2 shift = radial * (amplitude * gfx_sin(arg) * fall) / vec2(aspect, 1.0);
    return vec4(texture(Background, uv + shift * MaskAlpha(uv)).rgb, 1.0);
  }
}

float2 Scale = {1, 1};
float2 bg_scale_factor = {1, 2.25};
float2 center = {0.5, 0.5};
float frequency = 100;
float amplitude = 0;
float time = 0;
texture Background { Address = Mirror; Filter = Linear; }
texture Mask { Address = Clamp; Filter = Linear; }

technique Main {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    fragment {
      void main() { fragColor = Rippled(vs_tex0.xy); }
    }
  }
}

technique MainFX {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    fragment {
      void main() { fragColor = Rippled(vs_tex0.xy); }
    }
  }
}
