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

  vec4 Water(vec2 uv) {
    float aspect = Scale.x / Scale.y;
    // Depth grows towards the top: 1 at the bottom edge, about 1 / (1 + P1.x)
    // scaled down near the top.
    float horizon = clamp(P1.x + 1.0, 0.0005, 0.9);
    float depth = 1.0 / mix(horizon + 0.4, 1.0, uv.y);
    vec2 q = vec2((uv.x - 0.5) * aspect * depth, depth * P2.y) * Scale.y;
    vec3 n = Normal(q);
    vec2 refracted = uv + n.xy * 0.012 / depth;
    vec3 seen = texture(Background, refracted).rgb * Color;
    float trough = clamp(1.0 - n.z, 0.0, 1.0);
    seen *= 1.0 - Shadows * trough * 2.0;
    float highlight = pow(max(dot(n, normalize(Vhalf + vec3(0.0, 0.0, 1.0))), 0.0), 24.0);
    seen += vec3(highlight) * 0.35;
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
texture Background { Address = Mirror; Filter = Linear; }
texture Mask { Address = Clamp; Filter = Linear; }
texture BumpMap { Address = Wrap; Filter = Linear; }

technique Main {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    fragment {
      void main() { fragColor = Water(vs_tex0.xy); }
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
