// What the monitor shows of a module: one sample of its state, copied out of the watched module
// in one go and rendered afterwards (HTML, JSON) without touching the module again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/display/display.h"
#include "host/soc/sja1000.h"
#include "host/vmodule.h"

namespace monitor {

struct PwmView {
  int output = 0;
  bool running = false;
  double frequencyHz = 0, periodNs = 0, duty = 0;
  uint32_t dutyRaw = 0;
};

struct ClockView {
  std::string name;       // the enable bit's name in the data sheet
  std::string reg;        // the enable register
  unsigned bit = 0;
  bool on = false;
};

struct DmaChannelView {
  int channel = 0;
  bool allocated = false;     // the DMA library's table gives it a usage label
  std::string label;          // as the table holds it (bytes, up to the first zero)
  uint32_t requestLine = 0;   // as allocated
  bool running = false;
  uint32_t bytesLeft = 0;     // DCMD LEN as the controller left it
  uint32_t dcsr = 0;
  std::vector<std::string> causes;   // interrupt causes latched in DCSR
};

struct CanControllerView {
  int controller = 0;
  uint8_t mode = 0, status = 0, rxErrors = 0, txErrors = 0;
  std::vector<vm::CanCarriedFrame> frames;
};

struct TraceView {
  vm::RecentTraceEntry entry;
  std::string block;          // register block of the address, "kernel" or "gate"
};

struct Sample {
  uint64_t number = 0;        // counts the samples taken
  std::string segment;
  bool present = false;       // the module is there (otherwise the rest is its last state)
  bool everSeen = false;
  std::string message;        // why it is not there
  uint32_t mainId = 0;
  std::string processor;
  uint32_t osMajor = 0, osMinor = 0, osBuild = 0;
  uint64_t nowNs = 0;
  bool virtualTime = false;
  std::vector<PwmView> pwm;
  std::vector<ClockView> clocks;
  bool dmaTable = false;      // some process has the DMA library's table
  std::vector<DmaChannelView> dma;
  std::vector<CanControllerView> can;
  vm::PanelPicture panel;     // 0 x 0: no panel driven
  uint64_t panelHash = 0;
  std::string debug;          // the tail of the debug output, as the module holds it
  std::vector<TraceView> trace;
};

// Copies the state of the module this process watches (vm::Watch) into `out`. Runs on the one
// thread that uses the host's calls.
void TakeSample(Sample& out);

// The name of a processor by its main ID register.
std::string ProcessorName(uint32_t mainId);

}  // namespace monitor
