// Built-in effect of the text layers DS_StaticTextConstructor and
// DS_ScrollingTextConstructor (their documents carry their own, compiled for
// Direct3D 9). The text is drawn white on transparent into a canvas, which
// is the texture of the layer's sprite; the sprite's colour tints it and its
// alpha fades it.
//
//   Texture1  the canvas (or, before the text is drawn, the layer's picture)
//   Shift     scrolling offset in canvas units; the canvas wraps round
code {
  vec4 Tinted(vec2 uv) { return texture(Texture1, uv) * vs_diffuse; }
}

float2 Shift = {0, 0};
texture Texture1 { Address = Wrap; Filter = Linear; }

technique Common {
  pass {
    AlphaBlendEnable = true;
    SrcBlend = SrcAlpha;
    DestBlend = InvSrcAlpha;
    ZEnable = false;
    fragment {
      void main() { fragColor = Tinted(vs_tex0.xy); }
    }
  }
}

technique SimpleText {
  pass {
    AlphaBlendEnable = true;
    SrcBlend = SrcAlpha;
    DestBlend = InvSrcAlpha;
    ZEnable = false;
    fragment {
      void main() { fragColor = Tinted(vs_tex0.xy); }
    }
  }
}

technique ScrollText {
  pass {
    AlphaBlendEnable = true;
    SrcBlend = SrcAlpha;
    DestBlend = InvSrcAlpha;
    ZEnable = false;
    fragment {
      void main() { fragColor = Tinted(vs_tex0.xy + Shift); }
    }
  }
}
