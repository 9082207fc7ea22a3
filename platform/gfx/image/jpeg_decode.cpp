// JPEG through libjpeg-turbo. The library reports errors through its error manager,
// which here longjmps back to the reading function; everything between the setjmp and
// the last library call is plain data, so no destructor is skipped.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <string>

// jpeglib.h uses size_t and FILE without including their headers.
#include <jpeglib.h>

#include "platform/gfx/image/image_internal.h"

namespace vistrello::gfx::detail {
namespace {

// More scans than any encoder writes; without a ceiling a small progressive file could
// make the decoder pass over a large picture again and again.
constexpr int kMaxScans = 500;

struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = {};
};

void OnError(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

// Warnings are damage the decoder reads past (missing tail, stray bytes); the picture
// is still whole.
void OnMessage(j_common_ptr, int) {}

void OnProgress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    std::snprintf(errors->message, sizeof errors->message, "more than %d scans", kMaxScans);
    std::longjmp(errors->jump, 1);
  }
}

// (x * y) / 255, rounded, as the colour of a CMYK sample under its black.
std::uint8_t Blend(std::uint8_t x, std::uint8_t y) {
  const unsigned t = unsigned{x} * y + 128;
  return static_cast<std::uint8_t>((t + (t >> 8)) >> 8);
}

struct JpegHeader {
  JDIMENSION width = 0, height = 0;
};

// Reads the header and, once it passes the size check, decodes into `pixels` as
// B, G, R, 255. Returns false with the reason in errors.message, or with tooLarge set.
bool ReadJpeg(std::span<const std::uint8_t> bytes, const DecodeLimits& limits, JpegErrors& errors,
              JpegHeader& header, std::vector<std::uint8_t>& pixels, std::string& tooLarge) {
  jpeg_decompress_struct cinfo{};
  cinfo.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = OnError;
  errors.mgr.emit_message = OnMessage;
  jpeg_progress_mgr progress{};
  progress.progress_monitor = OnProgress;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.progress = &progress;
  // Progressive files keep every coefficient of the picture: a little more than its
  // decoded pixels. Past that the library stops instead of allocating.
  cinfo.mem->max_memory_to_use = static_cast<long>(limits.maxTotalBytes * 2 + (16u << 20));
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  header.width = cinfo.image_width;
  header.height = cinfo.image_height;
  if (!FitsLimits(header.width, header.height, limits)) {
    tooLarge = TooLargeMessage("JPEG", header.width, header.height, limits);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  jpeg_start_decompress(&cinfo);
  if (cinfo.output_width != header.width || cinfo.output_height != header.height ||
      cinfo.output_components != 4) {
    std::snprintf(errors.message, sizeof errors.message, "unexpected output layout");
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  const std::size_t pitch = std::size_t{header.width} * 4;
  pixels.resize(pitch * header.height);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = pixels.data() + std::size_t{cinfo.output_scanline} * pitch;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  // Whatever follows the last scan (a missing end marker included) does not change
  // the picture.
  jpeg_abort_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);

  for (std::size_t i = 0; i + 4 <= pixels.size(); i += 4) {
    std::uint8_t* p = pixels.data() + i;
    if (cmyk) {
      // Adobe files store CMYK inverted, so each stored sample is already the
      // amount of light: colour times black.
      const std::uint8_t c = p[0], m = p[1], y = p[2], k = p[3];
      p[0] = Blend(y, k);
      p[1] = Blend(m, k);
      p[2] = Blend(c, k);
    }
    p[3] = 255;
  }
  return true;
}

}  // namespace

ImageResult<DecodedImage> DecodeJpeg(std::span<const std::uint8_t> bytes,
                                     const DecodeLimits& limits) {
  JpegErrors errors;
  JpegHeader header;
  std::vector<std::uint8_t> pixels;
  std::string tooLarge;
  if (!ReadJpeg(bytes, limits, errors, header, pixels, tooLarge)) {
    if (!tooLarge.empty()) return ImageError{tooLarge};
    return ImageError{std::string("corrupt JPEG: ") + errors.message};
  }
  ImageFrame frame;
  frame.width = header.width;
  frame.height = header.height;
  frame.format = PixelFormat::X8R8G8B8;
  frame.pixels = std::move(pixels);
  DecodedImage out;
  out.kind = SourceKind::Jpeg;
  out.sourceWidth = frame.width;
  out.sourceHeight = frame.height;
  out.sourceFormat = PixelFormat::X8R8G8B8;
  out.frames.push_back(std::move(frame));
  return out;
}

}  // namespace vistrello::gfx::detail
