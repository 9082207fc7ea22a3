// Glow (library effect 97) of the discharge layers, in three steps:
// "Blend_Max" draws the particles' glow shapes into a canvas, keeping the
// brightest; "Blend_Screen" / "Blend_Normal" lay the canvas over the scene
// in the glow colour; "Common" draws the particles' pictures on top.
//
//   Texture1    the glow shape (Blend_Max; unset: a soft band along the
//               particle's half of the picture), the scene (composite),
//               the sprite picture (Common)
//   Texture2    the glow canvas (composite)
//   BlendColor  glow colour, its alpha the strength
code {
  // The particles' pictures hold two bolts, one in each half (the particle
  // takes one half, either way up): the band lies across the half it shows.
  float Band(vec2 uv) {
    float across = (fract(uv.y * 2.0) - 0.5) * 2.0;
    float along = min(uv.x, 1.0 - uv.x);
    // Inner segments show u in [0.195, 0.805] and run at full strength to
    // their ends; only the bolt's two ends fade out.
    return exp(-across * across * 4.0) * smoothstep(0.0, 0.15, along);
  }
}

float4 BlendColor = {1, 0.6, 0, 1};
texture Texture1 { Address = Clamp; Filter = Linear; }
texture Texture2 { Address = Clamp; Filter = Linear; }

technique Blend_Max {
  pass {
    AlphaBlendEnable = true;
    SrcBlend = One;
    DestBlend = One;
    BlendOp = Max;
    ZEnable = false;
    CullMode = None;
    fragment {
      void main() {
#ifdef GFX_UNSET_Texture1
        float glow = Band(vs_tex0.xy);
#else
        float glow = texture(Texture1, vs_tex0.xy).a;
#endif
        fragColor = vec4(vec3(glow * vs_diffuse.a), glow * vs_diffuse.a);
      }
    }
  }
}

technique Blend_Screen {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    fragment {
      void main() {
        vec3 scene = texture(Texture1, vs_tex0.xy).rgb;
        float glow = texture(Texture2, vs_tex0.xy).r * BlendColor.a;
        vec3 light = BlendColor.rgb * clamp(glow, 0.0, 1.0);
        fragColor = vec4(vec3(1.0) - (vec3(1.0) - scene) * (vec3(1.0) - light), 1.0);
      }
    }
  }
}

technique Blend_Normal {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    fragment {
      void main() {
        vec3 scene = texture(Texture1, vs_tex0.xy).rgb;
        float glow = clamp(texture(Texture2, vs_tex0.xy).r * BlendColor.a, 0.0, 1.0);
        fragColor = vec4(mix(scene, BlendColor.rgb, glow), 1.0);
      }
    }
  }
}

technique Common {
  pass {
    AlphaBlendEnable = true;
    SrcBlend = SrcAlpha;
    DestBlend = One;
    ZEnable = false;
    CullMode = None;
    fragment {
      void main() {
        vec3 bolt = texture(Texture1, vs_tex0.xy).rgb;
        // The picture's faint surround would show each segment's box where
        // segments overlap at an angle: only its bright strokes are added.
        bolt *= smoothstep(0.12, 0.5, max(bolt.r, max(bolt.g, bolt.b)));
        fragColor = vec4(bolt * vs_diffuse.rgb, vs_diffuse.a);
      }
    }
  }
}
