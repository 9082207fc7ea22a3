// Built-in effect of DS_ExplosionConstructor (its documents carry their own,
// compiled for Direct3D 9): a fireball on the layer's sprite. Two noise
// lookups at the current and the next offsets cross-fade over each second;
// the heat falls off from the centre, the noise frays its edge, and the
// colour runs from color2 (cool) to color1 (hot), or along GradientTex.
//
//   GradientTex   colour by heat along its width (may be unset)
//   NoiseTex      grey noise, tileable (may be unset: a smooth ball)
//   color1        hot colour;  color2  cool colour
//   noise_params  (size of the ball, strength of the noise, softness of the edge)
//   noise_shift   (current offset, next offset), with the drift
//   time          (f, 1 - f): f the fraction of the current second
//   phase_3rd     (q, 1 - q): q grows from 0 to 1 while the explosion fades out
//   phase_1st     2 x (1 - fade) while it fades in, else 0
code {
  float Noise(vec2 tc) {
#ifdef GFX_UNSET_NoiseTex
    return 0.5;
#else
    return texture(NoiseTex, tc).r * 0.6 + texture(NoiseTex, tc * 2.1 + 0.37).r * 0.4;
#endif
  }

  vec3 HeatColour(float heat) {
#ifdef GFX_UNSET_GradientTex
    vec3 cool = mix(color2, color1, clamp(heat * 1.6, 0.0, 1.0));
    return mix(cool, vec3(1.0, 0.97, 0.85), clamp(heat * 2.0 - 1.2, 0.0, 1.0));
#else
    return texture(GradientTex, vec2(clamp(heat, 0.02, 0.98), 0.5)).rgb;
#endif
  }
}

float3 color1 = {1, 0.8, 0.3};
float3 color2 = {0.6, 0.1, 0};
float3 noise_params = {0.79, 0.15, 0.42};
float4 noise_shift = {0, 0, 0, 0};
float2 time = {0, 1};
float2 phase_3rd = {0, 1};
float phase_1st = 0;
texture GradientTex { Address = Clamp; Filter = Linear; }
texture NoiseTex { Address = Wrap; Filter = Linear; }

technique Main {
  pass {
    AlphaBlendEnable = true;
    SrcBlend = SrcAlpha;
    DestBlend = One;
    ZEnable = false;
    fragment {
      void main() {
        vec2 p = vs_tex0.xy * 2.0 - 1.0;
        float r = length(p);
        vec2 tc = p * 0.35;
        float n = Noise(tc + noise_shift.xy) * time.y + Noise(tc + noise_shift.zw) * time.x;
        float size = noise_params.x * (1.0 - 0.25 * phase_1st);
        float heat = (size - r) / max(size, 0.05) + (n - 0.5) * noise_params.y * 4.0;
        heat -= phase_3rd.x * (0.6 + n * 0.8);
        float alpha = smoothstep(0.0, max(noise_params.z, 0.02), heat) * (1.0 - smoothstep(0.9, 1.0, r));
        fragColor = vec4(HeatColour(heat), alpha * vs_diffuse.a);
      }
    }
  }
}
