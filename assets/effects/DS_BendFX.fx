// Built-in effect of DS_BendFX (its documents carry their own, compiled for
// Direct3D 9): the area drawn turned about a centre by an angle that grows
// with the distance from it, so the part at the centre stays put and the
// far end swings, like a stem in the wind. Towards the edges of the mask the
// bend fades out.
//
//   Background  the picture (or the scene composed so far, with MainFX)
//   Mask        where the picture bends (alpha), may be unset
//   Scale       (aspect / s, 1 / s, s / aspect, s)
//   Center      the fixed point, as a fraction of the picture
//   Angle       bend angle in radians at one picture height from the centre
//   Bend        how much faster than linearly the angle grows with distance
code {
  vec4 Bent(vec2 uv) {
    float aspect = Scale.x / Scale.y;
    vec2 p = (uv - Center) * vec2(aspect, 1.0);
    float r = length(p);
    float weight = texture(Mask, uv).a;
    float angle = -Angle * r * (1.0 + Bend * r) * weight;
    float c = cos(angle), s = sin(angle);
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
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    fragment {
      void main() { fragColor = Bent(vs_tex0.xy); }
    }
  }
}

technique MainFX {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    fragment {
      void main() { fragColor = Bent(vs_tex0.xy); }
    }
  }
}
