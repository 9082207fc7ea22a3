// Built-in effect of DS_BendFX (its documents carry their own, compiled for
// Direct3D 9): the area drawn turned about a centre by an angle that grows
// with the distance from it, so the part at the centre stays put and the
// far end swings, like a stem in the wind. Towards the edges of the area the
// bend fades out, so the area blends into the picture around it.
//
//   Background  the picture (or the scene composed so far, with MainFX)
//   Mask        where the picture bends (alpha), may be unset
//   Scale       (aspect / s, 1 / s, s / aspect, s)
//   Center      the fixed point, as a fraction of the picture
//   Angle       bend angle in radians at one picture height from the centre
//   Bend        how much faster than linearly the angle grows with distance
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
  // 1 inside the area, easing to 0 at its edges.
  float EdgeWeight(vec2 place) {
    vec2 edge = min(place, vec2(1.0) - place);
    return smoothstep(0.0, 0.2, edge.x) * smoothstep(0.0, 0.2, edge.y);
  }

  vec4 Bent(vec2 uv, float edge) {
    float aspect = Scale.x / Scale.y;
    vec2 p = (uv - Center) * vec2(aspect, 1.0);
    float r = length(p);
    float weight = MaskAlpha(uv) * edge;
    float angle = -Angle * r * (1.0 + Bend * r) * weight;
    float c = gfx_cos(angle), s = gfx_sin(angle);
    vec2 q = vec2(p.x * c - p.y * s, p.x * s + p.y * c);
    vec2 source = Center + q / vec2(aspect, 1.0);
    return vec4(texture(Background, source).rgb, 1.0);
  }
}

float4 Scale = {1, 1, 1, 1};
float2 Center = {0.5, 0.5};
float Angle = 0;
float Bend = 0;
texture Background { Address = Mirror; Filter = Linear; }
texture Mask { Address = Clamp; Filter = Linear; }

technique Main {
  // The area's grid: the place of each vertex in the area rides along.
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    CullMode = None;
    vertex {
      uniform mat4 u_worldViewProj;
      void main() {
        gl_Position = a_position * u_worldViewProj;
        vs_tex0 = vec4(a_texcoord0.xy, 0.0, 0.0);
        // Where this vertex of the area's 3 x 3 grid lies in the area.
        vs_tex1 = vec4(float(gl_VertexID % 3), float(gl_VertexID / 3), 0.0, 0.0) * 0.5;
      }
    }
    fragment {
      void main() { fragColor = Bent(vs_tex0.xy, EdgeWeight(vs_tex1.xy)); }
    }
  }
}

technique MainFX {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    CullMode = None;
    fragment {
      void main() { fragColor = Bent(vs_tex0.xy, 1.0); }
    }
  }
}
