// Static animation (library effect 116): the current frame of an animated
// picture in its rectangle, tinted and faded by Color.
//
//   Texture  the current frame
//   Color    RGB tint and opacity (the layer's colour, fade x opacity)
float4 Color = {1, 1, 1, 1};
texture Texture { Address = Clamp; Filter = Linear; }

technique Blend_Normal {
  pass {
    AlphaBlendEnable = true;
    SrcBlend = SrcAlpha;
    DestBlend = InvSrcAlpha;
    ZEnable = false;
    CullMode = None;
    fragment {
      void main() { fragColor = texture(Texture, vs_tex0.xy) * Color; }
    }
  }
}
