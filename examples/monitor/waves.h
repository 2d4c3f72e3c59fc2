// The waveforms of the watched module's outputs, recorded by the host's waveform recorder from
// what each look at the module shows (so changes are placed at the look that saw them: at most
// a tenth of a second late while the page is watched, a second otherwise).
#pragma once

#include <cstdint>
#include <string>

namespace monitor {

class Waves {
 public:
  // A module is watched afresh: forget what was recorded and record from now on.
  void Restart();
  // Records what the outputs do now.
  void Observe();
  // The last `seconds` of module time (from the start of the recording at most) as VCD text.
  // False with the reason: nothing recorded yet (*recorded false), or the span would be too large.
  bool Write(double seconds, std::string* out, std::string* error, bool* recorded);

 private:
  bool recording_ = false;
  uint64_t startNs_ = 0;
};

}  // namespace monitor
