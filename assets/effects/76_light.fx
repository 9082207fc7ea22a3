// Light (library effect 76). "Main" / "MainFX" brighten the picture by a
// factor; the four blend techniques lay a colour over the scene through a mask
// the way paint programs blend layers.
//
//   Background  the picture (or the scene composed so far, with MainFX)
//   Mask        where the light falls (alpha), may be unset
//   Scale       (aspect / s, 1 / s); not needed by this effect
//   multiplier  added brightness: the picture times (1 + multiplier); 0 leaves
//               it as it is, so a light that pulses down to 0 never darkens it
//   Texture1    the scene (blend techniques)
//   Texture2    the mask (alpha) of the blend techniques, may be unset
//   BlendColor  colour laid over the scene, its alpha the strength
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
  vec4 Brighten(vec2 uv) {
    vec3 colour = texture(Background, uv).rgb;
    float strength = MaskAlpha(uv);
    vec3 lit = colour * (1.0 + multiplier) + vec3(0.08) * multiplier;
    return vec4(mix(colour, min(lit, vec3(1.0)), strength), 1.0);
  }

  // The scene, the blend colour and how much of it applies here.
  vec3 Scene() { return texture(Texture1, vs_tex0.xy).rgb; }
  float Amount() { return BlendColor.a * texture(Texture2, vs_tex0.xy).a; }
}

float2 Scale = {1, 1};
float multiplier = 0;
float4 BlendColor = {1, 1, 1, 0};
texture Background { Address = Clamp; Filter = Linear; }
texture Mask { Address = Clamp; Filter = Linear; }
texture Texture1 { Address = Clamp; Filter = Linear; }
texture Texture2 { Address = Clamp; Filter = Linear; }

technique Main {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    fragment {
      void main() { fragColor = Brighten(vs_tex0.xy); }
    }
  }
}

technique MainFX {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    fragment {
      void main() { fragColor = Brighten(vs_tex0.xy); }
    }
  }
}

technique Blend_Normal {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    fragment {
      void main() { fragColor = vec4(mix(Scene(), BlendColor.rgb, Amount()), 1.0); }
    }
  }
}

technique Blend_Screen {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    fragment {
      void main() {
        vec3 screened = vec3(1.0) - (vec3(1.0) - Scene()) * (vec3(1.0) - BlendColor.rgb);
        fragColor = vec4(mix(Scene(), screened, Amount()), 1.0);
      }
    }
  }
}

technique PS_ColorDodge {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    fragment {
      void main() {
        vec3 dodged = min(Scene() / max(vec3(1.0) - BlendColor.rgb, vec3(1.0 / 255.0)), vec3(1.0));
        fragColor = vec4(mix(Scene(), dodged, Amount()), 1.0);
      }
    }
  }
}

technique Blend_Sum {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    fragment {
      void main() { fragColor = vec4(min(Scene() + BlendColor.rgb * Amount(), vec3(1.0)), 1.0); }
    }
  }
}
