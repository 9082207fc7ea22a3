// Built-in effect of DS_CloudFX (its documents carry their own, compiled for
// Direct3D 9): clouds drifting over an area, on a plane seen in perspective.
// The area's own coordinates run from (0, 0) at its first corner to (1, 1):
// u across, v from the far edge (0) to the near edge (1).
//
//   Background      the cloud texture (grey: its red channel is the cover)
//   Mask            where the clouds show (alpha, scene coordinates), may be unset
//   Scale           (aspect / s, 1 / s): cloud size
//   Threshold       sharpness of the cloud edges (1 soft)
//   Density         more cloud cover as it grows
//   ColorK1         colour of the thick parts
//   ColorK2         colour of the thin parts
//   Velocity        drift of the texture
//   mask_tex_shift  area to scene: (width, left, height, top) as fractions
//   PX_Transform    (depth - 1) / depth: how much the far edge narrows
//   PY_TransformH   height / depth + 1
//   PY_TransformZ   height of the cloud plane
//   tex_shift       (1, flip, shift, flipped): vertical flip and shift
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
  vec4 Clouds(vec2 area) {
    // Perspective: the far edge (v = 0) shrinks by 1 - PX_Transform.
    float w = mix(1.0 - PX_Transform, 1.0, area.y);
    float x = (area.x - 0.5) / w;
    float y = (PY_TransformH + PY_TransformZ * 0.05) * (1.0 / w - 1.0) + area.y;
    y = y * tex_shift.y + tex_shift.z + tex_shift.w;
    vec2 tc = vec2(x * Scale.x, y * Scale.y) * 0.5 + Velocity;
    float n = texture(Background, tc).r * 0.65 + texture(Background, tc * 2.3 + 0.31).r * 0.35;
    float cover = clamp((n + Density * 0.5 - 0.45) * 2.5 * Threshold, 0.0, 1.0);
    cover = cover * cover * (3.0 - 2.0 * cover);
    vec3 colour = mix(ColorK2, ColorK1, clamp(n * 1.4 - 0.2, 0.0, 1.0));
    vec2 scene = vec2(area.x * mask_tex_shift.x + mask_tex_shift.y,
                      area.y * mask_tex_shift.z + mask_tex_shift.w);
    // Thin out towards the far edge so the plane meets the horizon softly.
    float distance = smoothstep(0.0, 0.25, area.y);
    return vec4(colour, cover * distance * MaskAlpha(scene));
  }
}

float2 Scale = {1, 1};
float Threshold = 1;
float Density = 0;
float3 ColorK1 = {1, 1, 1};
float3 ColorK2 = {0.6, 0.65, 0.75};
float2 Velocity = {0, 0};
float4 mask_tex_shift = {1, 0, 1, 0};
float PX_Transform = 0;
float PY_TransformH = 1;
float PY_TransformZ = 0;
float4 tex_shift = {1, 1, 0, 0};
texture Background { Address = Wrap; Filter = Linear; }
texture Mask { Address = Clamp; Filter = Linear; }

technique Main {
  pass {
    AlphaBlendEnable = true;
    SrcBlend = SrcAlpha;
    DestBlend = InvSrcAlpha;
    ZEnable = false;
    CullMode = None;
    fragment {
      void main() { fragColor = Clouds(vs_tex0.xy); }
    }
  }
}

technique MainFX {
  pass {
    AlphaBlendEnable = true;
    SrcBlend = SrcAlpha;
    DestBlend = InvSrcAlpha;
    ZEnable = false;
    CullMode = None;
    fragment {
      void main() { fragColor = Clouds(vs_tex0.xy); }
    }
  }
}
