// Underwater distortion (library effect 88): the picture as seen through a
// gently moving water surface. Three slow swells of different
// directions, lengths and speeds make the surface; a ray through it is bent
// in proportion to the surface's slope, so the texture coordinates move by
// the gradient of the swells. Everything is smooth sines: no noise, no
// sharp edges. The mask's alpha scales the displacement (an unset mask
// samples alpha 1: the whole picture moves).
//
//   Background  the picture (or the scene composed so far, with MainFX)
//   Mask        where the water is (alpha), may be unset
//   Scale       (aspect / s, 1 / s): the swells are zoomed by s
//   frequency   (aspect / f, 1 / f): swells per picture width and height
//   amplitude   largest displacement, in texture units
//   time        phase of the swells, radians
code {
  const float TWO_PI = 6.2831853;
  // Unit directions of the three swells.
  const vec2 D1 = vec2(0.94, 0.34);
  const vec2 D2 = vec2(-0.45, 0.89);
  const vec2 D3 = vec2(0.60, -0.80);

  vec2 Ripple(vec2 uv) {
    vec2 p = uv * frequency * Scale.y * TWO_PI;
    float t = time;
    // Each swell: relative wave number k, height h, angular speed w. The
    // displacement is sum(D * k * h * cos(k * dot(p, D) + w * t + phase)).
    vec2 slope = D1 * cos(dot(p, D1) + t)
               + D2 * (0.8 * 0.6) * cos(0.8 * dot(p, D2) - 0.75 * t + 1.7)
               + D3 * (1.3 * 0.35) * cos(1.3 * dot(p, D3) + 1.15 * t + 4.1);
    // The three terms add up to at most 1.935: amplitude is the largest shift.
    return slope * (amplitude / 1.935);
  }

  vec4 Underwater(vec2 uv) {
    float strength = texture(Mask, uv).a;
    vec2 shifted = uv + Ripple(uv) * strength;
    return vec4(texture(Background, shifted).rgb, 1.0);
  }
}

float2 Scale = {1, 1};
float2 frequency = {13.2, 9.9};
float amplitude = 0.00625;
float time = 0;
texture Background { Address = Mirror; Filter = Linear; }
texture Mask { Address = Clamp; Filter = Linear; }

technique Main {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    fragment {
      void main() { fragColor = Underwater(vs_tex0.xy); }
    }
  }
}

technique MainFX {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    fragment {
      void main() { fragColor = Underwater(vs_tex0.xy); }
    }
  }
}
