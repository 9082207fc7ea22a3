// Background copy (library effect 75): a shifted copy of the picture drawn over
// it. Mirror addressing makes an offset of one picture (the wrap flags) show
// the copy mirrored.
//
//   Background  the picture (or the scene composed so far, with MainFX)
//   Mask        where the copy shows (alpha), may be unset
//   Scale       (aspect / s, 1 / s): the copy is zoomed by s about the centre
//   offset      shift in picture units (x, y); positive moves the copy right
//               and down
code {
  vec4 ShiftedCopy(vec2 uv) {
    vec2 source = vec2(0.5) + (uv - vec2(0.5)) * Scale.y - offset;
    return vec4(texture(Background, source).rgb, texture(Mask, uv).a);
  }
}

float2 Scale = {1, 1};
float2 offset = {0, 0};
texture Background { Address = Mirror; Filter = Linear; }
texture Mask { Address = Clamp; Filter = Linear; }

technique Main {
  pass {
    AlphaBlendEnable = true;
    SrcBlend = SrcAlpha;
    DestBlend = InvSrcAlpha;
    ZEnable = false;
    fragment {
      void main() { fragColor = ShiftedCopy(vs_tex0.xy); }
    }
  }
}

technique MainFX {
  // On a cleared target: the scene is reproduced from Background under the copy.
  pass {
    AlphaBlendEnable = false;
    ZEnable = false;
    fragment {
      void main() {
        vec4 copy = ShiftedCopy(vs_tex0.xy);
        vec3 scene = texture(Background, vs_tex0.xy).rgb;
        fragColor = vec4(mix(scene, copy.rgb, copy.a), 1.0);
      }
    }
  }
}
