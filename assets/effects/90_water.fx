// Water (library effect 90): a lit, bump-mapped water surface over the
// picture. The surface lies in perspective (its ripples shrink towards the
// top of the picture), two layers of the bump map drift with the flow and
// turn slowly; the picture is seen refracted through the surface, tinted by
// the water colour, with shadows in the troughs and a highlight where the
// surface faces the light.
//
//   Background  the picture (or the scene composed so far, with MainFX)
//   Mask        where the water is (alpha), may be unset
//   Scale       (aspect / s, 1 / s): the ripples are zoomed by s
//   BumpMap     normal map: rgb = 0.5 + 0.5 n, a = height
//   BampTrans   2 x 2 turn of the bump map (row-major), its length the bump strength
//   P1, P2      perspective of the surface: P1.x = horizon - 1, P2.y its bend
//   Time        surface time
//   Direction1  flow direction over the ripple scale (ripples per unit)
//   Direction2  flow per unit of time
//   Shadows     darkening of the troughs
//   Vhalf       half vector of the light
//   Color       water colour (rgb)
//   Surface     the surface as the Surface technique draws it, may be unset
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
  vec3 Normal(vec2 q) {
    float strength = length(BampTrans.xy);
    mat2 turn = mat2(BampTrans.x, BampTrans.z, BampTrans.y, BampTrans.w) / max(strength, 1e-6);
    float ripples = clamp(length(Direction1) * 0.02, 0.25, 4.0);
    vec2 drift = Direction2 * Time * 40.0;
    vec3 a = texture(BumpMap, turn * q * ripples + drift).rgb;
    vec3 b = texture(BumpMap, q * ripples * 0.61 - drift * 0.7 + vec2(0.37, 0.11)).rgb;
    vec3 n = (a + b) - 1.0;
    n.xy *= clamp(strength * 40.0, 0.0, 4.0);
    return normalize(vec3(n.xy, max(n.z, 0.2)));
  }

  // What the surface does to the picture at uv, as the Surface technique
  // stores it: rg = the refraction offset over 0.012 (0.5 + 0.5 x), b = the
  // trough's depth, a = the fourth root of the highlight (raised to the sixth
  // power after filtering, its peaks stay as sharp as worked out per pixel).
  vec4 SurfaceAt(vec2 uv) {
    float aspect = Scale.x / Scale.y;
    // Depth grows towards the top: 1 at the bottom edge, about 1 / (1 + P1.x)
    // scaled down near the top.
    float horizon = clamp(P1.x + 1.0, 0.0005, 0.9);
    float depth = 1.0 / mix(horizon + 0.4, 1.0, uv.y);
    vec2 q = vec2((uv.x - 0.5) * aspect * depth, depth * P2.y) * Scale.y;
    vec3 n = Normal(q);
    float trough = clamp(1.0 - n.z, 0.0, 1.0);
    float h = max(dot(n, normalize(Vhalf + vec3(0.0, 0.0, 1.0))), 0.0);
    float h2 = h * h;
    return vec4(n.xy / depth * 0.5 + 0.5, trough, h2 * h2);
  }

  vec4 Water(vec2 uv) {
    // The surface comes from the Surface technique's target when the layer
    // drew one (smooth ripples lose nothing at a quarter of the size), and is
    // worked out here otherwise.
#ifdef GFX_UNSET_Surface
    vec4 surface = SurfaceAt(uv);
#else
    vec4 surface = texture(Surface, uv);
#endif
    vec2 refracted = uv + (surface.xy * 2.0 - 1.0) * 0.012;
    vec3 seen = texture(Background, refracted).rgb * Color;
    seen *= 1.0 - Shadows * surface.z * 2.0;
    // pow(h, 24) by squaring: the same highlight for a fraction of the cost.
    float h8 = surface.w * surface.w;
    seen += vec3(h8 * h8 * h8) * 0.35;
    vec3 original = texture(Background, uv).rgb;
    return vec4(mix(original, seen, MaskAlpha(uv)), 1.0);
  }
}

float2 Scale = {1, 1};
float4 BampTrans = {0.02, 0, 0, 0.02};
float3 P1 = {-0.998, -1, -0.998};
float3 P2 = {1, 1.0327, 1};
float Time = 0;
float2 Direction1 = {-35, -29};
float2 Direction2 = {-0.002, -0.0016};
float Shadows = 0;
float3 Vhalf = {0.4472, 0.8944, 0};
float3 Color = {1, 1, 1};
texture Background { Address = Clamp; Filter = Linear; }
texture Mask { Address = Clamp; Filter = Linear; }
texture BumpMap { Address = Wrap; Filter = Linear; }
texture Surface { Address = Clamp; Filter = Linear; }

technique Main {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    fragment {
      void main() { fragColor = Water(vs_tex0.xy); }
    }
  }
}

// The surface alone, drawn by the layer into a small target over the
// picture's texture coordinates; Main and MainFX then read it as "Surface".
technique Surface {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    fragment {
      void main() { fragColor = SurfaceAt(vs_tex0.xy); }
    }
  }
}

technique MainFX {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    fragment {
      void main() { fragColor = Water(vs_tex0.xy); }
    }
  }
}
