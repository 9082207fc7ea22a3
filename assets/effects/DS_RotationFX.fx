// Built-in effect of DS_RotationFX (its documents carry their own, compiled
// for Direct3D 9): the picture turned about a centre, optionally stretched
// along a tilted axis, laid over the picture.
//
//   Background    the picture (or the scene composed so far, with MainFX)
//   Mask          where the turned picture shows (alpha), may be unset
//   Scale         (aspect / s, 1 / s): the turned picture is magnified s times
//   coord_transf  2 x 2 transform (row vectors: R11, R12, R21, R22)
//   offset        minus the centre, as a fraction of the picture
//   mix_color     colour and opacity of the turned picture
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
  vec4 Turned(vec2 uv) {
    vec2 units = vec2(Scale.x, Scale.y);
    vec2 p = (uv + offset) * units;
    vec2 q = vec2(p.x * coord_transf.x + p.y * coord_transf.z,
                  p.x * coord_transf.y + p.y * coord_transf.w);
    vec2 source = q / units * Scale.y - offset;
    vec4 texel = texture(Background, source) * mix_color;
    return vec4(texel.rgb, mix_color.a * MaskAlpha(uv));
  }
}

float2 Scale = {1, 1};
float4 coord_transf = {1, 0, 0, 1};
float2 offset = {-0.5, -0.5};
float4 mix_color = {1, 1, 1, 1};
texture Background { Address = Mirror; Filter = Linear; }
texture Mask { Address = Clamp; Filter = Linear; }

technique Main {
  pass {
    AlphaBlendEnable = true;
    SrcBlend = SrcAlpha;
    DestBlend = InvSrcAlpha;
    ZEnable = false;
    fragment {
      void main() { fragColor = Turned(vs_tex0.xy); }
    }
  }
}

// "Main" where the turned picture's alpha is 1 everywhere (no mask, no
// fade): the same pixels, written without blending.
technique MainOpaque {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    fragment {
      void main() { fragColor = vec4(Turned(vs_tex0.xy).rgb, 1.0); }
    }
  }
}

technique MainFX {
  // The scene itself is the source: reproduce it under the turned copy.
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    fragment {
      void main() {
        vec4 turned = Turned(vs_tex0.xy);
        vec3 scene = texture(Background, vs_tex0.xy).rgb;
        fragColor = vec4(mix(scene, turned.rgb, turned.a), 1.0);
      }
    }
  }
}
