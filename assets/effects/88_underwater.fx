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
//   SceneSize   MainAsComposed only: the size in texels of the composition
//               the picture would have been drawn into
//   Picture     MainAsComposed only: the picture itself
code {
  const float TWO_PI = 6.2831853;
  // Unit directions of the three swells.
  const vec2 D1 = vec2(0.94, 0.34);
  const vec2 D2 = vec2(-0.45, 0.89);
  const vec2 D3 = vec2(0.60, -0.80);

  // Each swell: relative wave number k, height h, angular speed w. The
  // displacement is sum(D * k * h * cos(k * dot(p, D) + w * t + phase)).
  // SwellTurns gives the three cosines' arguments at uv, in turns. They are
  // linear in uv, so the vertex stage works them out and the rasterizer
  // interpolates them.
  vec3 SwellTurns(vec2 uv) {
    vec2 p = uv * frequency * Scale.y;
    float t = time * (1.0 / TWO_PI);
    return vec3(dot(p, D1) + t, 0.8 * dot(p, D2) - 0.75 * t + 1.7 / TWO_PI,
                1.3 * dot(p, D3) + 1.15 * t + 4.1 / TWO_PI);
  }

  // cos of angles given in turns, to within 0.001 and at a fraction of the
  // library's cost: one period folded onto a parabola, refined once. The
  // error moves a pixel by less than a thousandth of the amplitude.
  vec3 CosTurns(vec3 turns) {
    turns += 0.25;
    turns -= floor(turns + 0.5);
    vec3 y = 8.0 * turns - 16.0 * turns * abs(turns);
    return y + 0.225 * (y * abs(y) - y);
  }

  vec2 Ripple(vec3 turns) {
    vec3 c = CosTurns(turns);
    vec2 slope = D1 * c.x + D2 * ((0.8 * 0.6) * c.y) + D3 * ((1.3 * 0.35) * c.z);
    // The three terms add up to at most 1.935: amplitude is the largest shift.
    return slope * (amplitude / 1.935);
  }

  vec4 Underwater(vec2 uv, vec3 turns) {
#ifdef GFX_UNSET_Mask
    // An unset mask reads alpha 1 everywhere: no need to sample it.
    vec2 shifted = uv + Ripple(turns);
#else
    float strength = texture(Mask, uv).a;
    vec2 shifted = uv + Ripple(turns) * strength;
#endif
    return vec4(texture(Background, shifted).rgb, 1.0);
  }

  // Texel k of a row of n under mirrored addressing (-1 reads 0, n reads
  // n - 1).
  vec2 MirroredTexel(vec2 k, vec2 n) {
    vec2 m = mod(k, 2.0 * n);
    return mix(m, 2.0 * n - 1.0 - m, step(n, m));
  }

  // Texel (i, j) of the composition, as the picture pass writes it: the
  // picture stretched over the whole target, sampled at the pixel centre
  // (i / w, j / h). (Its rounding to 8 bits is left out: half a level.) The
  // centres lie inside the picture, so Picture, clamped, reads what
  // Background, mirrored, would.
  vec3 ComposedTexel(vec2 k) { return textureLod(Picture, k / SceneSize, 0.0).rgb; }

  // What a linear read of that composition at uv gives, worked out from the
  // picture itself: the four texels around uv, weighted as the sampler
  // weighs them.
  vec3 AsComposed(vec2 uv) {
    vec2 p = uv * SceneSize - 0.5;
    vec2 k = floor(p);
    vec2 f = p - k;
    vec2 k0 = MirroredTexel(k, SceneSize), k1 = MirroredTexel(k + 1.0, SceneSize);
    vec3 top = mix(ComposedTexel(k0), ComposedTexel(vec2(k1.x, k0.y)), f.x);
    vec3 bottom = mix(ComposedTexel(vec2(k0.x, k1.y)), ComposedTexel(k1), f.x);
    return mix(top, bottom, f.y);
  }

  vec4 UnderwaterAsComposed(vec2 uv, vec3 turns) {
#ifdef GFX_UNSET_Mask
    vec2 shifted = uv + Ripple(turns);
#else
    float strength = texture(Mask, uv).a;
    vec2 shifted = uv + Ripple(turns) * strength;
#endif
    return vec4(AsComposed(shifted), 1.0);
  }
}

float2 Scale = {1, 1};
float2 frequency = {13.2, 9.9};
float amplitude = 0.00625;
float time = 0;
float2 SceneSize = {1, 1};
texture Background { Address = Mirror; Filter = Linear; }
texture Mask { Address = Clamp; Filter = Linear; }
texture Picture { Address = Clamp; Filter = Linear; }

technique Main {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    // The picture's quad: positions through the device transforms, the
    // coordinates as they are, and the swells' phases beside them.
    vertex {
      uniform mat4 u_worldViewProj;
      void main() {
        gl_Position = a_position * u_worldViewProj;
        vs_tex0 = vec4(a_texcoord0.xy, 0.0, 0.0);
        vs_tex1 = vec4(SwellTurns(a_texcoord0.xy), 0.0);
      }
    }
    fragment {
      void main() { fragColor = Underwater(vs_tex0.xy, vs_tex1.xyz); }
    }
  }
}

technique MainFX {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    // The picture's quad: positions through the device transforms, the
    // coordinates as they are, and the swells' phases beside them.
    vertex {
      uniform mat4 u_worldViewProj;
      void main() {
        gl_Position = a_position * u_worldViewProj;
        vs_tex0 = vec4(a_texcoord0.xy, 0.0, 0.0);
        vs_tex1 = vec4(SwellTurns(a_texcoord0.xy), 0.0);
      }
    }
    fragment {
      void main() { fragColor = Underwater(vs_tex0.xy, vs_tex1.xyz); }
    }
  }
}

// The picture read as Main would read the composition of it alone: the pass
// that composes it is left out, and the frame is the same.
technique MainAsComposed {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    vertex {
      uniform mat4 u_worldViewProj;
      void main() {
        gl_Position = a_position * u_worldViewProj;
        vs_tex0 = vec4(a_texcoord0.xy, 0.0, 0.0);
        vs_tex1 = vec4(SwellTurns(a_texcoord0.xy), 0.0);
      }
    }
    fragment {
      void main() { fragColor = UnderwaterAsComposed(vs_tex0.xy, vs_tex1.xyz); }
    }
  }
}
