// Fire (library effect 92): flames rising from the bottom of an area. A flame
// pattern (tongues standing on the bottom edge, black above) is sampled at
// coordinates shaken by three layers of noise that scroll upwards at
// different speeds, so the tongues lick and flicker without ever repeating
// quickly. The heat picked up selects the colour between ColorK1 (cool) and
// ColorK1 + ColorK2 (hot) and gives the alpha; the hottest parts turn white.
//
//   WorldViewProj   the area's vertices to clip space
//   Pattern, Noise  the flame pattern and a tileable noise
//   c11, c12, c13   (0, speed x phase) scroll of the three noise layers
//   ColorK1/2       colour at no heat, and its change up to full heat
//   Brightness      extra glow (0 to about 2)
//   Density         added to the heat: 0 normal, -1 nothing left (fades)
//   Mask            where the layer may draw (alpha), may be unset
code {
  // The pattern's heat: its brightness where it is opaque.
  float PatternHeat(vec2 uv) {
    vec4 texel = texture(Pattern, uv);
    return dot(texel.rgb, vec3(0.35, 0.45, 0.2)) * texel.a;
  }

  // Noise of three octaves, each scrolled upwards at its own speed.
  vec2 Turbulence(vec2 uv) {
    float n1 = texture(Noise, uv * vec2(1.0, 0.75) + c11).r;
    float n2 = texture(Noise, uv * vec2(2.0, 1.5) + c12).r;
    float n3 = texture(Noise, uv * vec2(4.0, 3.0) + c13).r;
    return vec2((n1 + 0.5 * n2 + 0.25 * n3) * (1.0 / 1.75), n2);
  }

  // The v at which a tongue standing in cell floor(x) reads the pattern: the
  // tongues are between 0.6 and 1.1 of the band high.
  float Stretch(vec2 uv, float x) {
    float r = fract(sin(floor(x) * 12.9898) * 43758.5453);
    return 1.0 - (1.0 - uv.y) / (0.6 + 0.5 * r);
  }

  // tongues: how many copies of the pattern stand side by side (a second
  // row, shifted by half a tongue and a little shorter, fills the gaps).
  float Heat(vec2 uv, float tongues) {
    vec2 n = Turbulence(uv);
    // The tongues sway sideways and stretch; less near their roots.
    float height = 1.0 - clamp(uv.y, 0.0, 1.0);
    vec2 shake = vec2((n.y - 0.5) * 0.12 / max(tongues, 1.0), (n.x - 0.5) * 0.3) * (0.3 + height);
    float heat;
    if (tongues <= 1.0) {
      heat = PatternHeat(uv + shake);
    } else {
      // Side by side, each tongue gets a height of its own, and a second row
      // between them, shifted by half a tongue, fills the gaps.
      heat = PatternHeat(vec2(uv.x * tongues, Stretch(uv, uv.x * tongues)) + shake);
      float x2 = uv.x * tongues + 0.5;
      heat = max(heat, 0.85 * PatternHeat(vec2(x2, Stretch(uv, x2 + 17.0)) + shake * 1.4));
    }
    return heat * (0.35 + 0.9 * n.x) + Density;
  }

  vec4 Flame(vec2 uv, float tongues) {
    float heat = clamp(Heat(uv, tongues), 0.0, 1.0);
    vec3 colour = ColorK1 + ColorK2 * smoothstep(0.2, 0.95, heat);
    colour += vec3(smoothstep(0.8, 1.0, heat) * 0.5);
    float alpha = clamp(heat * (1.4 + Brightness), 0.0, 1.0);
    return vec4(min(colour * (0.8 + 0.5 * Brightness), vec3(1.0)), alpha);
  }
}

matrix WorldViewProj;
matrix ViewProj;
float2 c11 = {0, 0};
float2 c12 = {0, 0};
float2 c13 = {0, 0};
float3 ColorK1 = {1, 0, 0};
float3 ColorK2 = {0, 1, 0};
float2 bg_scale_factor = {1, 1};
float Brightness = 0.3;
float Density = 0;
texture Noise { Address = Wrap; Filter = Linear; }
texture Pattern { AddressU = Wrap; AddressV = Clamp; Filter = Linear; }
texture Mask { Address = Clamp; Filter = Linear; }
texture Background { Address = Clamp; Filter = Linear; }

// The fire layer: the area's grid, blended over the picture where the mask
// lets it.
technique Main {
  pass {
    AlphaBlendEnable = true;
    SrcBlend = SrcAlpha;
    DestBlend = InvSrcAlpha;
    ZEnable = false;
    CullMode = None;
    vertex {
      void main() {
        gl_Position = a_position * WorldViewProj;
        vs_tex0 = vec4(a_texcoord0.xy, 0.0, 0.0);
      }
    }
    fragment {
      void main() {
        vec4 flame = Flame(vs_tex0.xy, 1.0);
#ifndef GFX_UNSET_Mask
        flame.a *= texture(Mask, vs_tex0.xy).a;
#endif
        fragColor = flame;
      }
    }
  }
}

// The flame light's band along the bottom of the picture.
technique AsEffect {
  pass {
    AlphaBlendEnable = true;
    SrcBlend = SrcAlpha;
    DestBlend = InvSrcAlpha;
    ZEnable = false;
    CullMode = None;
    vertex {
      void main() {
        gl_Position = a_position * WorldViewProj;
        vs_tex0 = vec4(a_texcoord0.xy, 0.0, 0.0);
      }
    }
    fragment {
      // Nine tongues of the pattern across the band.
      void main() { fragColor = Flame(vs_tex0.xy, 9.0); }
    }
  }
}
