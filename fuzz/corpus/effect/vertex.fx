matrix WorldViewProj;
float weights[3] = {1, 2};
texture Noise { AddressU = Wrap; AddressV = Mirror; MinFilter = Point; MagFilter = Linear; MipFilter = None; }
technique Main { pass P0 {
  BlendOp = Max; CullMode = None; ZFunc = LessEqual;
  vertex { void main() { gl_Position = a_position * WorldViewProj; vs_tex0 = a_texcoord0; } }
  fragment { void main() { fragColor = texture(Noise, vs_tex0.xy) * weights[1]; } }
} }
