// Overlay planes: buffers and DMA descriptors carved from the library's pools, the descriptor
// chains that feed channels 1 (overlay 1) and 2 to 4 (overlay 2), double buffering by branch
// or by relinking the chains at the end of a frame.
#include <string.h>

#include "lcd/lcd_internal.h"
#include "platform/kernel.h"

namespace {

#define CHAIN_SLOTS 768u
#define PLANES 3u
#define WIDE_420_PIXELS 800u  // wider 4:2:0 pictures are fetched as 4:2:2, chroma lines twice

// Descriptors and buffers are kept by physical address; the library reaches them through its
// current mapping of the pool they came from (VirtualOf), so a record outlives a remapping.
struct DescriptorSlot {
  DWORD phys;
};

struct DescriptorChain {
  DescriptorSlot slot[CHAIN_SLOTS];
};

struct Buffer {
  DWORD phys;
};

// The geometry of the last successful set-up; later calls work from it, so a record changed in
// between cannot make a chain reach past the slots that were allocated.
struct Geometry {
  DWORD lines;
  DWORD pixelsPerLine;
  DWORD format;
  DWORD bppCode;
  DWORD lineStep;
  DWORD doubleBuffer;
  DWORD size[PLANES];
};

// Index 0 is A, 1 is B. Every buffer and chain of an overlay swaps front and back together, so
// one front index stands for all of them.
struct Overlay1State {
  DWORD setUp;
  Geometry geometry;
  DescriptorChain chain[2];
  Buffer buffer[2];
  DWORD count;
  DWORD front;
  DWORD enabled;
};

struct Overlay2State {
  DWORD setUp;
  Geometry geometry;
  DescriptorChain chain[PLANES][2];
  Buffer buffer[PLANES][2];
  DWORD count;         // plane 0 descriptors
  DWORD chromaLength;  // descriptors of each chroma chain
  DWORD front;
  DWORD enabled;
  DWORD displayed;     // the buffer number the controller is to show, as this library knows it
  OverlayConfig kept;  // the last set-up record, for LCDDeInit
};

// Zero at load (no constructor runs).
Overlay1State g_ov1;
Overlay2State g_ov2;

DWORD Planar(DWORD format) { return format >= 2 && format <= 4; }
DWORD Wide420(const Geometry& g) { return g.format == 4 && g.pixelsPerLine > WIDE_420_PIXELS; }
DWORD PerLine(const Geometry& g) { return g.lineStep != 16 || Wide420(g); }

// Bytes per displayed line of plane 0 and of each chroma plane.
DWORD LineBytes(DWORD format, DWORD bppCode, DWORD w, DWORD* chromaBytes) {
  *chromaBytes = 0;
  switch (format) {
    case 0:
      switch (bppCode) {
        case 2:
          return w / 2;
        case 3:
          return w;
        case 4:
          return 2 * w;
        case 6:
        case 8:
          return 3 * w;
        case 5:
        case 7:
        case 9:
        case 10:
          return 4 * w;
        default:
          return 0;
      }
    case 1:
      return 4 * w;
    case 2:
      *chromaBytes = w;
      return w;
    case 3:
    case 4:
      *chromaBytes = w / 2;
      return w;
    default:
      return 0;
  }
}

ULONGLONG RoundUp(ULONGLONG v, DWORD to) { return (v + to - 1) / to * to; }

// Plane sizes for s source lines of pixelsPerLine pixels, each rounded up to 4 bytes.
void PlaneSizes(const Geometry& g, ULONGLONG out[PLANES]) {
  ULONGLONG s = ((ULONGLONG(g.lineStep) * g.lines) >> 4) + 1;
  s &= ~1ull;
  ULONGLONG d = s * g.pixelsPerLine;
  ULONGLONG p0 = d, chroma = 0;
  if (g.format == 0) {
    switch (g.bppCode) {
      case 2:
        p0 = d / 2;
        break;
      case 4:
        p0 = 2 * d;
        break;
      case 5:
      case 7:
      case 9:
      case 10:
        p0 = 4 * d;
        break;
      case 6:
      case 8:
        p0 = 3 * d;
        break;
      default:
        p0 = d;
        break;
    }
  } else if (g.format == 1) {
    p0 = 4 * d;
  }
  if (g.format == 2) chroma = d;
  if (g.format == 3) chroma = d / 2;
  if (g.format == 4) chroma = d / 4;
  out[0] = RoundUp(p0, 4);
  out[1] = out[2] = RoundUp(chroma, 4);
}

FrameDescriptor* Descriptor(const DescriptorSlot& s) {
  return Pointer<FrameDescriptor>(VirtualOf(s.phys));
}
DWORD Virt(const Buffer& b) { return VirtualOf(b.phys); }

// One descriptor per displayed line: descriptor i fetches source line floor(i * step / 32).
void BuildChain(DescriptorChain& c, DWORD bufferPhys, DWORD count, DWORD step, DWORD lineBytes,
                DWORD id) {
  DWORD address = bufferPhys;
  DWORD e = 0;
  for (DWORD i = 0; i < count; ++i) {
    FrameDescriptor* d = Descriptor(c.slot[i]);
    bool last = i + 1 == count;
    d->next = c.slot[last ? 0 : i + 1].phys;
    d->source = address;
    d->frameId = id * 8;
    d->command = lineBytes | (last ? CMD_LAST_LINE : CMD_LINE);
    address += lineBytes * (((e + step) >> 5) - (e >> 5));
    e += step;
  }
}

// One self-linked descriptor for the whole buffer.
void BuildSingle(DescriptorChain& c, DWORD bufferPhys, DWORD size, DWORD id) {
  FrameDescriptor* d = Descriptor(c.slot[0]);
  d->next = c.slot[0].phys;
  d->source = bufferPhys;
  d->frameId = id * 8;
  d->command = size | CMD_SINGLE;
}

// Makes the back chain loop on itself and sends the front chain's end to it, so the controller
// moves to the back buffer at the end of the frame without a register write.
void Relink(DescriptorChain chains[2], DWORD front, DWORD length) {
  if (length == 0) return;
  DescriptorChain& back = chains[front ^ 1u];
  DWORD first = back.slot[0].phys;
  Descriptor(back.slot[length - 1])->next = first;
  Descriptor(chains[front].slot[length - 1])->next = first;
}

DWORD ValidOverlay(const OverlayConfig* config) {
  return config != NULL && Lcd().initialised && (config->overlay == 1 || config->overlay == 2);
}

// Waits until the controller shows buffer `current` (by the frame id of the descriptor in
// progress), looking every 4 ms.
DWORD BufferWait(const WCHAR* who, DWORD overlay, DWORD current) {
  DWORD fidr = overlay == 1 ? FIDR1 : FIDR2;
  DWORD start = GetTickCount();
  while ((LcdRead(fidr) >> 3) != current) {
    if (GetTickCount() - start >= LCD_WAIT_LIMIT_MS) {
      ReportNoAnswer(who, TEXT("the awaited frame id"));
      return 0;
    }
    Sleep(LCD_SLEEP_POLL_MS);
  }
  return 1;
}

DWORD Allocate(DescriptorSlot& s) {
  DWORD virt;
  s.phys = PoolAllocate(16, &virt);
  return s.phys;
}

DWORD AllocateBuffer(Buffer& b, DWORD size) {
  DWORD virt;
  b.phys = PoolAllocate(DWORD(RoundUp(size, 16)), &virt);
  return b.phys;
}

// The set-up's plane sizes, written into the caller's record as well.
void RecordPlaneSizes(OverlayConfig* config, const Geometry& g, ULONGLONG sizes[PLANES]) {
  PlaneSizes(g, sizes);
  config->size0 = DWORD(sizes[0]);
  config->size1 = DWORD(sizes[1]);
  config->size2 = DWORD(sizes[2]);
  config->ov1BufSize = config->size0;
}

DWORD SetupOverlay1(OverlayConfig* config, const Geometry& g) {
  Overlay1State& o = g_ov1;
  o.setUp = 0;
  config->ov1BufPhys = config->ov1BufVirt = 0;
  o.count = 0;
  DWORD chains = g.doubleBuffer ? 2 : 1;
  for (DWORD j = 0; j < g.lines; ++j) {
    for (DWORD c = 0; c < chains; ++c)
      if (!Allocate(o.chain[c].slot[j])) return 0;
    ++o.count;
    if (g.lineStep == 16) break;
  }
  ULONGLONG sizes[PLANES];
  RecordPlaneSizes(config, g, sizes);
  if (sizes[0] > LCD_SDRAM_SIZE) return 0;  // larger than either pool
  for (DWORD c = 0; c < chains; ++c)
    if (!AllocateBuffer(o.buffer[c], config->size0)) return 0;
  if (chains == 1) o.buffer[1] = o.buffer[0];
  for (DWORD c = 0; c < chains; ++c) memset(Pointer<void>(Virt(o.buffer[c])), 0, config->size0);
  o.geometry = g;
  o.geometry.size[0] = config->size0;
  o.front = 0;
  config->ov1BufPhys = o.buffer[0].phys;
  config->ov1BufVirt = Virt(o.buffer[0]);
  o.setUp = 1;
  return 1;
}

DWORD SetupOverlay2(OverlayConfig* config, const Geometry& g) {
  Overlay2State& o = g_ov2;
  o.setUp = 0;
  config->buf0Phys = config->buf0Virt = config->buf1Phys = 0;
  config->buf1Virt = config->buf2Phys = config->buf2Virt = 0;
  o.count = 0;
  DWORD planes = Planar(g.format) ? 3 : 1;
  DWORD copies = g.doubleBuffer ? 2 : 1;
  for (DWORD j = 0; j < g.lines; ++j) {
    for (DWORD c = 0; c < copies; ++c)
      for (DWORD p = 0; p < planes; ++p)
        if (!Allocate(o.chain[p][c].slot[j])) return 0;
    ++o.count;
    if (g.lineStep == 16 && !Wide420(g)) break;
  }
  o.chromaLength = o.count;
  if (g.format == 4) {
    if (o.chromaLength > 1) o.chromaLength /= 2;
    if (g.pixelsPerLine > WIDE_420_PIXELS) o.chromaLength = o.count;
  }
  if (g.lineStep == 16 && Wide420(g)) o.count = 1;

  ULONGLONG sizes[PLANES];
  RecordPlaneSizes(config, g, sizes);
  if (sizes[0] > LCD_SDRAM_SIZE || sizes[1] > LCD_SDRAM_SIZE) return 0;  // larger than either pool
  const DWORD size[PLANES] = {config->size0, config->size1, config->size2};
  for (DWORD c = 0; c < copies; ++c)
    for (DWORD p = 0; p < planes; ++p)
      if (!AllocateBuffer(o.buffer[p][c], size[p])) return 0;
  for (DWORD p = 0; p < planes; ++p) {
    if (copies == 1) o.buffer[p][1] = o.buffer[p][0];
    for (DWORD c = 0; c < copies; ++c)
      memset(Pointer<void>(Virt(o.buffer[p][c])), p == 0 ? 0 : 0x80, size[p]);
  }
  o.geometry = g;
  for (DWORD p = 0; p < PLANES; ++p) o.geometry.size[p] = size[p];
  o.front = 0;
  o.displayed = 0;
  config->buf0Phys = o.buffer[0][0].phys;
  config->buf0Virt = Virt(o.buffer[0][0]);
  if (planes == 3) {
    config->buf1Phys = o.buffer[1][0].phys;
    config->buf1Virt = Virt(o.buffer[1][0]);
    config->buf2Phys = o.buffer[2][0].phys;
    config->buf2Virt = Virt(o.buffer[2][0]);
  }
  o.kept = *config;
  o.setUp = 1;
  return 1;
}

// Sets or clears the on bit of OVL1C1 or OVL2C1.
void SetPlaneOn(DWORD ovlc1, bool on) {
  DWORD v = LcdRead(ovlc1);
  LcdWrite(ovlc1, on ? v | OVLC1_ENABLE : v & ~OVLC1_ENABLE);
}

// The end of an enable: a vertical sync has passed and the plane is on, else it is switched off
// again and counts as not enabled.
DWORD ConfirmEnabled(const WCHAR* who, DWORD ovlc1, DWORD* enabled) {
  if (!WaitVerticalSync(who)) {
    SetPlaneOn(ovlc1, false);
    return 0;
  }
  *enabled = 1;
  return 1;
}

DWORD Ovlc1(const Geometry& g) {
  return OVLC1_ENABLE | (g.bppCode << 20) | ((g.lines - 1) << 10) | (g.pixelsPerLine - 1);
}

DWORD EnableOverlay2(const OverlayConfig* config) {
  const WCHAR* who = TEXT("Overlay_Enable");
  Overlay2State& o = g_ov2;
  if (config->buf0Virt == 0 || !o.setUp) return 0;
  if (LcdRead(OVL2C1) & OVLC1_ENABLE) return 1;
  const Geometry& g = o.geometry;
  DWORD planes = Planar(g.format) ? 3 : 1;
  DWORD copies = g.doubleBuffer ? 2 : 1;
  DWORD chromaBytes;
  DWORD lineBytes = LineBytes(g.format, g.bppCode, g.pixelsPerLine, &chromaBytes);
  for (DWORD c = 0; c < copies; ++c) {
    if (g.lineStep == 16) {
      for (DWORD p = 0; p < planes; ++p)
        BuildSingle(o.chain[p][c], o.buffer[p][c].phys, g.size[p], c);
    } else {
      BuildChain(o.chain[0][c], o.buffer[0][c].phys, g.lines, 2 * g.lineStep, lineBytes, c);
      DWORD count = g.format == 4 ? g.lines / 2 : g.lines;
      DWORD step = 2 * g.lineStep;
      if (Wide420(g)) {
        count = 2 * (g.lines / 2);
        step = g.lineStep;
      }
      for (DWORD p = 1; p < planes; ++p)
        BuildChain(o.chain[p][c], o.buffer[p][c].phys, count, step, chromaBytes, c);
    }
    if (g.lineStep == 16 && Wide420(g))
      for (DWORD p = 1; p < planes; ++p)
        BuildChain(o.chain[p][c], o.buffer[p][c].phys, g.lines, 16, chromaBytes, c);
  }
  DWORD hardwareFormat = Wide420(g) ? 3 : g.format;
  LcdWrite(LCSR0, LCSR_ALL);
  LcdWrite(LCSR1, LCSR_ALL);
  LcdWrite(OVL2C2, config->xPos | (config->yPos << 10) | (hardwareFormat << 20));
  LcdWrite(OVL2C1, Ovlc1(g));
  // The plane starts without descriptors: its channels report an underrun at the next frame.
  DWORD start = GetTickCount();
  while ((LcdRead(LCSR1) & LCSR1_IU_OVERLAY2) == 0 && (LcdRead(LCSR0) & LCSR0_OU) == 0) {
    if (GetTickCount() - start >= LCD_WAIT_LIMIT_MS) {
      ReportNoAnswer(who, TEXT("the overlay's underrun"));
      SetPlaneOn(OVL2C1, false);
      return 0;
    }
  }
  LcdWrite(FDADR2, o.chain[0][o.front].slot[0].phys);
  if (planes == 3) {
    LcdWrite(FDADR3, o.chain[1][o.front].slot[0].phys);
    LcdWrite(FDADR4, o.chain[2][o.front].slot[0].phys);
  }
  return ConfirmEnabled(who, OVL2C1, &o.enabled);
}

DWORD EnableOverlay1(const OverlayConfig* config) {
  const WCHAR* who = TEXT("Overlay_Enable");
  Overlay1State& o = g_ov1;
  if (config->ov1BufVirt == 0 || !o.setUp) return 0;
  if (LcdRead(OVL1C1) & OVLC1_ENABLE) return 1;
  const Geometry& g = o.geometry;
  DWORD chromaBytes;
  DWORD lineBytes = LineBytes(0, g.bppCode, g.pixelsPerLine, &chromaBytes);
  for (DWORD c = 0; c < (g.doubleBuffer ? 2u : 1u); ++c) {
    if (g.lineStep == 16)
      BuildSingle(o.chain[c], o.buffer[c].phys, g.size[0], c);
    else
      BuildChain(o.chain[c], o.buffer[c].phys, g.lines, 2 * g.lineStep, lineBytes, c);
  }
  LcdWrite(LCSR0, LCSR_ALL);
  LcdWrite(LCSR1, LCSR_ALL);
  LcdWrite(OVL1C2, config->xPos | (config->yPos << 10));
  LcdWrite(OVL1C1, Ovlc1(g));
  LcdWrite(FDADR1, o.chain[o.front].slot[0].phys);
  return ConfirmEnabled(who, OVL1C1, &o.enabled);
}

void DisableOverlay(const OverlayConfig* config) {
  const WCHAR* who = TEXT("Overlay_Disable");
  DWORD overlay = config->overlay;
  if (overlay == 1 ? !g_ov1.enabled : !g_ov2.enabled) return;
  Overlay2State& o = g_ov2;
  const Geometry& g = overlay == 1 ? g_ov1.geometry : o.geometry;
  if (overlay == 2 && IsPxa27x() && PerLine(g)) {
    // Per-line chains end at a frame's end only through their last descriptor: first the
    // front chains become single self-linked descriptors, so the branch below is taken.
    DWORD f = Wide420(g) ? 3 : g.format;
    DWORD chromaBytes;
    DWORD lineBytes = LineBytes(f, g.bppCode, g.pixelsPerLine, &chromaBytes);
    LcdWrite(LCCR0, LcdRead(LCCR0) & ~LCCR0_OUC);
    if (!WaitVerticalSync(who)) {
      LcdWrite(LCCR0, LcdRead(LCCR0) | LCCR0_OUC);
      return;
    }
    DWORD planes = Planar(g.format) ? 3 : 1;
    for (DWORD p = 0; p < planes; ++p) {
      FrameDescriptor* d = Descriptor(o.chain[p][o.front].slot[0]);
      DWORD length = p == 0 ? lineBytes * g.lines : chromaBytes * (f == 4 ? g.lines / 2 : g.lines);
      d->next = o.chain[p][o.front].slot[0].phys;
      d->source = Lcd().sdramPhys;
      d->frameId = config->current * 8;
      d->command = length | CMD_SINGLE;
    }
    if (!WaitVerticalSync(who)) {
      LcdWrite(LCCR0, LcdRead(LCCR0) | LCCR0_OUC);
      return;
    }
  }
  if (g.doubleBuffer && !BufferWait(who, overlay, config->current)) return;
  if (overlay == 1) {
    SetPlaneOn(OVL1C1, false);
    if (!WaitVerticalSync(who)) return;
    LcdWrite(LCSR1, LCSR1_BS1);
    LcdWrite(FBR1, g_ov1.chain[0].slot[0].phys | FBR_BRANCH);
    if (!WaitLcdBits(who, LCSR1, LCSR1_BS1)) return;
    g_ov1.enabled = 0;
  } else {
    SetPlaneOn(OVL2C1, false);
    if (!WaitVerticalSync(who)) return;
    LcdWrite(LCSR1, LCSR1_BS2);
    LcdWrite(FBR2, o.chain[0][0].slot[0].phys | FBR_BRANCH);
    if (Planar(g.format)) {
      LcdWrite(FBR3, o.chain[1][0].slot[0].phys | FBR_BRANCH);
      LcdWrite(FBR4, o.chain[2][0].slot[0].phys | FBR_BRANCH);
    }
    if (!WaitLcdBits(who, LCSR1, LCSR1_BS2)) return;
    o.enabled = 0;
  }
  LcdWrite(LCCR0, LcdRead(LCCR0) | LCCR0_OUC);
}

}  // namespace

void DisableOverlay2ForDeInit() {
  if (!g_ov2.enabled) return;
  // The kept record's buffer number is the one before any flip; the library's own is current.
  OverlayConfig copy = g_ov2.kept;
  copy.overlay = 2;
  copy.current = g_ov2.displayed;
  DisableOverlay(&copy);
}

DWORD Overlay_Setup(OverlayConfig* config) {
  if (!ValidOverlay(config)) return 0;
  if (config->overlay == 1 && config->format != 0) {
    NKDbgPrintfW(TEXT("ERROR: OverlayLib: Overlay2_Setup: Format for Overlay1 not supported\n\r"));
    return 0;
  }
  Geometry g;
  memset(&g, 0, sizeof(g));
  g.lines = config->lines;
  g.pixelsPerLine = config->pixelsPerLine;
  g.format = config->format;
  g.bppCode = config->bppCode;
  g.lineStep = config->lineStep;
  g.doubleBuffer = config->doubleBuffer ? 1 : 0;
  if (g.lines == 0 || g.pixelsPerLine == 0) {
    NKDbgPrintfW(TEXT("ERROR: OverlayLib: Overlay_Setup: an overlay of %u lines of %u pixels\n\r"),
                 g.lines, g.pixelsPerLine);
    return 0;
  }
  if ((config->overlay == 1 ? g.lineStep != 16 : PerLine(g)) && g.lines > CHAIN_SLOTS) {
    NKDbgPrintfW(
        TEXT("ERROR: OverlayLib: Overlay_Setup: %u lines need more than %u descriptors\n\r"),
        g.lines, CHAIN_SLOTS);
    return 0;
  }
  DWORD ok = config->overlay == 1 ? SetupOverlay1(config, g) : SetupOverlay2(config, g);
  if (!ok) return 0;
  config->current = 0;
  return 1;
}

DWORD Overlay_Enable(OverlayConfig* config) {
  if (!ValidOverlay(config)) return 0;
  return config->overlay == 1 ? EnableOverlay1(config) : EnableOverlay2(config);
}

void Overlay_Disable(OverlayConfig* config) {
  if (!ValidOverlay(config)) return;
  DisableOverlay(config);
}

void Overlay_GetBuffer(OverlayConfig* config) {
  if (!ValidOverlay(config)) return;
  const WCHAR* who = TEXT("Overlay_GetBuffer");
  if (config->overlay == 1) {
    Overlay1State& o = g_ov1;
    if (!o.setUp) return;
    if (o.geometry.doubleBuffer && !BufferWait(who, 1, config->current)) return;
    const Buffer& b = o.buffer[o.front ^ (o.geometry.doubleBuffer ? 1u : 0u)];
    config->ov1BufPhys = b.phys;
    config->ov1BufVirt = Virt(b);
    return;
  }
  Overlay2State& o = g_ov2;
  if (!o.setUp) return;
  if (o.geometry.doubleBuffer && !BufferWait(who, 2, config->current)) return;
  DWORD back = o.front ^ (o.geometry.doubleBuffer ? 1u : 0u);
  config->buf0Phys = o.buffer[0][back].phys;
  config->buf0Virt = Virt(o.buffer[0][back]);
  if (Planar(o.geometry.format)) {
    config->buf1Phys = o.buffer[1][back].phys;
    config->buf1Virt = Virt(o.buffer[1][back]);
    config->buf2Phys = o.buffer[2][back].phys;
    config->buf2Virt = Virt(o.buffer[2][back]);
  }
}

void Overlay_Flip(OverlayConfig* config) {
  if (!ValidOverlay(config)) return;
  DWORD overlay = config->overlay;
  const Geometry& g = overlay == 1 ? g_ov1.geometry : g_ov2.geometry;
  if ((overlay == 1 ? !g_ov1.setUp : !g_ov2.setUp) || !g.doubleBuffer) return;
  if (!BufferWait(TEXT("Overlay_Flip"), overlay, config->current)) return;
  config->current = config->current == 0 ? 1 : 0;
  if (overlay == 1) {
    Overlay1State& o = g_ov1;
    Relink(o.chain, o.front, o.count);
    SetPlaneOn(OVL1C1, true);
    LcdWrite(FBR1, o.chain[o.front ^ 1u].slot[0].phys | FBR_BRANCH);
    o.front ^= 1u;
    return;
  }
  Overlay2State& o = g_ov2;
  DWORD planes = Planar(g.format) ? 3 : 1;
  DWORD back = o.front ^ 1u;
  if (IsPxa27x() && o.chromaLength > 1) {
    for (DWORD p = 0; p < planes; ++p)
      Relink(o.chain[p], o.front, p == 0 ? o.count : o.chromaLength);
  } else {
    SetPlaneOn(OVL2C1, true);
    LcdWrite(FBR2, o.chain[0][back].slot[0].phys | FBR_BRANCH);
    if (planes == 3) {
      LcdWrite(FBR3, o.chain[1][back].slot[0].phys | FBR_BRANCH);
      LcdWrite(FBR4, o.chain[2][back].slot[0].phys | FBR_BRANCH);
    }
  }
  o.front = back;
  o.displayed = config->current;
}
