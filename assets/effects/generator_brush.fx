// Built-in effect of the brushes (custom air brush, twinkling stars, bling)
// and of the radial rays: the quads are drawn into an off-screen canvas
// (BlendMask, or JoinMask for the two sparkle batches of the bling), which a
// composite technique then combines with the scene over the picture quad.
//
//   Texture1  the quads' picture (mask passes); the canvas, or the scene for
//             the screen and colour-dodge composites
//   Texture2  the canvas (screen and colour-dodge composites)
//
// The canvas holds straight (not premultiplied) colour and its coverage in
// alpha.
code {
  vec4 Dab() { return texture(Texture1, vs_tex0.xy) * vs_diffuse; }
  vec3 Covered(vec4 canvas) { return canvas.rgb * canvas.a; }
}

texture Texture1 { Address = Clamp; Filter = Linear; }
texture Texture2 { Address = Clamp; Filter = Linear; }

technique BlendMask {
  pass {
    AlphaBlendEnable = true;
    SrcBlend = SrcAlpha;
    DestBlend = InvSrcAlpha;
    ZEnable = false;
    CullMode = None;
    fragment {
      void main() { fragColor = Dab(); }
    }
  }
}

technique JoinMask {
  // Sparkles over sparkles: the later batch over the earlier one.
  pass {
    AlphaBlendEnable = true;
    SrcBlend = SrcAlpha;
    DestBlend = InvSrcAlpha;
    ZEnable = false;
    CullMode = None;
    fragment {
      void main() { fragColor = Dab(); }
    }
  }
}

technique CommonTex {
  pass {
    AlphaBlendEnable = true;
    SrcBlend = SrcAlpha;
    DestBlend = InvSrcAlpha;
    ZEnable = false;
    fragment {
      void main() { fragColor = texture(Texture1, vs_tex0.xy); }
    }
  }
}

technique Blend_SumTex {
  pass {
    AlphaBlendEnable = true;
    SrcBlend = One;
    DestBlend = One;
    ZEnable = false;
    fragment {
      void main() { fragColor = vec4(Covered(texture(Texture1, vs_tex0.xy)), 1.0); }
    }
  }
}

technique Blend_ScreenTex {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    fragment {
      void main() {
        vec3 scene = texture(Texture1, vs_tex0.xy).rgb;
        vec3 c = Covered(texture(Texture2, vs_tex0.xy));
        fragColor = vec4(vec3(1.0) - (vec3(1.0) - scene) * (vec3(1.0) - c), 1.0);
      }
    }
  }
}

technique Blend_ColorDodgeTex {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    fragment {
      void main() {
        vec3 scene = texture(Texture1, vs_tex0.xy).rgb;
        vec3 c = Covered(texture(Texture2, vs_tex0.xy));
        fragColor = vec4(min(scene / max(vec3(1.0) - c, vec3(1.0 / 255.0)), vec3(1.0)), 1.0);
      }
    }
  }
}
