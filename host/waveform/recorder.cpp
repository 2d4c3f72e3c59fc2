// The waveform recorder: per signal, the list of what it did from each recorded change on (a
// level, or a square wave counted by a clock), and the writer that turns a span of it into a
// Value Change Dump. A toggling output is one entry however long it runs; its edges are worked
// out only when a file is written, exactly on the counting clock (times rounded down to 1 ns).
#include "host/waveform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <queue>
#include <string>
#include <vector>

namespace vm {
namespace {

constexpr size_t kMaxChangesPerSignal = 1u << 20;   // the oldest go first past this
constexpr uint64_t kNsPerSecond = 1000000000ull;

struct Change {
  uint64_t at = 0;
  bool clocked = false;
  uint32_t value = 0;                    // level
  uint64_t clockHz = 0, period = 0, high = 0;
  bool operator==(const Change& o) const {
    return clocked == o.clocked &&
           (clocked ? clockHz == o.clockHz && period == o.period && high == o.high
                    : value == o.value);
  }
};

struct Signal {
  std::string name;
  unsigned width = 1;
  std::deque<Change> changes;   // in time order
  bool dropped = false;         // older changes were let go: before the first, unknown
};

struct Recorder {
  std::mutex lock;
  std::vector<Signal> signals;
  std::vector<void (*)()> sources;
};

// Whether recording is on: asked on every write that a waveform source watches.
std::atomic<bool> g_recording{false};

Recorder& R() {
  static Recorder* r = new Recorder();  // used until the process ends
  return *r;
}

bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > 63 || name.front() == '.' || name.back() == '.') return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || (c == '.' && name[i - 1] != '.');
    if (!ok) return false;
  }
  return true;
}

void Record(int signal, Change c) {
  Recorder& r = R();
  if (!g_recording.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> g(r.lock);
  if (signal < 0 || size_t(signal) >= r.signals.size()) return;
  Signal& s = r.signals[size_t(signal)];
  if (!c.clocked && s.width < 32) c.value &= (1u << s.width) - 1;
  if (!s.changes.empty()) {
    Change& last = s.changes.back();
    if (c == last) return;            // nothing changes (a running wave keeps its phase)
    if (c.at <= last.at) {
      c.at = last.at;
      last = c;
      if (s.changes.size() > 1 && s.changes[s.changes.size() - 2] == last) s.changes.pop_back();
      return;
    }
  }
  s.changes.push_back(c);
  if (s.changes.size() > kMaxChangesPerSignal) {
    s.changes.pop_front();
    s.dropped = true;
  }
}

// Nanoseconds that `counts` counts of a clock of `hz` take, rounded down, without overflow.
uint64_t CountsToNs(uint64_t counts, uint64_t hz) {
  return (counts / hz) * kNsPerSecond + ((counts % hz) * kNsPerSecond) / hz;
}

// Whole counts of a clock of `hz` in `ns` nanoseconds.
uint64_t NsToCounts(uint64_t ns, uint64_t hz) {
  return (ns / kNsPerSecond) * hz + ((ns % kNsPerSecond) * hz) / kNsPerSecond;
}

const uint32_t kUnknown = 0xFFFFFFFFu;   // as a value: 'x' (never set, or let go)

// The changes of one signal in time order, one at a time.
class Edges {
 public:
  Edges(const Signal& s, uint64_t from) : s_(s) {
    // Start in the change in force at `from` (or the first one after it).
    while (i_ + 1 < s_.changes.size() && s_.changes[i_ + 1].at <= from) ++i_;
    if (s_.changes.empty()) {
      done_ = true;
      return;
    }
    const Change& c = s_.changes[i_];
    if (c.clocked && Toggles(c) && from > c.at) {
      // Skip whole periods before `from`; the edges left fold into the value at `from`.
      uint64_t periods = NsToCounts(from - c.at, c.clockHz) / c.period;
      edge_ = periods > 1 ? 2 * (periods - 1) : 0;
    }
    Load();
  }
  bool Done() const { return done_; }
  uint64_t Time() const { return time_; }
  uint32_t Value() const { return value_; }
  void Next() {
    const Change& c = s_.changes[i_];
    if (c.clocked && Toggles(c)) {
      ++edge_;
      Load();
      if (i_ + 1 >= s_.changes.size() || time_ < s_.changes[i_ + 1].at) return;
    }
    ++i_;
    edge_ = 0;
    if (i_ >= s_.changes.size()) {
      done_ = true;
      return;
    }
    Load();
  }

 private:
  static bool Toggles(const Change& c) { return c.high > 0 && c.high < c.period && c.clockHz; }
  void Load() {
    const Change& c = s_.changes[i_];
    if (!c.clocked) {
      time_ = c.at;
      value_ = c.value;
    } else if (!Toggles(c)) {
      time_ = c.at;
      value_ = (c.high > 0 && c.clockHz) ? 1u : 0u;
    } else {
      uint64_t counts = (edge_ / 2) * c.period + ((edge_ & 1) ? c.high : 0);
      time_ = c.at + CountsToNs(counts, c.clockHz);
      value_ = (edge_ & 1) ? 0u : 1u;
    }
  }
  const Signal& s_;
  size_t i_ = 0;
  uint64_t edge_ = 0;
  uint64_t time_ = 0;
  uint32_t value_ = 0;
  bool done_ = false;
};

std::string Identifier(size_t index) {
  std::string id;
  do {
    id += char('!' + index % 94);
    index /= 94;
  } while (index);
  return id;
}

void PutValue(FILE* f, const Signal& s, uint32_t v, const std::string& id) {
  if (s.width == 1) {
    std::fprintf(f, "%c%s\n", v == kUnknown ? 'x' : char('0' + (v & 1)), id.c_str());
    return;
  }
  if (v == kUnknown) {
    std::fprintf(f, "bx %s\n", id.c_str());
    return;
  }
  char bits[33];
  int n = 0;
  for (int b = int(s.width) - 1; b >= 0; --b)
    if (n || ((v >> b) & 1) || b == 0) bits[n++] = char('0' + ((v >> b) & 1));
  bits[n] = 0;
  std::fprintf(f, "b%s %s\n", bits, id.c_str());
}

std::vector<std::string> Split(const std::string& name) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t dot; (dot = name.find('.', start)) != std::string::npos; start = dot + 1)
    parts.push_back(name.substr(start, dot - start));
  parts.push_back(name.substr(start));
  return parts;
}

}  // namespace

void RecordWaveforms(bool on) {
  Recorder& r = R();
  bool was = g_recording.exchange(on);
  if (!on || was) return;
  std::vector<void (*)()> sources;
  {
    std::lock_guard<std::mutex> g(r.lock);
    sources = r.sources;
  }
  for (auto sample : sources) sample();
}

void SampleWaveformSources() {
  Recorder& r = R();
  if (!g_recording.load()) return;
  std::vector<void (*)()> sources;
  {
    std::lock_guard<std::mutex> g(r.lock);
    sources = r.sources;
  }
  for (auto sample : sources) sample();
}

bool RecordingWaveforms() { return g_recording.load(std::memory_order_relaxed); }

int WaveformSignal(const std::string& name, unsigned width) {
  if (!ValidName(name) || width < 1 || width > 32) return -1;
  Recorder& r = R();
  std::lock_guard<std::mutex> g(r.lock);
  for (size_t i = 0; i < r.signals.size(); ++i)
    if (r.signals[i].name == name) return r.signals[i].width == width ? int(i) : -1;
  Signal s;
  s.name = name;
  s.width = width;
  r.signals.push_back(std::move(s));
  return int(r.signals.size() - 1);
}

void WaveformLevel(int signal, uint64_t ns, uint32_t value) {
  Change c;
  c.at = ns;
  c.value = value;
  Record(signal, c);
}

void WaveformClocked(int signal, uint64_t ns, uint64_t clockHz, uint64_t periodCounts,
                     uint64_t highCounts) {
  Change c;
  c.at = ns;
  c.clocked = true;
  c.clockHz = clockHz;
  c.period = periodCounts;
  c.high = highCounts;
  if (!clockHz || !periodCounts) c.high = 0;   // a clock that does not count: low
  Record(signal, c);
}

void AddWaveformSource(void (*sample)()) {
  if (!sample) return;
  Recorder& r = R();
  {
    std::lock_guard<std::mutex> g(r.lock);
    r.sources.push_back(sample);
  }
  if (g_recording.load()) sample();
}

void ClearWaveforms() {
  Recorder& r = R();
  std::lock_guard<std::mutex> g(r.lock);
  for (auto& s : r.signals) {
    s.changes.clear();
    s.dropped = false;
  }
}

bool WriteVcd(const std::string& path, uint64_t fromNs, uint64_t toNs, std::string* error,
              uint64_t maxChanges) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (toNs <= fromNs) return fail("the span is empty: it must end after it starts");
  Recorder& r = R();
  std::vector<Signal> signals;
  {
    std::lock_guard<std::mutex> g(r.lock);
    signals = r.signals;
  }
  // Declared in name order, so that each scope is one block.
  std::vector<size_t> order(signals.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(),
            [&](size_t a, size_t b) { return signals[a].name < signals[b].name; });
  std::vector<std::string> ids(signals.size());
  for (size_t n = 0; n < order.size(); ++n) ids[order[n]] = Identifier(n);

  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return fail("cannot write " + path + ": " + std::strerror(errno));
  char date[64];
  std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&now));
  std::fprintf(f, "$date\n  %s\n$end\n$version\n  Kalvero virtual module\n$end\n", date);
  std::fprintf(f, "$comment\n  module time %llu ns to %llu ns\n$end\n$timescale 1ns $end\n",
               (unsigned long long)fromNs, (unsigned long long)toNs);
  std::vector<std::string> open;
  for (size_t i : order) {
    std::vector<std::string> parts = Split(signals[i].name);
    std::string leaf = parts.back();
    parts.pop_back();
    if (parts.empty()) parts.push_back("module");
    size_t common = 0;
    while (common < open.size() && common < parts.size() && open[common] == parts[common]) ++common;
    while (open.size() > common) {
      std::fprintf(f, "$upscope $end\n");
      open.pop_back();
    }
    for (size_t p = common; p < parts.size(); ++p) {
      std::fprintf(f, "$scope module %s $end\n", parts[p].c_str());
      open.push_back(parts[p]);
    }
    std::fprintf(f, "$var wire %u %s %s $end\n", signals[i].width, ids[i].c_str(), leaf.c_str());
  }
  while (!open.empty()) {
    std::fprintf(f, "$upscope $end\n");
    open.pop_back();
  }
  std::fprintf(f, "$enddefinitions $end\n");

  // Each signal's value at fromNs, then the changes of all signals merged by time.
  std::vector<Edges> edges;
  std::vector<uint32_t> value(signals.size(), kUnknown);
  edges.reserve(signals.size());
  using Due = std::pair<uint64_t, size_t>;   // time, signal
  std::priority_queue<Due, std::vector<Due>, std::greater<Due>> due;
  for (size_t i = 0; i < signals.size(); ++i) {
    edges.emplace_back(signals[i], fromNs);
    Edges& e = edges.back();
    bool unknownBefore = signals[i].dropped;
    while (!e.Done() && e.Time() <= fromNs) {
      value[i] = e.Value();
      e.Next();
    }
    if (unknownBefore && !signals[i].changes.empty() && signals[i].changes.front().at > fromNs)
      value[i] = kUnknown;
    if (!e.Done() && e.Time() <= toNs) due.push({e.Time(), i});
  }
  std::fprintf(f, "#%llu\n$dumpvars\n", (unsigned long long)fromNs);
  for (size_t i : order) PutValue(f, signals[i], value[i], ids[i]);
  std::fprintf(f, "$end\n");

  uint64_t written = 0, last = fromNs;
  bool ok = true;
  while (!due.empty()) {
    uint64_t t = due.top().first;
    bool stamped = false;
    while (!due.empty() && due.top().first == t) {
      size_t i = due.top().second;
      due.pop();
      Edges& e = edges[i];
      uint32_t v = e.Value();
      if (v != value[i]) {
        if (!stamped) {
          std::fprintf(f, "#%llu\n", (unsigned long long)t);
          stamped = true;
          last = t;
        }
        PutValue(f, signals[i], v, ids[i]);
        value[i] = v;
        ++written;
      }
      e.Next();
      if (!e.Done() && e.Time() <= toNs) due.push({e.Time(), i});
    }
    if (written > maxChanges) {
      ok = false;
      break;
    }
  }
  if (ok && last < toNs) std::fprintf(f, "#%llu\n", (unsigned long long)toNs);
  bool closed = std::fflush(f) == 0 && !std::ferror(f);
  closed = std::fclose(f) == 0 && closed;
  if (!ok || !closed) {
    std::remove(path.c_str());
    if (!ok)
      return fail("the span holds more than " + std::to_string(maxChanges) +
                  " changes: write a shorter one");
    return fail("cannot write " + path);
  }
  return true;
}

}  // namespace vm
