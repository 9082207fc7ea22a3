// Built-in effect of the brushes (custom air brush, twinkling stars, bling)
// and of the radial rays: the quads are drawn into an off-screen canvas
// (BlendMask, or JoinMask for the two sparkle batches of the bling), which a
// composite technique then combines with the scene over the picture quad.
//
//   Texture1     the quads' picture (mask passes); the canvas, or the scene for
//                the screen and colour-dodge composites
//   Texture2     the canvas (screen and colour-dodge composites)
//   CanvasClear  the colour the canvas was cleared to (its alpha is 0)
//
// The canvas keeps premultiplied colour: each quad goes over what is there as
// colour x alpha with one minus its alpha left of the rest, for colour and
// coverage alike, so the canvas holds the quads' colour x coverage laid over
// the clear colour x (1 - coverage), and its coverage in alpha. The composites
// take the clear colour's share out again and lay the rest over the scene
// once, so that a brush drawn through the canvas looks as it does drawn
// straight over the scene.
code {
  vec4 Dab() {
    vec4 c = texture(Texture1, vs_tex0.xy) * vs_diffuse;
    return vec4(c.rgb * c.a, c.a);
  }
  // The quads' colour x coverage (premultiplied) and their coverage.
  vec4 Covered(vec4 canvas) {
    return vec4(max(canvas.rgb - CanvasClear.rgb * (1.0 - canvas.a), vec3(0.0)), canvas.a);
  }
  // The canvas laid over the scene, texel for pixel: pixel centres sit at
  // whole coordinates, so the picture quad's texture coordinates point at the
  // corners of the canvas's texels; half a texel on, the quads come back where
  // they were drawn, not shifted and blurred by half a pixel.
  vec4 CanvasOver(sampler2D canvas) {
    return Covered(texture(canvas, vs_tex0.xy + vec2(0.5) / vec2(textureSize(canvas, 0))));
  }
}

float4 CanvasClear = {0, 0, 0, 0};
texture Texture1 { Address = Clamp; Filter = Linear; }
texture Texture2 { Address = Clamp; Filter = Linear; }

technique BlendMask {
  pass {
    AlphaBlendEnable = true;
    SrcBlend = One;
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
    SrcBlend = One;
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
    SrcBlend = One;
    DestBlend = InvSrcAlpha;
    ZEnable = false;
    fragment {
      void main() { fragColor = CanvasOver(Texture1); }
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
      void main() { fragColor = vec4(CanvasOver(Texture1).rgb, 1.0); }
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
        vec3 c = Covered(texture(Texture2, vs_tex0.xy)).rgb;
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
        vec3 c = Covered(texture(Texture2, vs_tex0.xy)).rgb;
        fragColor = vec4(min(scene / max(vec3(1.0) - c, vec3(1.0 / 255.0)), vec3(1.0)), 1.0);
      }
    }
  }
}
