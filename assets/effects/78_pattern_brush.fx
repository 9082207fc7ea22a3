// Pattern brush (library effect 78): a tiled pattern image blended over the
// picture. The tiling is worked out in a space where one unit is the
// pattern's height, so rotation keeps the tiles' shape.
//
//   Background    the picture (or the scene composed so far, with MainFX)
//   Mask          where the pattern shows (alpha), may be unset
//   Scale         (aspect / s, 1 / s); not needed by this effect
//   Pattern       the pattern (its current frame)
//   mix_color     colour and opacity the pattern is multiplied by
//   scale         (pattern width / pattern height, 1)
//   offset        shift of the tiling in tiles
//   coord_transf  2 x 2 matrix (m11, m12, m21, m22), row vectors: picture
//                 texture coordinates to tiles, with mirroring and rotation
code {
  vec2 TileCoordinate(vec2 uv) {
    vec2 q = uv * scale;
    vec2 t = vec2(q.x * coord_transf.x + q.y * coord_transf.z,
                  q.x * coord_transf.y + q.y * coord_transf.w);
    return t / scale + offset;
  }

  // The pattern's colour and how much of it covers this point.
  vec4 PatternHere(vec2 uv) {
    vec4 texel = texture(Pattern, TileCoordinate(uv));
    return vec4(texel.rgb * mix_color.rgb, texel.a * mix_color.a * texture(Mask, uv).a);
  }
}

float2 Scale = {1, 1};
float4 mix_color = {1, 1, 1, 1};
float2 scale = {1, 1};
float2 offset = {0, 0};
float4 coord_transf = {1, 0, 0, 1};
texture Background { Address = Clamp; Filter = Linear; }
texture Mask { Address = Clamp; Filter = Linear; }
texture Pattern { Address = Wrap; Filter = Linear; }

// Over the picture already on the target: blend.
technique Main {
  pass {
    AlphaBlendEnable = true;
    SrcBlend = SrcAlpha;
    DestBlend = InvSrcAlpha;
    ZEnable = false;
    fragment {
      void main() { fragColor = PatternHere(vs_tex0.xy); }
    }
  }
}

// On a cleared target: the scene is reproduced from Background.
technique MainFX {
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    fragment {
      void main() {
        vec4 p = PatternHere(vs_tex0.xy);
        vec3 scene = texture(Background, vs_tex0.xy).rgb;
        fragColor = vec4(mix(scene, p.rgb, p.a), 1.0);
      }
    }
  }
}
