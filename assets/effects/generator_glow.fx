// Built-in effect of the glowing generators (falling stars, fireworks,
// lightning). BlendMask_Max draws quads into a canvas cleared to 0, keeping
// the brightest of overlapping quads (premultiplied colour); Main redraws the
// picture from the scene copy with the glows added as light and the cores
// laid over them.
//
//   Texture1  the quads' picture (BlendMask_Max); the scene copy (Main)
//   Texture2  the glow canvas (Main)
//   Texture3  the core canvas (Main)
texture Texture1 { Address = Clamp; Filter = Linear; }
texture Texture2 { Address = Clamp; Filter = Linear; }
texture Texture3 { Address = Clamp; Filter = Linear; }

technique BlendMask_Max {
  pass {
    AlphaBlendEnable = true;
    SrcBlend = One;
    DestBlend = One;
    BlendOp = Max;
    ZEnable = false;
    CullMode = None;
    fragment {
      void main() {
        vec4 c = texture(Texture1, vs_tex0.xy) * vs_diffuse;
        fragColor = vec4(c.rgb * c.a, c.a);
      }
    }
  }
}

technique Main {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    fragment {
      void main() {
        vec3 scene = texture(Texture1, vs_tex0.xy).rgb;
        vec4 glow = texture(Texture2, vs_tex0.xy);
        vec4 cores = texture(Texture3, vs_tex0.xy);
        vec3 lit = min(scene + glow.rgb, vec3(1.0));
        fragColor = vec4(lit * (1.0 - cores.a) + cores.rgb, 1.0);
      }
    }
  }
}
