// Example effect: blends a texture over the scene with a colour, in two
// techniques that share their code. Used by the effect tests and the
// gfx-selftest sheet.
code {
  vec4 Tinted(vec4 texel) { return vec4(texel.rgb * BlendColor.rgb, texel.a * BlendColor.a); }
}

float4 BlendColor = {1, 1, 1, 1};
float amplitude = 0.0;
texture Texture1 { Address = Clamp; Filter = Linear; }

technique Blend_Normal {
  pass {
    AlphaBlendEnable = true;
    SrcBlend = SrcAlpha;
    DestBlend = InvSrcAlpha;
    ZEnable = false;
    fragment {
      void main() { fragColor = Tinted(texture(Texture1, vs_tex0.xy)); }
    }
  }
}

technique Blend_Sum {
  pass {
    AlphaBlendEnable = true;
    SrcBlend = SrcAlpha;
    DestBlend = One;
    ZEnable = false;
    fragment {
      void main() {
        vec2 uv = vs_tex0.xy + vec2(amplitude * sin(vs_tex0.y * 25.0), 0.0);
        fragColor = Tinted(texture(Texture1, uv));
      }
    }
  }
}
