// Built-in effect of DS_WaterfallFX (its documents carry their own, compiled
// for Direct3D 9): falling water over an area. "Noise" ripples the picture
// with a drifting noise texture; "ColorWaves" draws one band per pass: the
// bright parts of the picture, shifted along the fall, in the band colour.
//
//   Background       the picture (or the scene composed so far)
//   Mask             where the water is (alpha), may be unset
//   NoiseMap         grey noise, tileable
//   noise_shift      drift of the noise
//   bump_scale       (aspect / s, 1 / s): noise size
//   noise_amplitude  ripple strength
//   base_color       band colour
//   treshold         brightness from which the picture shows in a band
//   shift            the band's shift in texture units
//   transluency      the band's opacity
code {
  float Weight(vec2 uv) { return texture(Mask, uv).a; }
}

float2 Scale = {1, 1};
float2 noise_shift = {0, 0};
float2 bump_scale = {1, 1};
float noise_amplitude = 0;
float3 base_color = {1, 1, 1};
float treshold = 1;
float2 shift = {0, 0};
float transluency = 0;
texture Background { Address = Mirror; Filter = Linear; }
texture Mask { Address = Clamp; Filter = Linear; }
texture NoiseMap { Address = Wrap; Filter = Linear; }

technique Noise {
  pass {
    AlphaBlendEnable = true;
    SrcBlend = SrcAlpha;
    DestBlend = InvSrcAlpha;
    ZEnable = false;
    fragment {
      void main() {
        vec2 uv = vs_tex0.xy;
        vec2 tc = uv * bump_scale * 2.0 + noise_shift;
        vec2 n = vec2(texture(NoiseMap, tc).r, texture(NoiseMap, tc + vec2(0.43, 0.17)).r) - 0.5;
        vec3 seen = texture(Background, uv + n * noise_amplitude * 8.0).rgb;
        fragColor = vec4(seen, Weight(uv));
      }
    }
  }
}

technique ColorWaves {
  pass {
    AlphaBlendEnable = true;
    SrcBlend = SrcAlpha;
    DestBlend = One;
    ZEnable = false;
    fragment {
      void main() {
        vec2 uv = vs_tex0.xy;
        vec3 seen = texture(Background, uv + shift).rgb;
        float brightness = dot(seen, vec3(0.3, 0.55, 0.15));
        float amount = smoothstep(treshold - 0.5, treshold, brightness);
        fragColor = vec4(base_color * amount, transluency * Weight(uv) * 0.6);
      }
    }
  }
}

technique Main {
  pass {
    AlphaBlendEnable = true;
    SrcBlend = SrcAlpha;
    DestBlend = InvSrcAlpha;
    ZEnable = false;
    fragment {
      void main() { fragColor = vec4(texture(Background, vs_tex0.xy).rgb, 0.0); }
    }
  }
}
