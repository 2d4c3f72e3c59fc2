// The picture the LCD panel shows, composed from the controller's scan-out of the frame in
// progress: the base plane (or the degraded colour), then overlay 1 and overlay 2 blended over
// it when the overlays lie above the base plane.
#include <algorithm>
#include <cstring>

#include "host/device.h"
#include "host/display/display.h"
#include "host/soc/lcd_controller.h"

namespace vm {
namespace {

uint32_t Expand5(uint32_t v) { return (v << 3) | (v >> 2); }
uint32_t Expand6(uint32_t v) { return (v << 2) | (v >> 4); }
uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; }
uint32_t Rgb565(uint32_t v) {
  return Rgb(Expand5((v >> 11) & 31), Expand6((v >> 5) & 63), Expand5(v & 31));
}
uint32_t Rgb666(uint32_t v) {
  return Rgb(Expand6((v >> 12) & 63), Expand6((v >> 6) & 63), Expand6(v & 63));
}

// A palette RAM word as a colour, by LCCR4 PAL_FOR.
uint32_t PaletteRgb(uint32_t word, uint32_t format) {
  switch (format) {
    case 0:
      return Rgb565(word & 0xFFFF);
    case 1:
      return Rgb(Expand5((word >> 19) & 31), Expand6((word >> 10) & 63), Expand5((word >> 3) & 31));
    case 2:
      return Rgb(Expand6((word >> 18) & 63), Expand6((word >> 10) & 63), Expand6((word >> 2) & 63));
    default:
      return word & 0xFFFFFF;
  }
}

// A plane's fetches read as one byte stream, line by line: a line within one fetch is read in
// place, one across fetches (or past them) is gathered, with zeros where nothing was fetched.
class PlaneStream {
 public:
  explicit PlaneStream(const soc::LcdPlaneScan& p) : p_(p) {}
  const uint8_t* Line(uint64_t offset, uint32_t bytes) {
    while (index_ < p_.fetches.size() && offset >= at_ + p_.fetches[index_].length) {
      at_ += p_.fetches[index_].length;
      ++index_;
    }
    if (index_ < p_.fetches.size() && offset + bytes <= at_ + p_.fetches[index_].length) {
      const soc::LcdFetch& f = p_.fetches[index_];
      if (const void* host = PhysToHost(f.source + uint32_t(offset - at_), bytes))
        return static_cast<const uint8_t*>(host);
    }
    gather_.assign(bytes, 0);
    uint64_t at = at_;
    for (size_t i = index_; i < p_.fetches.size() && at < offset + bytes; ++i) {
      const soc::LcdFetch& f = p_.fetches[i];
      uint64_t from = std::max(offset, at), to = std::min(offset + bytes, at + f.length);
      if (from < to)
        PhysRead(f.source + uint32_t(from - at), &gather_[from - offset], uint32_t(to - from));
      at += f.length;
    }
    return gather_.data();
  }

 private:
  const soc::LcdPlaneScan& p_;
  size_t index_ = 0;
  uint64_t at_ = 0;
  std::vector<uint8_t> gather_;
};

uint32_t LineBytes(uint32_t code, uint32_t width) {
  return uint32_t((uint64_t(width) * soc::LcdBitsPerPixel(code) + 7) / 8);
}

// Decodes `n` RGB pixels of a line in the controller's code into 0x00RRGGBB.
void DecodeRgb(const uint8_t* line, uint32_t code, uint32_t n, const uint32_t* palette,
               uint32_t* out) {
  switch (code) {
    case 0:
    case 1:
    case 2:
    case 3: {
      uint32_t bits = 1u << code, perByte = 8 / bits, mask = (1u << bits) - 1;
      for (uint32_t x = 0; x < n; ++x)
        out[x] = palette[(line[x / perByte] >> ((x % perByte) * bits)) & mask];
      return;
    }
    case 4:
      for (uint32_t x = 0; x < n; ++x) {
        uint16_t h;
        std::memcpy(&h, line + 2 * x, 2);  // the module is little-endian, as the host
        uint32_t v = h;
        uint32_t rb = (v & 0xF800u) << 8 | (v & 0x1Fu) << 3;  // red and blue at their places
        uint32_t g = (v & 0x7E0u) << 5;
        out[x] = rb | (rb >> 5 & 0x070007u) | g | (g >> 6 & 0x300u);
      }
      return;
    case 5:
    case 7:
      for (uint32_t x = 0; x < n; ++x) {
        uint32_t v;
        std::memcpy(&v, line + 4 * x, 4);
        out[x] = Rgb666(v);
      }
      return;
    case 6:
    case 8:
      for (uint32_t x = 0; x < n; ++x)
        out[x] = Rgb666(uint32_t(line[3 * x]) | uint32_t(line[3 * x + 1]) << 8 |
                        uint32_t(line[3 * x + 2]) << 16);
      return;
    case 9:
    case 10:
      for (uint32_t x = 0; x < n; ++x) {
        uint32_t v;
        std::memcpy(&v, line + 4 * x, 4);
        out[x] = v & 0xFFFFFF;
      }
      return;
    default:
      std::fill(out, out + n, 0u);
  }
}

// 0..255 of -384..639, by table.
const uint8_t* ClampTable() {
  static const uint8_t* table = [] {
    uint8_t* t = new uint8_t[1024];
    for (int i = 0; i < 1024; ++i) t[i] = uint8_t(i < 384 ? 0 : i > 639 ? 255 : i - 384);
    return t;
  }();
  return table + 384;
}

// Full-range BT.601: R = Y + 1.402 Cr', G = Y - 0.344136 Cb' - 0.714136 Cr', B = Y + 1.772 Cb'
// (Cb' = Cb - 128, Cr' = Cr - 128), in 16.16 fixed point. The chroma terms of one sample:
struct Chroma {
  int r, g, b;
};
Chroma ChromaTerms(int cb, int cr) {
  cb -= 128;
  cr -= 128;
  return Chroma{(91881 * cr + 32768) >> 16, (22554 * cb + 46802 * cr + 32768) >> 16,
                (116130 * cb + 32768) >> 16};
}
uint32_t YCbCr(int y, const Chroma& c, const uint8_t* clamp) {
  return uint32_t(clamp[y + c.r]) << 16 | uint32_t(clamp[y - c.g]) << 8 | clamp[y + c.b];
}

// Blends a line of overlay pixels over what lies below: (overlay (8 - K) + below K) / 8.
template <class Pixel>
void BlendEach(uint32_t n, uint32_t* below, const uint32_t k[3], Pixel pixel) {
  if (k[0] == 0 && k[1] == 0 && k[2] == 0) {
    for (uint32_t x = 0; x < n; ++x) below[x] = pixel(x);
    return;
  }
  const uint32_t kr = k[0], kg = k[1], kb = k[2];
  for (uint32_t x = 0; x < n; ++x) {
    uint32_t o = pixel(x), b = below[x];
    uint32_t r = (((o >> 16) & 255) * (8 - kr) + ((b >> 16) & 255) * kr) >> 3;
    uint32_t g = (((o >> 8) & 255) * (8 - kg) + ((b >> 8) & 255) * kg) >> 3;
    uint32_t bl = ((o & 255) * (8 - kb) + (b & 255) * kb) >> 3;
    below[x] = r << 16 | g << 8 | bl;
  }
}

void Blend(const uint32_t* overlay, uint32_t* below, uint32_t n, const uint32_t k[3]) {
  if (k[0] == k[1] && k[1] == k[2] && k[0] != 0) {
    // One factor for all three components: byte by byte (the unused top bytes are 0 in both).
    const uint32_t kb = k[0], ko = 8 - kb;
    const uint8_t* o = reinterpret_cast<const uint8_t*>(overlay);
    uint8_t* b = reinterpret_cast<uint8_t*>(below);
    for (uint32_t i = 0; i < 4 * n; ++i) b[i] = uint8_t((o[i] * ko + b[i] * kb) >> 3);
    return;
  }
  BlendEach(n, below, k, [overlay](uint32_t x) { return overlay[x]; });
}

struct Composer {
  const soc::LcdScanout& s;
  PanelPicture& pic;
  uint32_t palette[256];
  std::vector<uint32_t> row;

  void Base() {
    if (s.colourFill) {
      std::fill(pic.pixels.begin(), pic.pixels.end(), s.fillRgb);
      return;
    }
    if (!s.base.on) {
      std::fill(pic.pixels.begin(), pic.pixels.end(), 0u);
      return;
    }
    PlaneStream stream(s.base);
    uint32_t bytes = LineBytes(s.base.bppCode, s.width);
    for (uint32_t y = 0; y < s.height; ++y)
      DecodeRgb(stream.Line(uint64_t(y) * bytes, bytes), s.base.bppCode, s.width, palette,
                &pic.pixels[size_t(y) * s.width]);
  }

  // The part of an overlay that lies on the panel: columns [x0, x0 + n), lines [y0, y0 + h).
  bool Clip(const soc::LcdPlaneScan& p, uint32_t* n, uint32_t* h) {
    if (!p.on || p.x >= s.width || p.y >= s.height) return false;
    *n = std::min(p.width, s.width - p.x);
    *h = std::min(p.height, s.height - p.y);
    return true;
  }

  void Overlay1() {
    const soc::LcdPlaneScan& p = s.overlay1;
    uint32_t n, h;
    if (!Clip(p, &n, &h)) return;
    PlaneStream stream(p);
    uint32_t bytes = LineBytes(p.bppCode, p.width);
    row.resize(p.width);
    for (uint32_t y = 0; y < h; ++y) {
      DecodeRgb(stream.Line(uint64_t(y) * bytes, bytes), p.bppCode, n, palette, row.data());
      Blend(row.data(), &pic.pixels[size_t(p.y + y) * s.width + p.x], n, s.blend);
    }
  }

  void Overlay2() {
    const soc::LcdPlaneScan& p = s.overlay2[0];
    uint32_t n, h;
    if (!Clip(p, &n, &h)) return;
    uint32_t format = s.overlay2Format;
    uint32_t w = p.width;
    const uint8_t* clamp = ClampTable();
    row.resize(w);
    PlaneStream y0(p);
    if (format == 0 || format == 1) {
      uint32_t bytes = format == 0 ? LineBytes(p.bppCode, w) : 4 * w;
      for (uint32_t y = 0; y < h; ++y) {
        const uint8_t* line = y0.Line(uint64_t(y) * bytes, bytes);
        if (format == 0) {
          DecodeRgb(line, p.bppCode, n, palette, row.data());
        } else {
          for (uint32_t x = 0; x < n; ++x)
            row[x] = YCbCr(line[4 * x], ChromaTerms(line[4 * x + 1], line[4 * x + 2]), clamp);
        }
        Blend(row.data(), &pic.pixels[size_t(p.y + y) * s.width + p.x], n, s.blend);
      }
      return;
    }
    if (format > 4) return;
    // Planar: chroma lines of w (4:4:4) or w / 2 (4:2:2, 4:2:0) pixels, every line or (4:2:0)
    // every second line.
    PlaneStream cbs(s.overlay2[1]), crs(s.overlay2[2]);
    uint32_t cw = format == 2 ? w : w / 2;
    unsigned xs = format == 2 ? 0 : 1, ys = format == 4 ? 1 : 0;
    // One more chroma sample than the line has, so an odd last pixel finds one too.
    std::vector<Chroma> terms(cw + 1, ChromaTerms(128, 128));
    uint32_t chromaLine = ~0u;
    for (uint32_t y = 0; y < h; ++y) {
      const uint8_t* luma = y0.Line(uint64_t(y) * w, w);
      if ((y >> ys) != chromaLine && cw) {
        chromaLine = y >> ys;
        const uint8_t* cb = cbs.Line(uint64_t(chromaLine) * cw, cw);
        for (uint32_t c = 0; c < cw; ++c) terms[c].b = cb[c];  // Cb for now, Cr below
        const uint8_t* cr = crs.Line(uint64_t(chromaLine) * cw, cw);
        for (uint32_t c = 0; c < cw; ++c) terms[c] = ChromaTerms(terms[c].b, cr[c]);
        terms[cw] = terms[cw - 1];
      }
      const Chroma* t = terms.data();
      for (uint32_t x = 0; x < n; ++x) row[x] = YCbCr(luma[x], t[x >> xs], clamp);
      Blend(row.data(), &pic.pixels[size_t(p.y + y) * s.width + p.x], n, s.blend);
    }
  }
};

}  // namespace

void TakePanelPicture(PanelPicture& picture) {
  static thread_local soc::LcdScanout s;  // its storage is reused from picture to picture
  soc::TakeLcdScanout(s);
  if (!s.enabled) {
    picture.width = picture.height = 0;
    picture.pixels.clear();
    return;
  }
  picture.width = s.width;
  picture.height = s.height;
  picture.pixels.resize(size_t(s.width) * s.height);
  Composer c{s, picture, {}, {}};
  for (int i = 0; i < 256; ++i) c.palette[i] = PaletteRgb(s.palette[i], s.paletteFormat);
  c.Base();
  if (!s.overlaysAbove) return;  // below an opaque base plane the overlays do not show
  c.Overlay1();
  c.Overlay2();
}

PanelPicture TakePanelPicture() {
  PanelPicture p;
  TakePanelPicture(p);
  return p;
}

}  // namespace vm
