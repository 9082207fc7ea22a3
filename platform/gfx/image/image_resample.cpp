/*
 * Scales decoded frames on the CPU in two one-dimensional passes and builds texture levels from
 * them. BuildTaps works out, per axis, which source texels feed a destination texel and with what
 * weight; ResampleImage applies the horizontal taps into a float buffer, then the vertical ones,
 * and Store rounds and clamps at the end. PrepareTextureLevels fixes the order for a texture:
 * colour key, resize, then BuildMipChain, which feeds each level back through ResampleImage.
 * ConvertFrameFormat stands apart and changes the format texel by texel without resizing.
 */
#include "platform/gfx/image/image_resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vistrello::gfx {

std::uint32_t NextPowerOfTwo(std::uint32_t v) {
  std::uint32_t p = 1;
  while (p < v && p < 0x80000000u) p <<= 1;
  return p;
}

std::uint32_t FullMipLevelCount(std::uint32_t width, std::uint32_t height) {
  std::uint32_t n = std::max(width, height), levels = 1;
  // Halves with truncation, as BuildMipChain does, so the count matches the sizes made there: 5
  // goes 5, 2, 1 and gives 3 levels. A size of 0x0 still gives 1.
  while (n > 1) {
    n >>= 1;
    ++levels;
  }
  return levels;
}

namespace {

enum class Kind { Point, Tent, Box };

// How a texel splits into channels. channels * bytesPerChannel has to equal FrameBytesPerPixel for
// the format, because ResampleImage steps between texels with one and between channels with the
// other.
struct ChannelLayout {
  int channels = 4;
  int bytesPerChannel = 1;
  bool isSigned = false;
};

ChannelLayout LayoutOf(PixelFormat f) {
  switch (f) {
    case PixelFormat::A8:
    case PixelFormat::L8:
      return {1, 1, false};
    case PixelFormat::V8U8:
      return {2, 1, true};
    case PixelFormat::V16U16:
      return {2, 2, true};
    default:
      return {4, 1, false};
  }
}

float Load(const std::uint8_t* p, const ChannelLayout& l) {
  if (l.bytesPerChannel == 2) {
    // Low byte first. The cast to int16_t restores the sign: bytes FF FF load as -1, not 65535.
    return static_cast<float>(static_cast<std::int16_t>(p[0] | (p[1] << 8)));
  }
  return l.isSigned ? static_cast<float>(static_cast<std::int8_t>(p[0])) : static_cast<float>(p[0]);
}

void Store(float v, std::uint8_t* p, const ChannelLayout& l) {
  const float r = std::round(v);  // halves away from zero
  if (l.bytesPerChannel == 2) {
    // The clamp comes before the cast because converting an out-of-range float to an integer type
    // is undefined; rounding errors in the weights can push a sum slightly past the limit.
    const auto s = static_cast<std::int16_t>(std::clamp(r, -32768.0f, 32767.0f));
    const auto u = static_cast<std::uint16_t>(s);
    p[0] = static_cast<std::uint8_t>(u & 0xFF);
    p[1] = static_cast<std::uint8_t>(u >> 8);
  } else if (l.isSigned) {
    p[0] = static_cast<std::uint8_t>(static_cast<std::int8_t>(std::clamp(r, -128.0f, 127.0f)));
  } else {
    p[0] = static_cast<std::uint8_t>(std::clamp(r, 0.0f, 255.0f));
  }
}

// Source texels and weights contributing to each destination texel along one axis.
struct AxisTaps {
  std::vector<std::uint32_t> begin;  // dst texel d uses taps[begin[d] .. begin[d + 1])
  // Runs parallel to weight. Indices are already wrapped or mirrored, so they lie below the source
  // size, and one texel may occur twice in a run.
  std::vector<std::uint32_t> index;
  std::vector<float> weight;
};

// Maps a texel position outside 0..n-1 back inside. With n = 4, wrapping sends -1 to 3 and 4 to 0;
// mirroring repeats the edge texel, so -1 goes to 0 and 4 to 3. The remainder is taken twice
// because % keeps the sign of a negative i.
std::uint32_t EdgeIndex(std::int64_t i, std::int64_t n, bool mirror) {
  if (mirror) {
    std::int64_t m = ((i % (2 * n)) + 2 * n) % (2 * n);
    return static_cast<std::uint32_t>(m < n ? m : 2 * n - 1 - m);
  }
  return static_cast<std::uint32_t>(((i % n) + n) % n);
}

// Builds the taps of one axis, with the weights of each destination texel summing to 1. Both sizes
// must be at least 1; ResampleImage returns early otherwise.
AxisTaps BuildTaps(std::uint32_t srcN, std::uint32_t dstN, Kind kind, bool adaptive, bool mirror) {
  AxisTaps t;
  t.begin.reserve(dstN + 1);
  const double scale = static_cast<double>(srcN) / dstN;
  for (std::uint32_t d = 0; d < dstN; ++d) {
    t.begin.push_back(static_cast<std::uint32_t>(t.index.size()));
    const std::size_t first = t.weight.size();
    const double centre = (d + 0.5) * scale;  // texel i spans [i, i + 1)
    if (kind == Kind::Point) {
      // The minimum keeps the index inside the source should the centre round up to srcN. Reducing
      // 4 texels to 2 gives centres 1.0 and 3.0, so texels 1 and 3 are taken.
      t.index.push_back(std::min(static_cast<std::uint32_t>(centre), srcN - 1));
      t.weight.push_back(1.0f);
      continue;
    }
    if (kind == Kind::Tent) {
      // Half-width of the tent in source texels. Reducing 4 to 2 with adaptive gives r = 2; the
      // first centre is 1.0, so texels -1 to 2 weigh 0.25, 0.75, 0.75, 0.25. Without adaptive r
      // stays 1 and only texels 0 and 1 count, at 0.5 each.
      const double r = adaptive ? std::max(1.0, scale) : 1.0;
      const auto lo = static_cast<std::int64_t>(std::ceil(centre - 0.5 - r));
      const auto hi = static_cast<std::int64_t>(std::floor(centre - 0.5 + r));
      for (std::int64_t i = lo; i <= hi; ++i) {
        const double w = 1.0 - std::abs(static_cast<double>(i) + 0.5 - centre) / r;
        // A texel exactly r away has weight 0 and is dropped. As r is at least 1, some texel
        // centre always lies nearer than that, so the sum below is not zero.
        if (w <= 0) continue;
        t.index.push_back(EdgeIndex(i, srcN, mirror));
        t.weight.push_back(static_cast<float>(w));
      }
    } else {  // box: the share of each texel inside [d, d + 1) scaled to the source
      // Reducing 3 to 2 gives the spans [0, 1.5) and [1.5, 3): the first takes all of texel 0 and
      // half of texel 1, which normalise to 2/3 and 1/3.
      const double a = d * scale, b = (d + 1) * scale;
      for (auto i = static_cast<std::int64_t>(std::floor(a)); static_cast<double>(i) < b; ++i) {
        const double w = std::min<double>(b, i + 1) - std::max<double>(a, i);
        if (w <= 0) continue;
        t.index.push_back(EdgeIndex(i, srcN, mirror));
        t.weight.push_back(static_cast<float>(w));
      }
    }
    // Raw weights add up to roughly the filter's width, not to 1. Without this division the
    // picture would change brightness with the scale.
    float sum = 0;
    for (std::size_t k = first; k < t.weight.size(); ++k) sum += t.weight[k];
    for (std::size_t k = first; k < t.weight.size(); ++k) t.weight[k] /= sum;
  }
  // The closing entry gives the last destination texel its end, so begin holds dstN + 1 values.
  t.begin.push_back(static_cast<std::uint32_t>(t.index.size()));
  return t;
}

}  // namespace

ImageFrame ResampleImage(const ImageFrame& src, std::uint32_t width, std::uint32_t height,
                         std::uint32_t filter) {
  ImageFrame dst;
  dst.width = width;
  dst.height = height;
  dst.format = src.format;
  const int bpp = FrameBytesPerPixel(src.format);
  dst.pixels.assign(std::size_t{width} * height * bpp, 0);
  if (width == 0 || height == 0 || src.width == 0 || src.height == 0) return dst;
  // The default has to be tested before masking, since its low byte matches none of the filter
  // codes.
  const std::uint32_t kindCode = filter == kD3dxDefault ? D3dxFilter::Triangle : filter & 0xFF;

  // None crops or pads instead of scaling: a 4x4 source into 8x2 copies a 4x2 block and leaves the
  // rest zero. The two frames have different row lengths, hence the separate offsets. Box at equal
  // size takes the general path, where each texel gets one tap of weight 1.
  if (kindCode == D3dxFilter::None ||
      (width == src.width && height == src.height && kindCode != D3dxFilter::Box)) {
    const std::uint32_t w = std::min(width, src.width), h = std::min(height, src.height);
    for (std::uint32_t y = 0; y < h; ++y) {
      std::memcpy(dst.pixels.data() + std::size_t{y} * width * bpp,
                  src.pixels.data() + std::size_t{y} * src.width * bpp, std::size_t{w} * bpp);
    }
    return dst;
  }
  // A code that is neither Point nor Box ends up as a tent, so an unlisted value such as 0 acts
  // like Triangle.
  Kind kind = Kind::Tent;
  if (kindCode == D3dxFilter::Point) kind = Kind::Point;
  if (kindCode == D3dxFilter::Box) kind = Kind::Box;
  // Linear keeps a one-texel tent (bilinear) even when reducing; Triangle widens it.
  const bool adaptive = kindCode != D3dxFilter::Linear;
  const AxisTaps tx =
      BuildTaps(src.width, width, kind, adaptive, (filter & D3dxFilter::MirrorU) != 0);
  const AxisTaps ty =
      BuildTaps(src.height, height, kind, adaptive, (filter & D3dxFilter::MirrorV) != 0);

  const ChannelLayout layout = LayoutOf(src.format);
  const int ch = layout.channels;
  // Horizontal pass into floats (source rows x destination columns), then vertical.
  std::vector<float> row(std::size_t{width} * ch * src.height);
  // Every source row is filtered, because the vertical taps may ask for any of them. Values stay
  // unrounded floats here, so the result is rounded once rather than after each pass.
  for (std::uint32_t y = 0; y < src.height; ++y) {
    const std::uint8_t* s = src.pixels.data() + std::size_t{y} * src.width * bpp;
    float* o = row.data() + std::size_t{y} * width * ch;
    for (std::uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < ch; ++c) {
        float acc = 0;
        for (std::uint32_t k = tx.begin[x]; k < tx.begin[x + 1]; ++k) {
          acc += tx.weight[k] *
                 Load(s + std::size_t{tx.index[k]} * bpp + c * layout.bytesPerChannel, layout);
        }
        o[std::size_t{x} * ch + c] = acc;
      }
    }
  }
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* o = dst.pixels.data() + std::size_t{y} * width * bpp;
    for (std::uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < ch; ++c) {
        float acc = 0;
        for (std::uint32_t k = ty.begin[y]; k < ty.begin[y + 1]; ++k) {
          // ty.index names a source row of the intermediate buffer, whose rows are already width
          // texels long.
          acc += ty.weight[k] * row[(std::size_t{ty.index[k]} * width + x) * ch + c];
        }
        Store(acc, o + std::size_t{x} * bpp + c * layout.bytesPerChannel, layout);
      }
    }
  }
  return dst;
}

std::vector<ImageFrame> BuildMipChain(ImageFrame top, std::uint32_t levels,
                                      std::uint32_t mipFilter) {
  const std::uint32_t full = FullMipLevelCount(top.width, top.height);
  if (levels == 0 || levels > full) levels = full;
  std::uint32_t filter = mipFilter == kD3dxDefault ? D3dxFilter::Box : mipFilter;
  // None would make ResampleImage crop each level to its top-left part. Only the low byte is
  // replaced, so mirror flags survive: 0x10001 becomes 0x10002.
  if ((filter & 0xFF) == D3dxFilter::None) filter = (filter & ~0xFFu) | D3dxFilter::Point;
  std::vector<ImageFrame> chain;
  chain.reserve(levels);
  chain.push_back(std::move(top));
  while (chain.size() < levels) {
    // prev points into chain. The new level is complete before push_back runs, and the reserve
    // above prevents reallocation, so the reference holds while it is read.
    const ImageFrame& prev = chain.back();
    chain.push_back(
        ResampleImage(prev, std::max(1u, prev.width / 2), std::max(1u, prev.height / 2), filter));
  }
  return chain;
}

bool ApplyColorKey(ImageFrame& frame, std::uint32_t argbKey) {
  if (argbKey == 0) return false;
  if (frame.format != PixelFormat::A8R8G8B8 && frame.format != PixelFormat::X8R8G8B8) return false;
  const bool opaque = frame.format == PixelFormat::X8R8G8B8;
  bool replaced = false;
  for (std::size_t i = 0; i + 4 <= frame.pixels.size(); i += 4) {
    std::uint8_t* p = frame.pixels.data() + i;
    // Bytes lie in memory as B, G, R, A. X8 texels count as alpha 255, so a key with another alpha
    // never matches them.
    const std::uint32_t argb = (std::uint32_t{opaque ? std::uint8_t{255} : p[3]} << 24) |
                               (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
    if (argb == argbKey) {
      std::memset(p, 0, 4);
      replaced = true;
    }
  }
  // X8R8G8B8 cannot express the transparent texels just written, so the format changes with the
  // first replacement.
  if (replaced) frame.format = PixelFormat::A8R8G8B8;
  return replaced;
}

std::vector<ImageFrame> PrepareTextureLevels(const ImageFrame& source,
                                             const TextureLevelsRequest& request) {
  // A source of 300 becomes 512 by default and stays 300 with kD3dxDefaultNonPow2; an explicit
  // size is used as given, power of two or not.
  auto pick = [](std::uint32_t asked, std::uint32_t src) {
    if (asked == 0 || asked == kD3dxDefault) return NextPowerOfTwo(src);
    if (asked == kD3dxDefaultNonPow2) return src;
    return asked;
  };
  const std::uint32_t w = pick(request.width, source.width);
  const std::uint32_t h = pick(request.height, source.height);
  ImageFrame keyed;
  const ImageFrame* top = &source;
  // Keying goes before resampling: filtering blends key texels with their neighbours, and the
  // exact comparison would then miss them. The source is const, so it is copied, but only when
  // there is a key.
  if (request.colorKey != 0) {
    keyed = source;
    ApplyColorKey(keyed, request.colorKey);
    top = &keyed;
  }
  ImageFrame level0 =
      (w == top->width && h == top->height) ? *top : ResampleImage(*top, w, h, request.filter);
  return BuildMipChain(std::move(level0), request.mipLevels == kD3dxDefault ? 0 : request.mipLevels,
                       request.mipFilter);
}

}  // namespace vistrello::gfx

namespace vistrello::gfx {

bool ConvertFrameFormat(const ImageFrame& src, PixelFormat target, ImageFrame* out) {
  const PixelFormat from = src.format;
  auto isColor = [](PixelFormat f) {
    return f == PixelFormat::A8R8G8B8 || f == PixelFormat::X8R8G8B8;
  };
  if (FrameBytesPerPixel(target) == 0) return false;
  // An equal format is copied byte for byte, which is the one way signed formats get through.
  if (from == target) {
    *out = src;
    return true;
  }
  const bool ok = (isColor(from) &&
                   (isColor(target) || target == PixelFormat::A8 || target == PixelFormat::L8)) ||
                  ((from == PixelFormat::L8 || from == PixelFormat::A8) && isColor(target));
  if (!ok) return false;
  // The result is built aside and moved at the end, so out may be the source frame itself, and it
  // stays untouched when false is returned.
  ImageFrame dst;
  dst.width = src.width;
  dst.height = src.height;
  dst.format = target;
  const std::size_t count = std::size_t{src.width} * src.height;
  dst.pixels.resize(count * FrameBytesPerPixel(target));
  for (std::size_t i = 0; i < count; ++i) {
    // Each texel passes through B, G, R, A order, so every allowed pair needs just one reader and
    // one writer.
    std::uint8_t bgra[4];
    if (from == PixelFormat::L8) {
      bgra[0] = bgra[1] = bgra[2] = src.pixels[i];
      bgra[3] = 255;
    } else if (from == PixelFormat::A8) {
      bgra[0] = bgra[1] = bgra[2] = 0;
      bgra[3] = src.pixels[i];
    } else {
      std::memcpy(bgra, src.pixels.data() + i * 4, 4);
    }
    if (target == PixelFormat::A8) {
      dst.pixels[i] = bgra[3];
    } else if (target == PixelFormat::L8) {
      // The weights add up to 1, so white stays 255; pure red gives 0.299 * 255 = 76.2, stored as
      // 76.
      dst.pixels[i] = static_cast<std::uint8_t>(
          std::nearbyint(0.299f * bgra[2] + 0.587f * bgra[1] + 0.114f * bgra[0]));
    } else {
      if (target == PixelFormat::X8R8G8B8) bgra[3] = 255;
      std::memcpy(dst.pixels.data() + i * 4, bgra, 4);
    }
  }
  *out = std::move(dst);
  return true;
}

}  // namespace vistrello::gfx
