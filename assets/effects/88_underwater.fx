// Underwater distortion (library effect 88): the picture wobbles as if seen
// through moving water. Two crossing sets of sine waves displace the texture
// coordinates; the mask's alpha scales the displacement (an unset mask samples
// alpha 1: the whole picture moves).
//
//   Background  the picture (or the scene composed so far, with MainFX)
//   Mask        where the water is (alpha), may be unset
//   Scale       (aspect / s, 1 / s): zoom of the wave pattern
//   frequency   (aspect / f, 1 / f): waves per picture width and height
//   amplitude   displacement in texture units
//   time        wave phase
code {
  const float TWO_PI = 6.2831853;

  vec2 Ripple(vec2 uv) {
    vec2 p = uv * Scale * frequency * TWO_PI;
    float t = time * TWO_PI;
    vec2 d;
    d.x = sin(p.y + t) + 0.5 * sin(1.7 * p.y - 0.6 * p.x + 1.3 * t);
    d.y = cos(p.x + 0.8 * t) + 0.5 * cos(1.3 * p.x + 0.7 * p.y - 1.1 * t);
    return d * (amplitude / 1.5);
  }

  vec4 Underwater(vec2 uv) {
    float strength = texture(Mask, uv).a;
    vec2 shifted = uv + Ripple(uv) * strength;
    return vec4(texture(Background, shifted).rgb, 1.0);
  }
}

float2 Scale = {1, 1};
float2 frequency = {10, 10};
float amplitude = 0.00625;
float time = 0;
texture Background { Address = Clamp; Filter = Linear; }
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
