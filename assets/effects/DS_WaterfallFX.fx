// Built-in effect of DS_WaterfallFX (its documents carry their own, compiled
// for Direct3D 9): falling water over an area. "Noise" ripples the picture
// with a drifting noise texture; "ColorWaves" draws one band per pass: streaks
// of the band colour over the bright parts of the picture, moved along the fall.
// The area is drawn as a 3 x 3 grid; the water fades out towards its sides.
// "Bands" and "Falls" draw the same in two passes for up to 32 bands:
// the layer draws the sum of the bands into a smaller canvas with "Bands",
// then the ripple and the enlarged bands in one pass with "Falls".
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
//   ripple           1: "Falls" draws the ripple, 0: only the bands
//   band_count       the bands of "Bands" and "Falls" (at most 32)
//   band_shifts      each band's shift (x, y)
//   band_transluencies  each band's opacity
//   Bands            the sum of the bands as "Bands" draws it, may be unset
//   area_turned      1 when the area's grid runs its columns down the picture
//                    (as the order of the stored corners decides), 0 when
//                    across: the wide fades stay at the area's left and right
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
  // The mask, eased to 0 at the area's edges so the water blends in.
  float Weight(vec2 uv, vec2 place) {
    vec2 edge = min(place, vec2(1.0) - place);
    return MaskAlpha(uv) * smoothstep(0.0, 0.15, edge.x) * smoothstep(0.0, 0.04, edge.y);
  }
  // Streaks of falling water: the noise stretched along the fall, moved by
  // the band's shift.
  float Streaks(vec2 uv, vec2 bandShift) {
#ifdef GFX_UNSET_NoiseMap
    return 1.0;
#else
    vec2 along = normalize(bandShift + vec2(1e-6));
    vec2 across = vec2(-along.y, along.x);
    vec2 tc = vec2(dot(uv, across) * 6.0, dot(uv, along) * 0.35) - vec2(0.0, length(bandShift));
    return smoothstep(0.35, 0.75, texture(NoiseMap, tc).r);
#endif
  }
  // Texture coordinates folded back into [0, 1] as mirrored addressing folds
  // them: a band's shift reaches far past the picture's edge. "Background" is
  // sampled clamped (a rasteriser reads clamped textures on a faster path),
  // and the ripple's small shift is read clamped at the edges.
  vec2 Mirrored(vec2 uv) { return 1.0 - abs(mod(uv, 2.0) - 1.0); }
  // The picture rippled by the noise.
  vec3 Rippled(vec2 uv) {
    vec2 tc = uv * bump_scale * 2.0 + noise_shift;
    vec2 n = vec2(texture(NoiseMap, tc).r, texture(NoiseMap, tc + vec2(0.43, 0.17)).r) - 0.5;
    return texture(Background, uv + n * noise_amplitude * 8.0).rgb;
  }
  // The strength of one band's colour at uv, before the area's weight.
  float Band(vec2 uv, vec2 bandShift, float opacity) {
    vec3 seen = texture(Background, Mirrored(uv + bandShift)).rgb;
    float brightness = dot(seen, vec3(0.3, 0.55, 0.15));
    return smoothstep(treshold - 0.5, treshold, brightness) * Streaks(uv, bandShift) * opacity * 0.3;
  }
  float SumOfBands(vec2 uv) {
    float sum = 0.0;
    int count = int(band_count);
    for (int i = 0; i < count; ++i)
      sum += Band(uv, vec2(band_shifts[2 * i], band_shifts[2 * i + 1]), band_transluencies[i]);
    return sum;
  }
  // The sum is kept in two channels so that 8 bits each hold it finely up to
  // 8: r the coarse part, g what remains. Filtering both alike filters the
  // sum, as the sum is linear in them.
  vec4 EncodedSum(float sum) {
    float v = clamp(sum / 8.0, 0.0, 1.0) * 255.0;
    return vec4(floor(v) / 255.0, fract(v), 0.0, 1.0);
  }
  float BandsAt(vec2 uv) {
#ifdef GFX_UNSET_Bands
    return SumOfBands(uv);
#else
    vec2 encoded = texture(Bands, uv).rg;
    return 8.0 * (encoded.r + encoded.g / 255.0);
#endif
  }
}

float2 Scale = {1, 1};
float2 noise_shift = {0, 0};
float2 bump_scale = {1, 1};
float noise_amplitude = 0;
float3 base_color = {1, 1, 1};
float treshold = 1;
float2 shift = {0, 0};
float transluency = 0;
float ripple = 0;
float band_count = 0;
float band_shifts[64];
float band_transluencies[32];
float area_turned = 0;
texture Background { Address = Clamp; Filter = Linear; }
texture Mask { Address = Clamp; Filter = Linear; }
texture NoiseMap { Address = Wrap; Filter = Linear; }
texture Bands { Address = Clamp; Filter = Linear; }

technique Noise {
  pass {
    AlphaBlendEnable = true;
    SrcBlend = SrcAlpha;
    DestBlend = InvSrcAlpha;
    ZEnable = false;
    CullMode = None;
    vertex {
      uniform mat4 u_worldViewProj;
      void main() {
        gl_Position = a_position * u_worldViewProj;
        vs_tex0 = vec4(a_texcoord0.xy, 0.0, 0.0);
        // Where this vertex of the area's 3 x 3 grid lies in the area, across
        // the picture first.
        vec2 place = vec2(float(gl_VertexID % 3), float(gl_VertexID / 3)) * 0.5;
        vs_tex1 = vec4(area_turned != 0.0 ? place.yx : place, 0.0, 0.0);
      }
    }
    fragment {
      void main() {
        vec2 uv = vs_tex0.xy;
        fragColor = vec4(Rippled(uv), Weight(uv, vs_tex1.xy));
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
    CullMode = None;
    vertex {
      uniform mat4 u_worldViewProj;
      void main() {
        gl_Position = a_position * u_worldViewProj;
        vs_tex0 = vec4(a_texcoord0.xy, 0.0, 0.0);
        // Where this vertex of the area's 3 x 3 grid lies in the area, across
        // the picture first.
        vec2 place = vec2(float(gl_VertexID % 3), float(gl_VertexID / 3)) * 0.5;
        vs_tex1 = vec4(area_turned != 0.0 ? place.yx : place, 0.0, 0.0);
      }
    }
    fragment {
      void main() {
        vec2 uv = vs_tex0.xy;
        fragColor = vec4(base_color, Band(uv, shift, transluency) * Weight(uv, vs_tex1.xy));
      }
    }
  }
}

// The sum of the bands over the area, encoded (see EncodedSum).
technique Bands {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    CullMode = None;
    vertex {
      uniform mat4 u_worldViewProj;
      void main() {
        gl_Position = a_position * u_worldViewProj;
        vs_tex0 = vec4(a_texcoord0.xy, 0.0, 0.0);
        // Where this vertex of the area's 3 x 3 grid lies in the area, across
        // the picture first.
        vec2 place = vec2(float(gl_VertexID % 3), float(gl_VertexID / 3)) * 0.5;
        vs_tex1 = vec4(area_turned != 0.0 ? place.yx : place, 0.0, 0.0);
      }
    }
    fragment {
      void main() { fragColor = EncodedSum(SumOfBands(vs_tex0.xy)); }
    }
  }
}

// "Noise" and every band of "ColorWaves" in one pass: the rippled picture
// laid over by the area's weight, the bands' colour added.
technique Falls {
  pass {
    AlphaBlendEnable = true;
    SrcBlend = One;
    DestBlend = InvSrcAlpha;
    ZEnable = false;
    CullMode = None;
    vertex {
      uniform mat4 u_worldViewProj;
      void main() {
        gl_Position = a_position * u_worldViewProj;
        vs_tex0 = vec4(a_texcoord0.xy, 0.0, 0.0);
        // Where this vertex of the area's 3 x 3 grid lies in the area, across
        // the picture first.
        vec2 place = vec2(float(gl_VertexID % 3), float(gl_VertexID / 3)) * 0.5;
        vs_tex1 = vec4(area_turned != 0.0 ? place.yx : place, 0.0, 0.0);
      }
    }
    fragment {
      void main() {
        vec2 uv = vs_tex0.xy;
        float weight = Weight(uv, vs_tex1.xy);
        vec3 rippled = ripple != 0.0 ? Rippled(uv) : vec3(0.0);
        fragColor = vec4((rippled * ripple + base_color * BandsAt(uv)) * weight, ripple * weight);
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
    CullMode = None;
    fragment {
      void main() { fragColor = vec4(texture(Background, vs_tex0.xy).rgb, 0.0); }
    }
  }
}
