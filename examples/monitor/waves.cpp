/*
 * Records changes of the watched module's outputs in module time and hands back a window of them
 * as VCD text. Restart comes first: it sets the start time and the flag without which Observe does
 * nothing and Write refuses. Write lets the host fill a memory file, then reads that back into the
 * caller's string.
 */
#include "examples/monitor/waves.h"

#include <sys/mman.h>
#include <unistd.h>

#include "host/vmodule.h"
#include "host/waveform.h"

namespace monitor {

// Bound on one file: a fast output over a long span is asked for in a shorter one.
constexpr uint64_t kMaxChanges = 1000000;

void Waves::Restart() {
  vm::RecordWaveforms(false);
  vm::ClearWaveforms();
  startNs_ = vm::NowNs();
  vm::RecordWaveforms(true);   // records every output's present state
  recording_ = true;
}

void Waves::Observe() {
  if (recording_) vm::SampleWaveformSources();
}

bool Waves::Write(double seconds, std::string* out, std::string* error, bool* recorded) {
  *recorded = recording_;
  if (!recording_) {
    *error = "no module has been watched yet, so nothing is recorded";
    return false;
  }
  uint64_t now = vm::NowNs();
  uint64_t span = uint64_t(seconds * 1e9);
  // Cuts the window at the start of the recording: 3 s after Restart, a request for 10 s gives 3
  // s.
  uint64_t from = now - startNs_ > span ? now - span : startNs_;
  if (now <= from) now = from + 1;
  int fd = memfd_create("kalvero-monitor-waves", MFD_CLOEXEC);
  if (fd < 0) {
    *error = "no memory file for the waveforms";
    return false;
  }
  // WriteVcd takes a path, which the unnamed memory file gets through /proc/self/fd; the
  // descriptor must stay open until the text is read back.
  bool ok = vm::WriteVcd("/proc/self/fd/" + std::to_string(fd), from, now, error, kMaxChanges);
  if (!ok) *error += " (a shorter span: /waves.vcd?seconds=S)";
  off_t size = ok ? lseek(fd, 0, SEEK_END) : -1;
  if (ok && size >= 0) {
    out->resize(size_t(size));
    ok = size == 0 || pread(fd, &(*out)[0], out->size(), 0) == ssize_t(size);
  }
  close(fd);
  return ok;
}

}  // namespace monitor
