// One sample of the watched module, taken through the host's inspection calls on this process's
// private copy of the module's state (vm::Watch): nothing here reaches the module's processes.
#include "examples/monitor/view.h"

#include <cstring>

#include "dma/ferrox.h"
#include "examples/monitor/clock_names.h"
#include "host/device.h"
#include "host/soc/clock_pwm.h"
#include "host/soc/dma_controller.h"
#include "host/sync/objects.h"

namespace monitor {
namespace {

// Looks at the top byte only, so different models with that byte all match. The result selects the
// fallback in ProcessorName and decides whether TakeSample reads the DMA channels and the panel.
bool IsXscale(uint32_t mainId) { return (mainId >> 24) == 0x69u; }

void TakeClocks(Sample& s) {
  unsigned n = 0;
  const ClockEnableRegister* regs = ClockEnableRegisters(s.mainId, &n);
  for (unsigned r = 0; r < n; ++r) {
    // Each register is read once and its bits are taken from that one value, so they agree with
    // one another. If no registers are known for the processor, n is 0 and the list stays empty.
    uint32_t value = vm::PeekRegister(regs[r].physical);
    for (unsigned b = 0; b < regs[r].count; ++b) {
      ClockView c;
      c.name = regs[r].bits[b].name;
      c.reg = regs[r].name;
      c.bit = regs[r].bits[b].bit;
      c.on = (value >> c.bit) & 1u;
      s.clocks.push_back(c);
    }
  }
}

void TakeDma(Sample& s) {
  DmaSharedTable table;
  // The table's contents count only if this call succeeded, so every use of them below depends on
  // dmaTable. The channel registers are read either way.
  s.dmaTable = vm::PeekNamedMapping(u"SorvaneDmaGlobals", &table, sizeof table);
  for (uint32_t ch = 0; ch < DMA_CHANNELS; ++ch) {
    vm::DmaChannelRegisters r = vm::DmaPeekChannel(ch);
    DmaChannelView v;
    v.channel = int(ch);
    v.allocated = s.dmaTable && table.usageLabel[ch][0] != 0;
    if (v.allocated) {
      const char* label = reinterpret_cast<const char*>(table.usageLabel[ch]);
      // strnlen bounds the length because a label that fills its field may have no terminating
      // zero.
      v.label.assign(label, strnlen(label, DMA_LABEL_BYTES));
      v.requestLine = table.requestLine[ch];
    }
    v.dcsr = r.dcsr;
    v.running = (r.dcsr & DCSR_RUN) != 0;
    v.bytesLeft = r.dcmd & DCMD_LEN;
    static const struct {
      uint32_t bit;
      const char* name;
    } kCauses[] = {{1u << 0, "BUSERRINTR"}, {1u << 1, "STARTINTR"}, {1u << 2, "ENDINTR"},
                   {1u << 3, "STOPINTR"},   {1u << 9, "EORINT"}};
    for (const auto& c : kCauses)
      if (r.dcsr & c.bit) v.causes.push_back(c.name);
    // A channel is listed while a process holds it or once it has been programmed (a channel
    // as reset leaves it is stopped and nothing else).
    if (v.allocated || (r.dcsr & ~uint32_t(DCSR_STOPINTR)) || r.dcmd || r.ddadr) s.dma.push_back(v);
  }
}

// Every controller gets an entry, even an idle one, so the position in the list equals the
// controller number.
void TakeCan(Sample& s) {
  for (int c = 0; c < vm::kSja1000Count; ++c) {
    CanControllerView v;
    v.controller = c;
    v.mode = vm::Sja1000PeekRegister(c, 0);
    v.status = vm::Sja1000PeekRegister(c, 2);
    v.rxErrors = vm::Sja1000PeekRegister(c, 14);
    v.txErrors = vm::Sja1000PeekRegister(c, 15);
    v.frames = vm::Sja1000RecentFrames(c);
    s.can.push_back(std::move(v));
  }
}

void TakePanel(Sample& s) {
  vm::TakePanelPicture(s.panel);
  uint64_t h = 1469598103934665603ull;   // FNV-1a over the size and the pixels
  auto mix = [&h](uint32_t v) {
    // Folds in the four bytes from lowest to highest, so 0x01020304 goes in as 04, 03, 02, 01
    // whatever the host's byte order. Mixing the size in as well separates pictures with the same
    // pixels but a different shape, such as 2 x 3 and 3 x 2.
    for (int i = 0; i < 4; ++i) h = (h ^ ((v >> (8 * i)) & 0xFFu)) * 1099511628211ull;
  };
  mix(s.panel.width);
  mix(s.panel.height);
  for (uint32_t p : s.panel.pixels) mix(p);
  s.panelHash = h;
}

// Gives each entry the block name that the page's trace filter works with. A register address that
// belongs to no block is grouped under "register file", so no entry is left without a name.
void TakeTrace(Sample& s) {
  for (const vm::RecentTraceEntry& e : vm::RecentTrace()) {
    TraceView t;
    t.entry = e;
    switch (t.entry.kind) {
      case vm::TraceEntry::RegisterRead:
      case vm::TraceEntry::RegisterWrite:
        if (vm::RegisterBlock* b = vm::FindRegisterBlock(t.entry.address))
          t.block = b->Name();
        else
          t.block = "register file";
        break;
      case vm::TraceEntry::GateRequest:
        t.block = "gate";
        break;
      default:
        t.block = "kernel";
        break;
    }
    s.trace.push_back(std::move(t));
  }
}

}  // namespace

// The whole main ID has to match a case; an ID that differs in any bit gets the general name
// instead.
std::string ProcessorName(uint32_t mainId) {
  switch (mainId) {
    case vm::kMainIdPxa270: return "PXA270";
    case vm::kMainIdPxa300: return "PXA300";
    case vm::kMainIdPxa310: return "PXA310";
    case vm::kMainIdPxa320: return "PXA320";
    case vm::kMainIdPxa3xxCode7: return "PXA3xx (product 7)";
    case vm::kMainIdTegra2: return "Tegra 2 (Cortex-A9 r1p0)";
    case vm::kMainIdTegra3: return "Tegra 3 (Cortex-A9 r2p9)";
    default: break;
  }
  return IsXscale(mainId) ? "XScale" : "unknown processor";
}

// The lists are appended to, so the caller passes a Sample whose lists are empty; a reused one
// would hold old entries too. The main ID is stored first because TakeClocks and the XScale test
// read it from the sample. The segment, message, present and everSeen fields are not set here.
void TakeSample(Sample& s) {
  const vm::ModuleConfig& c = vm::Config();
  s.mainId = c.mainId;
  s.processor = ProcessorName(c.mainId);
  s.osMajor = c.osMajor;
  s.osMinor = c.osMinor;
  s.osBuild = c.osBuild;
  s.virtualTime = c.virtualTime;
  s.nowNs = vm::NowNs();
  for (int n = 0; n < 4; ++n) {
    vm::PwmWaveform w = vm::PwmOutput(n);
    PwmView p;
    p.output = n;
    p.running = w.enabled;
    p.frequencyHz = w.frequencyHz;
    p.periodNs = w.periodNs;
    p.duty = w.duty;
    p.dutyRaw = w.dutyRaw;
    s.pwm.push_back(p);
  }
  TakeClocks(s);
  // On other processors the DMA and panel fields keep the values they came in with.
  if (IsXscale(s.mainId)) {
    TakeDma(s);
    TakePanel(s);
  }
  TakeCan(s);
  s.debug = vm::RecentDebugOutput();
  TakeTrace(s);
}

}  // namespace monitor
