// Built-in effect of the plant: its picture sways, the base standing still
// and the top moving most. A wind wave runs up the plant (WMagnitude) and the
// whole plant bends to and fro (BMagnitude), both at Frequency over Time.
//
//   Texture     the plant picture (v = 0 at the top, 1 at the base)
//   Time        sway clock, seconds
//   Frequency   radians per second of the sway
//   WMagnitude  wave amplitude, in picture widths at the top
//   BMagnitude  bend amplitude, in picture widths at the top
//   color       multiplies the picture (alpha: the layer's fade)
float Time = 0;
float Frequency = 1;
float WMagnitude = 0;
float BMagnitude = 0;
float4 color = {1, 1, 1, 1};
texture Texture { Address = Clamp; Filter = Linear; }

technique Main {
  pass {
    AlphaBlendEnable = true;
    SrcBlend = SrcAlpha;
    DestBlend = InvSrcAlpha;
    ZEnable = false;
    CullMode = None;
    fragment {
      void main() {
        vec2 uv = vs_tex0.xy;
        float height = 1.0 - uv.y;
        float wave = WMagnitude * sin(Time * Frequency * 1.7 + uv.y * 4.0) * height * height;
        float bend = BMagnitude * sin(Time * Frequency) * height;
        uv.x -= wave + bend;
        vec4 texel = texture(Texture, uv);
        if (uv.x < 0.0 || uv.x > 1.0) texel.a = 0.0;
        fragColor = texel * vs_diffuse * color;
      }
    }
  }
}
