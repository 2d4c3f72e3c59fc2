// Panel pictures as PNG files, through libpng: 8-bit RGB, one row per panel line.
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/display/display.h"

namespace vm {

// The pixel count must be exactly width x height, since the loop below indexes by it. An undriven
// panel gives 0 x 0, so it returns false before a file is created.
bool WritePng(const PanelPicture& picture, const std::string& path) {
  if (picture.width == 0 || picture.height == 0 ||
      picture.pixels.size() != size_t(picture.width) * picture.height) {
    std::fprintf(stderr, "kalvero vm: no picture to write to %s\n", path.c_str());
    return false;
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "kalvero vm: cannot create %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<png_byte> row(size_t(picture.width) * 3);
  bool ok = false;
  // With no error callbacks given, libpng reports a failure by jumping back here with a nonzero
  // value, which skips the block and leaves ok false. The row buffer is built before this point so
  // that a jump passes over no destructor.
  if (png && info && setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < picture.height; ++y) {
      const uint32_t* p = &picture.pixels[size_t(y) * picture.width];
      for (uint32_t x = 0; x < picture.width; ++x) {
        // The casts keep the low 8 bits: 0x00123456 is stored as 0x12, 0x34, 0x56.
        row[3 * x] = png_byte(p[x] >> 16);
        row[3 * x + 1] = png_byte(p[x] >> 8);
        row[3 * x + 2] = png_byte(p[x]);
      }
      png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    ok = true;
  }
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  // Closing flushes what stdio still buffers, so a full disk may show only here. A failed write
  // leaves the partial file in place.
  if (std::fclose(f) != 0) ok = false;
  if (!ok) std::fprintf(stderr, "kalvero vm: writing %s failed\n", path.c_str());
  return ok;
}

bool WritePanelPng(const std::string& path) { return WritePng(TakePanelPicture(), path); }

}  // namespace vm
