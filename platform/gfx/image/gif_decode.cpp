// GIF: every frame composited on the logical screen, as browsers show it.
// The canvas starts transparent; disposal 2 clears the frame's rectangle to
// transparent, disposal 3 restores the canvas as it was before the frame.
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/gfx/image/image_internal.h"

namespace vistrello::gfx::detail {
namespace {

// Plays a GIF's blocks in order and stores a full copy of the screen after each image. Reader
// walks the input, ReadSubBlocks joins the chunked data, and DecodeLzw turns it into palette
// indices that are painted on a shared canvas. A control extension sets disposal, transparency and
// delay for the next image, after which they return to their defaults. Damage found once a frame
// exists ends the loop and keeps the frames so far, while exceeding the total size limit fails the
// whole picture.
ImageError Corrupt(const std::string& what, std::size_t offset) {
  return ImageError{"corrupt GIF: " + what + " at byte " + std::to_string(offset)};
}

// A forward cursor over the input. U8, U16 and Take do no bounds checks, so callers must ask Has
// first; left() depends on pos_ never passing the end. Take returns a pointer into the input
// itself, not a copy.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> b) : b_(b) {}
  std::size_t pos() const { return pos_; }
  std::size_t left() const { return b_.size() - pos_; }
  bool Has(std::size_t n) const { return left() >= n; }
  std::uint8_t U8() { return b_[pos_++]; }
  std::uint16_t U16() {
    const std::uint16_t v = ReadU16(b_.data() + pos_);
    pos_ += 2;
    return v;
  }
  const std::uint8_t* Take(std::size_t n) {
    const std::uint8_t* p = b_.data() + pos_;
    pos_ += n;
    return p;
  }

 private:
  std::span<const std::uint8_t> b_;
  std::size_t pos_ = 0;
};

// Concatenates data sub-blocks up to the zero-length terminator. False when the
// input ends first (what was read is kept).
bool ReadSubBlocks(Reader& r, std::vector<std::uint8_t>* out) {
  while (r.Has(1)) {
    const std::size_t n = r.U8();
    if (n == 0) return true;
    // A chunk that claims more than remains still gives up what is there: a length of 5 with 3
    // bytes left appends 3 and returns false.
    if (!r.Has(n)) {
      const std::size_t avail = r.left();
      const std::uint8_t* p = r.Take(avail);
      if (out) out->insert(out->end(), p, p + avail);
      return false;
    }
    const std::uint8_t* p = r.Take(n);
    if (out) out->insert(out->end(), p, p + n);
  }
  return false;
}

// R, G, B triples plus the number of entries in use. A size of 0 means no table was read, and
// painted pixels then come out black.
struct Palette {
  std::array<std::uint8_t, 256 * 3> rgb{};
  int size = 0;
};

// Callers pass a 3-bit field plus one, so bits is 1 to 8 and the table has 2 to 256 entries, which
// fits the array.
bool ReadPalette(Reader& r, int bits, Palette* p) {
  p->size = 1 << bits;
  const std::size_t n = static_cast<std::size_t>(p->size) * 3;
  if (!r.Has(n)) return false;
  std::memcpy(p->rgb.data(), r.Take(n), n);
  return true;
}

// Decodes the LZW stream, calling emit(index) for each pixel in order, at most
// maxPixels times.
template <class Emit>
void DecodeLzw(const std::vector<std::uint8_t>& data, int minCodeSize, std::uint64_t maxPixels,
               Emit emit) {
  constexpr int kMaxCodes = 4096;
  // Each code is a linked string: suffix is its last index, prefix the code for everything before
  // it, and first its opening index. Literals end the chain with prefix -1.
  std::array<std::int16_t, kMaxCodes> prefix{};
  std::array<std::uint8_t, kMaxCodes> suffix{};
  std::array<std::uint8_t, kMaxCodes> first{};
  std::array<std::uint8_t, kMaxCodes> stack{};
  const int clear = 1 << minCodeSize;
  const int eoi = clear + 1;
  for (int i = 0; i < clear; ++i) {
    prefix[i] = -1;
    suffix[i] = static_cast<std::uint8_t>(i);
    first[i] = static_cast<std::uint8_t>(i);
  }
  int codeSize = minCodeSize + 1;
  int next = clear + 2;
  // -1 means no previous code, at the start and after each clear. The next code then has to be a
  // literal and adds no table entry.
  int prev = -1;
  std::uint64_t emitted = 0;
  std::uint32_t bitBuf = 0;
  int bitCount = 0;
  std::size_t pos = 0;
  while (emitted < maxPixels) {
    // At most 11 bits are left over when a byte is added, so the buffer stays well inside 32 bits.
    while (bitCount < codeSize && pos < data.size()) {
      bitBuf |= std::uint32_t{data[pos++]} << bitCount;
      bitCount += 8;
    }
    // Too few bits for another code means the data has run out; pixels not reached keep what the
    // canvas already showed.
    if (bitCount < codeSize) return;
    const int code = static_cast<int>(bitBuf & ((1u << codeSize) - 1));
    bitBuf >>= codeSize;
    bitCount -= codeSize;
    if (code == clear) {
      codeSize = minCodeSize + 1;
      next = clear + 2;
      prev = -1;
      continue;
    }
    if (code == eoi) return;
    int top;
    if (prev < 0) {
      if (code >= clear) return;  // the stream must start with a literal
      top = code;
    } else if (code < next) {
      top = code;
      // Once all 4096 codes are defined the table stays frozen, and decoding goes on with 12-bit
      // codes until a clear.
      if (next < kMaxCodes) {
        prefix[next] = static_cast<std::int16_t>(prev);
        suffix[next] = first[code];
        first[next] = first[prev];
        ++next;
      }
    } else if (code == next && next < kMaxCodes) {
      prefix[next] = static_cast<std::int16_t>(prev);
      suffix[next] = first[prev];
      first[next] = first[prev];
      ++next;
      top = code;
    } else {
      return;  // a code that is not yet defined: the rest of the frame is lost
    }
    int sp = 0;
    // The chain runs from last index to first, so it goes through a stack to come out in order.
    // Each prefix is a lower code than its entry, so the walk ends.
    for (int c = top; c >= 0 && sp < kMaxCodes; c = prefix[c]) stack[sp++] = suffix[c];
    while (sp > 0 && emitted < maxPixels) {
      emit(stack[--sp]);
      ++emitted;
    }
    // The width grows as soon as the next free code no longer fits: with 3-bit codes, when next
    // reaches 8. Reader and writer must switch at the same code, or every later code is misread.
    if (next == (1 << codeSize) && codeSize < 12) ++codeSize;
    prev = code;
  }
}

}  // namespace

ImageResult<DecodedImage> DecodeGif(std::span<const std::uint8_t> bytes,
                                    const DecodeLimits& limits) {
  Reader r(bytes);
  if (!r.Has(13)) return Corrupt("header truncated", bytes.size());
  r.Take(6);
  const std::uint32_t width = r.U16();
  const std::uint32_t height = r.U16();
  const std::uint8_t flags = r.U8();
  r.Take(2);  // background index (the canvas starts transparent) and aspect
  if (width == 0 || height == 0) return Corrupt("zero screen size", 6);
  const std::uint64_t frameBytes = std::uint64_t{width} * height * 4;
  // The limit check has to precede the canvas allocation below, which takes four bytes per screen
  // pixel.
  if (!FitsLimits(width, height, limits)) {
    return ImageError{TooLargeMessage("GIF", width, height, limits)};
  }
  Palette global;
  if ((flags & 0x80) && !ReadPalette(r, (flags & 7) + 1, &global)) {
    return Corrupt("global colour table truncated", r.pos());
  }

  DecodedImage out;
  out.kind = SourceKind::Gif;
  out.sourceWidth = width;
  out.sourceHeight = height;
  out.sourceFormat = PixelFormat::P8;
  std::vector<std::uint8_t> canvas(frameBytes, 0);
  std::vector<std::uint8_t> saved;
  std::vector<std::uint8_t> data;
  int disposal = 0, transparent = -1, delay = 0;
  // Doubles as the loop condition and as the error returned if no frame was decoded.
  std::string stop;  // why decoding stopped early, if it did

  while (stop.empty()) {
    if (!r.Has(1)) {
      stop = Corrupt("missing trailer", r.pos()).message;
      break;
    }
    const std::size_t blockAt = r.pos();
    const std::uint8_t tag = r.U8();
    if (tag == 0x3B) break;
    if (tag == 0x21) {
      if (!r.Has(1)) {
        stop = Corrupt("extension truncated", r.pos()).message;
        break;
      }
      const std::uint8_t label = r.U8();
      data.clear();
      // All extensions are read in full, even ignored ones, because that is what moves the reader
      // to the next block.
      if (!ReadSubBlocks(r, &data)) {
        stop = Corrupt("extension truncated", r.pos()).message;
        break;
      }
      if (label == 0xF9 && data.size() >= 4) {
        // Bits 2 to 4 of the first byte hold the disposal and bit 0 says whether the transparent
        // index in byte 3 applies.
        disposal = (data[0] >> 2) & 7;
        delay = ReadU16(data.data() + 1);
        transparent = (data[0] & 1) ? data[3] : -1;
      }
      continue;
    }
    if (tag != 0x2C) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", tag);
      stop = Corrupt(std::string("unknown block ") + hex, blockAt).message;
      break;
    }
    if (!r.Has(9)) {
      stop = Corrupt("image descriptor truncated", r.pos()).message;
      break;
    }
    const std::uint32_t fx = r.U16(), fy = r.U16(), fw = r.U16(), fh = r.U16();
    const std::uint8_t fflags = r.U8();
    Palette local;
    const Palette* pal = &global;
    if (fflags & 0x80) {
      if (!ReadPalette(r, (fflags & 7) + 1, &local)) {
        stop = Corrupt("local colour table truncated", r.pos()).message;
        break;
      }
      pal = &local;
    }
    if (!r.Has(1)) {
      stop = Corrupt("image data missing", r.pos()).message;
      break;
    }
    const int minCodeSize = r.U8();
    // Keeps the clear code at 2048 or less, so the literals and the two special codes fit the
    // 4096-entry table and the first code width is at most 12.
    if (minCodeSize < 1 || minCodeSize > 11) {
      stop = Corrupt("bad LZW code size " + std::to_string(minCodeSize), r.pos() - 1).message;
      break;
    }
    // A frame far larger than the screen is damage, not art: decoding it would
    // only spend time on pixels that are thrown away.
    if (std::uint64_t{fw} * fh > 16 * (std::uint64_t{width} * height) + 65536) {
      stop = Corrupt("frame of " + std::to_string(fw) + "x" + std::to_string(fh) +
                         " far larger than the screen",
                     blockAt)
                 .message;
      break;
    }
    data.clear();
    const bool complete = ReadSubBlocks(r, &data);
    // Every frame stores the full screen whatever the size of its rectangle, so the total is
    // checked before the next copy is made.
    if ((out.frames.size() + 1) * frameBytes > limits.maxTotalBytes) {
      return ImageError{"picture too large: GIF with more than " +
                        std::to_string(out.frames.size()) + " frames of " + std::to_string(width) +
                        "x" + std::to_string(height)};
    }

    // The copy must be taken before this frame paints over the canvas.
    if (disposal == 3) saved = canvas;
    // Rows of an interlaced frame arrive in four passes.
    std::uint32_t px = 0, row = 0;
    int pass = 0;
    const bool interlaced = (fflags & 0x40) != 0;
    static constexpr std::uint32_t kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    DecodeLzw(data, minCodeSize, std::uint64_t{fw} * fh, [&](std::uint8_t index) {
      const std::uint32_t cx = fx + px, cy = fy + row;
      // Skipped pixels leave the canvas as it was, but px and row still advance below, so the rest
      // of the frame stays aligned.
      if (index != transparent && row < fh && cx < width && cy < height) {
        std::uint8_t* d = canvas.data() + (std::size_t{cy} * width + cx) * 4;
        if (index < pal->size) {
          d[0] = pal->rgb[index * 3 + 2];
          d[1] = pal->rgb[index * 3 + 1];
          d[2] = pal->rgb[index * 3 + 0];
        } else {
          d[0] = d[1] = d[2] = 0;
        }
        d[3] = 255;
      }
      if (++px == fw) {
        px = 0;
        if (!interlaced) {
          ++row;
        } else {
          row += kStep[pass];
          while (row >= fh && pass < 3) row = kStart[++pass];
        }
      }
    });

    ImageFrame frame;
    frame.width = width;
    frame.height = height;
    frame.format = PixelFormat::A8R8G8B8;
    frame.pixels = canvas;
    out.frames.push_back(std::move(frame));
    // Stored in hundredths of a second, so 10 becomes 0.1. One delay is added per frame to keep
    // the two lists in step.
    out.delays.push_back(delay / 100.0);

    // Disposal happens after the frame has been stored, so it affects only what the next frame is
    // drawn on. Values other than 2 and 3 leave the canvas alone.
    if (disposal == 2) {
      for (std::uint32_t y = fy; y < fy + fh && y < height; ++y) {
        for (std::uint32_t x = fx; x < fx + fw && x < width; ++x) {
          std::memset(canvas.data() + (std::size_t{y} * width + x) * 4, 0, 4);
        }
      }
    } else if (disposal == 3) {
      canvas = saved;
    }
    disposal = 0;
    transparent = -1;
    delay = 0;
    // The partly decoded frame has already been added, so it is kept as the last one.
    if (!complete) stop = Corrupt("image data truncated", r.pos()).message;
  }
  // A damaged tail still leaves the frames before it, as viewers show them.
  if (out.frames.empty()) {
    // An empty reason here means the trailer came before any image.
    return ImageError{stop.empty() ? "corrupt GIF: no image" : stop};
  }
  return out;
}

}  // namespace vistrello::gfx::detail
