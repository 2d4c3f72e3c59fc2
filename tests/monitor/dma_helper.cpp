// A third process of the module for the monitor's tests: it attaches to the module, allocates a
// DMA channel on a request line with a usage label, prints the channel number and holds it until
// its standard input closes.
//   monitor_dma_helper SEGMENT REQUEST-LINE LABEL-HEX
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "dma/ferrox.h"
#include "host/vmodule.h"

int main(int argc, char** argv) {
  if (argc != 4 || !vm::Attach(argv[1])) return 2;
  std::string label;
  for (const char* p = argv[3]; p[0] && p[1]; p += 2) label += char(std::strtoul(std::string(p, 2).c_str(), nullptr, 16));
  DMAInit();
  LONG channel = DMAAllocChannel(DWORD(std::atoi(argv[2])));
  if (channel < 0) return 3;
  DMASetChannelUsage(DWORD(channel), reinterpret_cast<const BYTE*>(label.data()), DWORD(label.size()));
  std::printf("%ld\n", long(channel));
  std::fflush(stdout);
  char c;
  while (read(0, &c, 1) > 0) {
  }
  DMAReleaseChannel(DWORD(channel));
  DMADeInit();
  return 0;
}
