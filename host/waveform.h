// Waveforms of the module's outputs on module time, written as Value Change Dump files (the
// IEEE 1364 format that GTKWave and PulseView open).
//
// Recording is per process and off until vm::RecordWaveforms(true) or ModuleConfig::waveforms;
// Boot forgets what was recorded. While it is on, models that drive outputs record each change
// of an output's level or pattern at the module time it happens; vm::WriteVcd then writes the
// edges of every signal for a span of module time.
//
// A model that drives an output (the PWM outputs do this; the LCD frame clock is another):
//
//   int line = vm::WaveformSignal("lcd.frame_clock");     // once, by name; "." makes scopes
//   if (vm::RecordingWaveforms()) {
//     vm::WaveformLevel(line, vm::NowNs(), 1);             // high from now on
//     // or an output that toggles by itself: 60 Hz, high for the first 1 of every 100 counts
//     vm::WaveformClocked(line, vm::NowNs(), 6000, 100, 1);
//   }
//   vm::AddWaveformSource(&SampleMyOutputs);              // called when recording starts
//
// Host code (C++17).
#pragma once

#include <cstdint>
#include <string>

#include "host/vmodule.h"

namespace vm {

KV_HOST_API void RecordWaveforms(bool on);
KV_HOST_API bool RecordingWaveforms();

// The signal of that name, made on first use: `width` bits (1 to 32), unknown until it is set.
// Names are letters, digits, '_' and '.', at most 63 characters; -1 for any other name, or a
// width that differs from the signal's.
KV_HOST_API int WaveformSignal(const std::string& name, unsigned width = 1);

// From module time `ns` on, the signal holds `value`. A change recorded at an earlier time than
// the signal's last one is taken at that last time (module time does not go back).
KV_HOST_API void WaveformLevel(int signal, uint64_t ns, uint32_t value);
// From `ns` on, a 1-bit signal is a square wave counted by a clock of `clockHz`: it rises at `ns`
// and every `periodCounts` counts after, and falls `highCounts` counts after each rise. A
// highCounts of 0 is low throughout, one of periodCounts or more high throughout.
KV_HOST_API void WaveformClocked(int signal, uint64_t ns, uint64_t clockHz, uint64_t periodCounts,
                                 uint64_t highCounts);

// A function that records its signals' present values; it runs whenever recording starts
// (also at a Boot that records).
KV_HOST_API void AddWaveformSource(void (*sample)());
// Runs every source now, while recording. A process that watches a module it does not drive
// (vm::Watch) sees no writes, and records what the outputs do by sampling them this way.
KV_HOST_API void SampleWaveformSources();

// Forgets every recorded change (signals stay known).
KV_HOST_API void ClearWaveforms();

// Writes the edges of every signal in module time [fromNs, toNs] to `path`: each signal's value
// at fromNs, then each change, at timestamps in nanoseconds of module time. False, with the
// reason in *error, when the span is empty, it would take more than `maxChanges` changes, or
// the file cannot be written.
KV_HOST_API bool WriteVcd(const std::string& path, uint64_t fromNs, uint64_t toNs,
                          std::string* error = nullptr, uint64_t maxChanges = 50000000);

}  // namespace vm
