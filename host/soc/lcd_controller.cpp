// The XScale LCD controller at 0x44000000, PXA27x and PXA3xx variants.
//
// Frames run on module time while LCCR0 ENB is set. A frame lasts
//   (PPL+1 + HSW+1 + ELW+1 + BLW+1) x (LPP+1 + VSW+1 + EFW + BFW) pixel clocks,
//   pixel clock = LCLK / (2 x (PCD + 1)), LCLK = 104 MHz,
// with the fields of LCCR1, LCCR2 and LCCR3. A frame starts at the end of a vertical sync: BFW
// lines, the LPP+1 active lines, EFW lines, then the vertical sync (VSW+1 lines), so a frame
// has begun, with its descriptors loaded, whenever a vertical sync has passed. The controller
// advances lazily to now at every access.
//
// DMA channels 0 (base plane), 1 (overlay 1), 2, 3, 4 (overlay 2: RGB or Y, Cb, Cr) load their
// descriptors at the start of each frame: a branch requested in FBRx (address | BRA, bit 0)
// first, with its status (BINT, bit 1) in LCSR0 bit 9 / LCSR1 bit (x + 15); else the address
// written to FDADRx since the last load; else the next field of the frame's last descriptor, read
// at the frame's start (so relinking a chain during a frame takes effect at its end). A channel
// follows its chain until it has fetched its plane's bytes for the frame; a descriptor with
// command bit 26 loads its data into the palette RAM instead (16-bit entries with LCCR4 PAL_FOR
// 0, else 32-bit). FSADRx, FIDRx and LDCMDx show the descriptor in progress, the length counting
// down while the active lines are fetched. An overlay whose plane is on but whose channel has no
// descriptor sets its input-underrun bit (LCSR1 bit 24 + x - 1); a branch on a plane that is off
// is still taken (one descriptor) and the channel then stops. LCSR0/LCSR1 are write-1-to-clear;
// SOFx/EOFx follow descriptors with command bits 22/21. PXA3xx: the degraded-mode register at
// 0x18 (bit 31 on: the base plane is its colour, bits 23:0 blue-green-red, and channel 0 stops
// after the frame in progress) and LCSR0 bit 13, set at each frame's start. On the PXA27x the
// frame clock drives GPIO 74 (see gpio.cpp): high during the vertical sync, inverted by LCCR3 VSP;
// while waveforms are recorded it is the signal gpio.gpio74_frame_clock.
//
// Stored only, with no effect: LCCR5, LIIDR, the TMED registers, CCR and the cursor and command
// channels 5 and 6, the interrupt masks. Not modelled: the interrupt line, dual and passive
// panels, smart-panel commands, FIFO timing (output underruns never happen), bus errors beyond a
// descriptor outside memory (LCSR0 BER with BERCH).
#include "host/soc/lcd_controller.h"

#include <algorithm>
#include <cstring>

#include "host/display/display.h"
#include "host/soc/soc_internal.h"
#include "host/waveform.h"

namespace vm {
namespace {

constexpr uint32_t kBase = 0x44000000u;
constexpr uint32_t kSize = 0x1000u;
constexpr uint64_t kLclkHz = 104000000ull;
constexpr uint32_t kChannels = 5;
constexpr uint32_t kMaxFrameDescriptors = 2048;  // per channel and frame
constexpr uint64_t kDefaultPollStepNs = 2000;

// Offsets.
constexpr uint32_t LCCR0 = 0x000, LCCR1 = 0x004, LCCR2 = 0x008, LCCR3 = 0x00C, LCCR4 = 0x010;
constexpr uint32_t DEGRADE = 0x018;  // PXA3xx only
constexpr uint32_t FBR0 = 0x020;     // FBR0..FBR4 at 4-byte steps
constexpr uint32_t LCSR1 = 0x034, LCSR0 = 0x038;
constexpr uint32_t OVL1C1 = 0x050, OVL1C2 = 0x060, OVL2C1 = 0x070, OVL2C2 = 0x080;
constexpr uint32_t FDADR0 = 0x200;  // channel x: FDADR 0x200 + 16x, FSADR +4, FIDR +8, LDCMD +0xC

// Bits.
constexpr uint32_t LCCR0_ENB = 1u << 0, LCCR0_OUC = 1u << 25;
constexpr uint32_t LCCR3_VSP = 1u << 20;
constexpr uint32_t LCSR0_SOF0 = 1u << 1, LCSR0_BER = 1u << 2, LCSR0_IU0 = 1u << 4,
                   LCSR0_QD = 1u << 7, LCSR0_EOF0 = 1u << 8, LCSR0_BS0 = 1u << 9,
                   LCSR0_FRAME = 1u << 13, LCSR0_BERCH_SHIFT = 28;
constexpr uint32_t FBR_BRA = 1u << 0, FBR_BINT = 1u << 1;
constexpr uint32_t CMD_LENGTH = 0x1FFFFFu, CMD_EOFINT = 1u << 21, CMD_SOFINT = 1u << 22,
                   CMD_PAL = 1u << 26;
constexpr uint32_t OVLC1_OEN = 1u << 31;
constexpr uint32_t DEGRADE_ON = 1u << 31;

struct Descriptor {
  uint32_t next, source, frameId, command;
};

struct Fetch {
  uint32_t address, source, frameId, command;
};

struct Channel {
  uint32_t fdadr;               // the next descriptor to load, as FDADRx reads
  uint32_t fresh;               // FDADRx written since the last load: the next load starts there
  uint32_t running;             // fetching frame after frame
  uint32_t last;                // the frame's last descriptor (0: none)
  uint32_t start;               // the frame's first descriptor
  uint32_t fsadr, fidr, ldcmd;  // of the last descriptor loaded
  uint32_t fetchCount;
  uint32_t fetchBytes;
  Fetch fetch[kMaxFrameDescriptors];
};

struct LcdControllerState {
  uint32_t regs[kSize / 4];  // stored registers by offset / 4
  uint32_t palette[256];
  uint32_t running;  // frames are running (ENB)
  uint32_t pollStepSet;
  uint64_t pollStepNs;
  uint64_t frameStartNs;  // start of the frame in progress
  uint64_t nextFrameNs;   // start of the next one
  uint64_t frames;
  Channel ch[kChannels];
};

bool Pxa3xx() { return !soc::ModuleIsPxa27x() && !soc::ModuleIsTegra(); }

uint32_t Bits(uint32_t v, unsigned lo, unsigned n) { return (v >> lo) & ((1u << n) - 1); }

struct Timing {
  uint64_t frameNs;
  uint32_t totalLines, vsyncLines, activeFirst, activeLines;
};

// What this process last recorded of the frame clock (recording is per process).
struct FrameClockRecord {
  bool valid = false;
  bool running = false, activeLow = false;
  uint64_t periodNs = 0, highNs = 0;
};
FrameClockRecord& Recorded() {
  static FrameClockRecord* r = new FrameClockRecord();
  return *r;
}

class LcdController : public RegisterBlock {
 public:
  const char* Name() const override { return "lcd-controller"; }
  uint32_t Base() const override { return kBase; }
  uint32_t Size() const override { return kSize; }

  void Reset() override {
    LcdControllerState* s = St();
    if (!s) return;
    std::memset(s, 0, sizeof *s);
  }

  uint32_t Read(uint32_t offset, unsigned width) override {
    LcdControllerState* s = St();
    if (!s || width != 32 || (offset & 3u)) {
      ReportGuestError("lcd-controller: %u-bit read at 0x%x", width, offset);
      return 0;
    }
    if (offset == DEGRADE && !Pxa3xx()) {
      ReportGuestError("lcd-controller: read of 0x18, which the PXA27x does not have");
      return 0;
    }
    bool polled = offset == LCSR0 || offset == LCSR1 ||
                  (offset >= FDADR0 && offset < FDADR0 + 16 * kChannels && (offset & 0xFu) != 0);
    if (polled) StepPoll(s);
    Advance(s, NowNs());
    if (offset >= FDADR0 && offset < FDADR0 + 16 * kChannels) {
      Channel& c = s->ch[(offset - FDADR0) / 16];
      switch (offset & 0xFu) {
        case 0x0:
          return c.fdadr;
        case 0x4:
          return InProgress(s, (offset - FDADR0) / 16, 1);
        case 0x8:
          return InProgress(s, (offset - FDADR0) / 16, 2);
        default:
          return InProgress(s, (offset - FDADR0) / 16, 3);
      }
    }
    return s->regs[offset / 4];
  }

  void Write(uint32_t offset, uint32_t value, unsigned width) override {
    LcdControllerState* s = St();
    if (!s || width != 32 || (offset & 3u)) {
      ReportGuestError("lcd-controller: %u-bit write of 0x%x at 0x%x", width, value, offset);
      return;
    }
    uint64_t now = NowNs();
    Advance(s, now);
    uint32_t& r = s->regs[offset / 4];
    if (offset >= FDADR0 && offset < FDADR0 + 16 * kChannels) {
      if ((offset & 0xFu) != 0) {
        ReportGuestError("lcd-controller: write of 0x%x to read-only register 0x%x", value, offset);
        return;
      }
      Channel& c = s->ch[(offset - FDADR0) / 16];
      c.fdadr = value & ~0xFu;
      c.fresh = 1;
      return;
    }
    switch (offset) {
      case LCCR0: {
        uint32_t was = r;
        r = value;
        if (!(was & LCCR0_ENB) && (value & LCCR0_ENB)) {
          s->running = 1;
          s->frameStartNs = now;
          StartFrame(s);
          s->nextFrameNs = now + FrameTiming(s).frameNs;
          RecordFrameClock(s, false);
        } else if ((was & LCCR0_ENB) && !(value & LCCR0_ENB)) {
          s->running = 0;  // a quick disable: the frame in progress is dropped
          s->regs[LCSR0 / 4] |= LCSR0_QD;
          for (Channel& c : s->ch) c.fetchCount = c.fetchBytes = 0;
          RecordFrameClock(s, false);
        }
        return;
      }
      case DEGRADE:
        if (!Pxa3xx()) {
          ReportGuestError("lcd-controller: write of 0x%x to 0x18, which the PXA27x does not have",
                           value);
          return;
        }
        r = value;
        return;
      case LCSR0:
      case LCSR1:
        r &= ~value;
        return;
      default:
        if (offset >= FBR0 && offset < FBR0 + 4 * kChannels) {
          r = value & 0xFFFFFFF3u;
          return;
        }
        r = value;
        return;
    }
  }

  static void StepPoll(LcdControllerState* s) {
    if (!Config().virtualTime) return;
    uint64_t step = s->pollStepSet ? s->pollStepNs : kDefaultPollStepNs;
    if (step) AdvanceTime(step);
  }

  static Timing FrameTiming(const LcdControllerState* s) {
    uint32_t c1 = s->regs[LCCR1 / 4], c2 = s->regs[LCCR2 / 4], c3 = s->regs[LCCR3 / 4];
    uint64_t lineClocks = uint64_t(Bits(c1, 0, 10) + 1) + Bits(c1, 10, 6) + 1 + Bits(c1, 16, 8) +
                          1 + Bits(c1, 24, 8) + 1;
    Timing t;
    t.vsyncLines = Bits(c2, 10, 6) + 1;
    t.activeFirst = Bits(c2, 24, 8);
    t.activeLines = Bits(c2, 0, 10) + 1;
    t.totalLines = t.activeFirst + t.activeLines + Bits(c2, 16, 8) + t.vsyncLines;
    uint64_t clocks = lineClocks * t.totalLines * 2 * (Bits(c3, 0, 8) + 1);
    t.frameNs = std::max<uint64_t>(clocks * 1000000000ull / kLclkHz, 1000);
    return t;
  }

  // Lets frames pass up to `now`. A run of frames that load exactly what the one before loaded
  // is passed over in one step.
  static void Advance(LcdControllerState* s, uint64_t now) {
    while (s->running && now >= s->nextFrameNs) {
      uint64_t frameNs = FrameTiming(s).frameNs;  // of the frame that starts now
      s->frameStartNs = s->nextFrameNs;
      s->nextFrameNs += frameNs;
      ++s->frames;
      bool changed = StartFrame(s);
      RecordFrameClock(s, false);
      if (!changed && now >= s->nextFrameNs) {
        uint64_t k = (now - s->nextFrameNs) / frameNs + 1;  // frames that repeat this one
        s->frameStartNs += k * frameNs;
        s->nextFrameNs += k * frameNs;
        s->frames += k;
      }
    }
  }

  // Records the frame clock of the frame in progress as a square wave, when it differs from what
  // was recorded last (or `always`): high during each frame's last VSW + 1 lines, or low then
  // with LCCR3 VSP; low while the controller is off.
  static void RecordFrameClock(const LcdControllerState* s, bool always) {
    if (!RecordingWaveforms() || !soc::ModuleIsPxa27x()) return;
    FrameClockRecord now;
    now.valid = true;
    now.running = s->running != 0;
    if (now.running) {
      Timing t = FrameTiming(s);
      now.periodNs = s->nextFrameNs - s->frameStartNs;
      now.highNs = now.periodNs * t.vsyncLines / t.totalLines;
      now.activeLow = (s->regs[LCCR3 / 4] & LCCR3_VSP) != 0;
    }
    FrameClockRecord& last = Recorded();
    // The signal appears once the controller has run in this process, so recordings of other
    // outputs do not carry a frame clock that never moved.
    if (!now.running && !(last.valid && last.running)) return;
    static const int signal = WaveformSignal("gpio.gpio74_frame_clock");
    if (!always && last.valid && last.running == now.running && last.periodNs == now.periodNs &&
        last.highNs == now.highNs && last.activeLow == now.activeLow)
      return;
    last = now;
    if (!now.running) {
      WaveformLevel(signal, NowNs(), 0);
    } else if (now.activeLow) {
      WaveformClocked(signal, s->frameStartNs, 1000000000ull, now.periodNs,
                      now.periodNs - now.highNs);
    } else {
      WaveformLevel(signal, s->frameStartNs, 0);
      WaveformClocked(signal, s->frameStartNs + now.periodNs - now.highNs, 1000000000ull,
                      now.periodNs, now.highNs);
    }
  }

  static void SampleFrameClock() {
    if (LcdControllerState* s = St()) RecordFrameClock(s, true);
  }

  static bool PlaneOn(const LcdControllerState* s, uint32_t c) {
    const uint32_t* r = s->regs;
    switch (c) {
      case 0:
        return !(Pxa3xx() && (r[DEGRADE / 4] & DEGRADE_ON));
      case 1:
        return (r[OVL1C1 / 4] & OVLC1_OEN) != 0;
      case 2:
        return (r[OVL2C1 / 4] & OVLC1_OEN) != 0;
      default: {
        uint32_t f = Bits(r[OVL2C2 / 4], 20, 3);
        return (r[OVL2C1 / 4] & OVLC1_OEN) && f >= 2 && f <= 4;
      }
    }
  }

  // Bytes a channel fetches per frame for its plane.
  static uint32_t FrameBytes(const LcdControllerState* s, uint32_t c) {
    const uint32_t* r = s->regs;
    if (c == 0) {
      uint32_t c3 = r[LCCR3 / 4];
      uint32_t code = Bits(c3, 24, 3) | (Bits(c3, 29, 1) << 3);
      uint64_t bits = uint64_t(Bits(r[LCCR1 / 4], 0, 10) + 1) * (Bits(r[LCCR2 / 4], 0, 10) + 1) *
                      soc::LcdBitsPerPixel(code);
      return uint32_t(bits / 8);
    }
    uint32_t c1 = r[(c == 1 ? OVL1C1 : OVL2C1) / 4];
    uint32_t w = Bits(c1, 0, 10) + 1, lines = Bits(c1, 10, 10) + 1;
    uint32_t format = c == 1 ? 0 : Bits(r[OVL2C2 / 4], 20, 3);
    if (c >= 3) {
      if (format == 2) return w * lines;
      if (format == 3) return w / 2 * lines;
      return w / 2 * ((lines + 1) / 2);
    }
    if (format == 1) return 4 * w * lines;
    if (format >= 2) return w * lines;
    return uint32_t(uint64_t(w) * lines * soc::LcdBitsPerPixel(Bits(c1, 20, 4)) / 8);
  }

  static bool ReadDescriptor(uint32_t address, Descriptor* d) {
    return PhysRead(address, d, sizeof *d);
  }

  static void LoadPalette(LcdControllerState* s, uint32_t source, uint32_t bytes) {
    bool wide = Bits(s->regs[LCCR4 / 4], 15, 2) != 0;
    uint32_t entries = std::min<uint32_t>(bytes / (wide ? 4 : 2), 256);
    for (uint32_t i = 0; i < entries; ++i) {
      uint32_t v = 0;
      if (!PhysRead(source + i * (wide ? 4 : 2), &v, wide ? 4 : 2)) {
        ReportGuestError("lcd-controller: palette load from 0x%08x outside memory", source);
        return;
      }
      s->palette[i] = v;
    }
  }

  static void SetEndOfFrame(LcdControllerState* s, uint32_t c) {
    const Channel& ch = s->ch[c];
    for (uint32_t i = 0; i < ch.fetchCount; ++i)
      if (ch.fetch[i].command & CMD_EOFINT) {
        if (c == 0)
          s->regs[LCSR0 / 4] |= LCSR0_EOF0;
        else
          s->regs[LCSR1 / 4] |= 1u << (c + 7);
        return;
      }
  }

  // The start of a frame: every channel loads its descriptors. True when something differs
  // from the frame before (a branch, a new FDADR, a channel that started, stopped or moved).
  static bool StartFrame(LcdControllerState* s) {
    bool changed = false;
    if (Pxa3xx()) s->regs[LCSR0 / 4] |= LCSR0_FRAME;
    for (uint32_t c = 0; c < kChannels; ++c) {
      Channel& ch = s->ch[c];
      SetEndOfFrame(s, c);
      uint32_t& fbr = s->regs[(FBR0 + 4 * c) / 4];
      bool on = PlaneOn(s, c);
      uint32_t start;
      if (fbr & FBR_BRA) {
        start = fbr & ~0xFu;
        if (fbr & FBR_BINT) {
          if (c == 0)
            s->regs[LCSR0 / 4] |= LCSR0_BS0;
          else
            s->regs[LCSR1 / 4] |= 1u << (c + 15);
        }
        fbr &= ~(FBR_BRA | FBR_BINT);
        changed = true;
      } else if (on && ch.fresh) {
        start = ch.fdadr;
        changed = true;
      } else if (on && ch.running && ch.last) {
        Descriptor last;
        start = ReadDescriptor(ch.last, &last) ? last.next & ~0xFu : ch.fdadr;
        if (start != ch.start) changed = true;
      } else {
        if (on) {
          if (c == 0)
            s->regs[LCSR0 / 4] |= LCSR0_IU0;
          else
            s->regs[LCSR1 / 4] |= 1u << (23 + c);
        }
        if (ch.running || ch.fetchCount) changed = true;
        ch.running = 0;
        ch.fetchCount = ch.fetchBytes = 0;
        continue;
      }
      Walk(s, c, start, on);
    }
    return changed;
  }

  // Loads the descriptors of channel c's frame from `start`.
  static void Walk(LcdControllerState* s, uint32_t c, uint32_t start, bool on) {
    Channel& ch = s->ch[c];
    uint32_t target = on ? FrameBytes(s, c) : 0;
    ch.start = start;
    ch.fetchCount = 0;
    ch.fetchBytes = 0;
    ch.fresh = 0;
    uint32_t address = start;
    for (uint32_t n = 0; n < kMaxFrameDescriptors; ++n) {
      Descriptor d;
      if (!ReadDescriptor(address, &d)) {
        ReportGuestError("lcd-controller: channel %u descriptor at 0x%08x outside memory", c,
                         address);
        s->regs[LCSR0 / 4] = (s->regs[LCSR0 / 4] & ~(7u << LCSR0_BERCH_SHIFT)) | LCSR0_BER |
                             (c << LCSR0_BERCH_SHIFT);
        ch.running = 0;
        ch.last = 0;
        ch.fdadr = address;
        return;
      }
      ch.last = address;
      ch.fdadr = d.next & ~0xFu;
      ch.fsadr = d.source;
      ch.fidr = d.frameId;
      ch.ldcmd = d.command;
      if (d.command & CMD_SOFINT) {
        if (c == 0)
          s->regs[LCSR0 / 4] |= LCSR0_SOF0;
        else
          s->regs[LCSR1 / 4] |= 1u << (c - 1);
      }
      uint32_t length = d.command & CMD_LENGTH;
      if (d.command & CMD_PAL) {
        LoadPalette(s, d.source, length);
      } else if (on) {
        ch.fetch[ch.fetchCount++] = Fetch{address, d.source, d.frameId, d.command};
        ch.fetchBytes += length;
      }
      if (!on || ch.fetchBytes >= target) break;
      address = d.next & ~0xFu;
      if (address == start && ch.fetchBytes == 0) break;  // a loop that fetches no picture
      if (ch.fetchCount == kMaxFrameDescriptors) break;
    }
    ch.running = on;
  }

  // FSADR (1), FIDR (2) or LDCMD (3) of the descriptor in progress: the fetch that the active
  // lines have reached, with the length still to fetch.
  static uint32_t InProgress(const LcdControllerState* s, uint32_t c, int which) {
    const Channel& ch = s->ch[c];
    if (ch.fetchCount == 0 || !s->running) {
      if (which == 1) return ch.fsadr;
      if (which == 2) return ch.fidr;
      return ch.fetchCount == 0 ? ch.ldcmd & ~CMD_LENGTH : ch.ldcmd;
    }
    Timing t = FrameTiming(s);
    uint64_t now = NowNs();
    uint64_t phase = now > s->frameStartNs ? now - s->frameStartNs : 0;
    uint64_t lineNs = std::max<uint64_t>(t.frameNs / t.totalLines, 1);
    uint64_t activeStart = uint64_t(t.activeFirst) * lineNs,
             activeNs = uint64_t(t.activeLines) * lineNs;
    uint64_t done = 0;
    if (phase >= activeStart + activeNs)
      done = ch.fetchBytes;
    else if (phase > activeStart)
      done = uint64_t(ch.fetchBytes) * (phase - activeStart) / activeNs;
    uint32_t at = 0;
    for (uint32_t i = 0; i < ch.fetchCount; ++i) {
      const Fetch& f = ch.fetch[i];
      uint32_t length = f.command & CMD_LENGTH;
      bool lastFetch = i + 1 == ch.fetchCount;
      if (done < uint64_t(at) + length || lastFetch) {
        uint32_t left = done >= uint64_t(at) + length ? 0 : uint32_t(uint64_t(at) + length - done);
        if (which == 1) return f.source;
        if (which == 2) return f.frameId;
        return (f.command & ~CMD_LENGTH) | left;
      }
      at += length;
    }
    return 0;
  }

  static bool FrameClockHigh(LcdControllerState* s) {
    StepPoll(s);
    Advance(s, NowNs());
    if (!s->running) return false;
    Timing t = FrameTiming(s);
    uint64_t phase = NowNs() - s->frameStartNs;
    uint64_t vsyncNs = t.frameNs * t.vsyncLines / t.totalLines;
    bool high = phase >= t.frameNs - vsyncNs;
    return (s->regs[LCCR3 / 4] & LCCR3_VSP) ? !high : high;
  }

  static void Scan(LcdControllerState* s, soc::LcdScanout& out) {
    Advance(s, NowNs());
    const uint32_t* r = s->regs;
    out.enabled = s->running != 0;
    out.width = Bits(r[LCCR1 / 4], 0, 10) + 1;
    out.height = Bits(r[LCCR2 / 4], 0, 10) + 1;
    out.colourFill = Pxa3xx() && (r[DEGRADE / 4] & DEGRADE_ON);
    uint32_t bgr = r[DEGRADE / 4];
    out.fillRgb = (bgr & 0xFFu) << 16 | (bgr & 0xFF00u) | ((bgr >> 16) & 0xFFu);
    out.paletteFormat = Bits(r[LCCR4 / 4], 15, 2);
    std::memcpy(out.palette, s->palette, sizeof out.palette);
    for (int k = 0; k < 3; ++k) out.blend[k] = Bits(r[LCCR4 / 4], 3 * k, 3);
    out.overlaysAbove = (r[LCCR0 / 4] & LCCR0_OUC) != 0;
    out.overlay2Format = Bits(r[OVL2C2 / 4], 20, 3);
    uint32_t c3 = r[LCCR3 / 4];
    Plane(s, 0, true, 0, 0, out.width, out.height, Bits(c3, 24, 3) | (Bits(c3, 29, 1) << 3),
          out.base);
    uint32_t o1 = r[OVL1C1 / 4], p1 = r[OVL1C2 / 4];
    Plane(s, 1, PlaneOn(s, 1), Bits(p1, 0, 10), Bits(p1, 10, 10), Bits(o1, 0, 10) + 1,
          Bits(o1, 10, 10) + 1, Bits(o1, 20, 4), out.overlay1);
    uint32_t o2 = r[OVL2C1 / 4], p2 = r[OVL2C2 / 4];
    for (uint32_t k = 0; k < 3; ++k)
      Plane(s, 2 + k, PlaneOn(s, 2 + k), Bits(p2, 0, 10), Bits(p2, 10, 10), Bits(o2, 0, 10) + 1,
            Bits(o2, 10, 10) + 1, Bits(o2, 20, 4), out.overlay2[k]);
  }

  static void Plane(const LcdControllerState* s, uint32_t c, bool on, uint32_t x, uint32_t y,
                    uint32_t w, uint32_t h, uint32_t bpp, soc::LcdPlaneScan& p) {
    const Channel& ch = s->ch[c];
    p.on = on && s->running && ch.fetchCount > 0;
    p.x = x;
    p.y = y;
    p.width = w;
    p.height = h;
    p.bppCode = bpp;
    p.fetches.clear();
    for (uint32_t i = 0; i < ch.fetchCount; ++i)
      p.fetches.push_back(soc::LcdFetch{ch.fetch[i].source, ch.fetch[i].command & CMD_LENGTH});
  }

  static void SetPollStep(uint64_t ns) {
    if (LcdControllerState* s = St()) {
      s->pollStepSet = 1;
      s->pollStepNs = ns;
    }
  }

  static uint32_t PaletteWord(uint32_t i) {
    LcdControllerState* s = St();
    if (!s || i >= 256) return 0;
    Advance(s, NowNs());
    return s->palette[i];
  }

  static bool FrameClock() {
    LcdControllerState* s = St();
    return s && FrameClockHigh(s);
  }

  static void TakeScan(soc::LcdScanout& out) {
    if (LcdControllerState* s = St()) Scan(s, out);
  }

 private:
  static LcdControllerState* St() { return State<LcdControllerState>("lcd-controller"); }
};

}  // namespace

KV_REGISTER_BLOCK(LcdController)

namespace {
void SampleFrameClock() {
  soc::DeviceStateGuard g;
  LcdController::SampleFrameClock();
}
struct FrameClockSource {
  FrameClockSource() { AddWaveformSource(SampleFrameClock); }
} g_frameClockSource;
}  // namespace

namespace soc {

void TakeLcdScanout(LcdScanout& out) {
  DeviceStateGuard g;
  LcdController::TakeScan(out);
}

bool LcdFrameClockHigh() {
  DeviceStateGuard g;
  return LcdController::FrameClock();
}

}  // namespace soc

void SetLcdPollStep(uint64_t ns) {
  soc::DeviceStateGuard g;
  LcdController::SetPollStep(ns);
}

uint32_t LcdPaletteWord(uint32_t index) {
  soc::DeviceStateGuard g;
  return LcdController::PaletteWord(index);
}

}  // namespace vm
