// The CAN section: replays a candump -l log into the board's SJA1000 controllers and prints what
// the driver takes from the Irquen routine's receive rings, in the same format, with the driver's
// wake-ups and the rings' overflow flag.
//
// The replay keeps the log's time. The driver acknowledges a wake-up at once but empties the ring
// only every 10 ms of log time, as a busy driver thread would; a burst that outruns it fills the
// ring, and the routine drops frames and sets the overflow flag.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "demo.h"
#include "examples/can_driver/can_driver.h"
#include "host/interrupts/interrupts.h"
#include "host/soc/sja1000.h"
#include "host/vmodule.h"

namespace {

// Turns a text log into bus traffic and prints what comes out at the driver's end. RunCan parses
// the whole log through ParseLine before it boots the module, so a bad line costs only a message.
// Each LogFrame then goes into its controller, the interrupt work is allowed to finish, and every
// controller is checked for a wake-up. The woken flags and nextRun link those wake-ups to the
// periodic drain, so frames are printed with the time of the drain, not of their arrival. Whatever
// no wake-up covered is taken after the last drain.
struct LogFrame {
  std::string stamp;   // as written, without the parentheses
  uint64_t micros = 0;
  int controller = 0;
  vm::CanBusFrame frame;
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Eight digits at most keep the 32-bit shift from losing high bits. *out is written only on
// success, so a failed parse leaves the caller's value as it was.
bool ParseHex(const std::string& s, uint32_t* out) {
  if (s.empty() || s.size() > 8) return false;
  uint32_t v = 0;
  for (char c : s) {
    int d = HexDigit(c);
    if (d < 0) return false;
    v = v << 4 | static_cast<uint32_t>(d);
  }
  *out = v;
  return true;
}

// "(1700000000.000000) can0 123#DEADBEEF": 3 hex digits a standard identifier, 8 an extended
// one; "#R" (with an optional length digit) a remote frame; "_X" after 8 data bytes a length code
// of 9 to 15.
bool ParseLine(const std::string& line, LogFrame* out, std::string* why) {
  size_t close = line.find(')');
  if (line.empty() || line[0] != '(' || close == std::string::npos) {
    *why = "no time stamp";
    return false;
  }
  // The stamp is kept as text as well, so later messages quote the log's own digits.
  out->stamp = line.substr(1, close - 1);
  size_t dot = out->stamp.find('.');
  uint64_t seconds = 0, micros = 0;
  // Exactly six digits after the dot mean the fraction already counts microseconds. At most 12
  // digits of seconds keep seconds * 1000000 + micros below 10^18, well within 64 bits.
  if (dot == std::string::npos || out->stamp.size() - dot - 1 != 6 || dot == 0 || dot > 12) {
    *why = "bad time stamp";
    return false;
  }
  // One pass fills both numbers, the dot's position choosing which: "1700000000.000250" gives
  // 1700000000 and 250, hence 1700000000000250 below. A second dot fails the digit test.
  for (size_t i = 0; i < out->stamp.size(); ++i) {
    if (i == dot) continue;
    if (!std::isdigit(static_cast<unsigned char>(out->stamp[i]))) {
      *why = "bad time stamp";
      return false;
    }
    (i < dot ? seconds : micros) = (i < dot ? seconds : micros) * 10 + (out->stamp[i] - '0');
  }
  out->micros = seconds * 1000000 + micros;

  size_t ifaceStart = line.find_first_not_of(' ', close + 1);
  // A missing interface passes npos on to ifaceEnd, so the one test below covers both no interface
  // and nothing after it.
  size_t ifaceEnd = ifaceStart == std::string::npos ? ifaceStart : line.find(' ', ifaceStart);
  if (ifaceEnd == std::string::npos) {
    *why = "no interface or frame";
    return false;
  }
  std::string iface = line.substr(ifaceStart, ifaceEnd - ifaceStart);
  // A single digit below vm::kSja1000Count is required, because controller later indexes the slot
  // and woken arrays in RunCan.
  if (iface.size() != 4 || iface.compare(0, 3, "can") != 0 || iface[3] < '0' ||
      iface[3] >= '0' + vm::kSja1000Count) {
    *why = "no such interface " + iface;
    return false;
  }
  out->controller = iface[3] - '0';

  size_t frameStart = line.find_first_not_of(' ', ifaceEnd);
  if (frameStart == std::string::npos) {
    *why = "no interface or frame";
    return false;
  }
  std::string text = line.substr(frameStart);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  size_t hash = text.find('#');
  // The position of '#' is the number of identifier digits, and it alone decides between a
  // standard and an extended frame.
  if (hash == std::string::npos || (hash != 3 && hash != 8)) {
    *why = "identifier must have 3 or 8 hex digits";
    return false;
  }
  vm::CanBusFrame& f = out->frame;
  f = vm::CanBusFrame();
  f.extended = hash == 8;
  // Eight hex digits can hold 32 bits but an extended identifier has 29, so 20000000 is refused
  // although it parses; a standard one has 11 bits and ends at 7FF.
  if (!ParseHex(text.substr(0, hash), &f.identifier) ||
      f.identifier > (f.extended ? 0x1FFFFFFFu : 0x7FFu)) {
    *why = "bad identifier";
    return false;
  }
  std::string rest = text.substr(hash + 1);
  // A doubled '#' is how candump writes a CAN FD frame; without this test it would be reported as
  // bad data bytes.
  if (!rest.empty() && rest[0] == '#') {
    *why = "CAN FD frames are not for this controller";
    return false;
  }
  // A remote frame carries no data, so parsing ends here. "R4" sets the length code to 4, while a
  // bare "R" keeps the one a fresh CanBusFrame has.
  if (!rest.empty() && (rest[0] == 'R' || rest[0] == 'r')) {
    f.remote = true;
    if (rest.size() == 2 && rest[1] >= '0' && rest[1] <= '8') {
      f.dlc = static_cast<uint8_t>(rest[1] - '0');
    } else if (rest.size() != 1) {
      *why = "bad remote frame";
      return false;
    }
    return true;
  }
  // Without an underscore, under is npos and substr takes the whole rest as data.
  size_t under = rest.find('_');
  std::string data = rest.substr(0, under);
  uint8_t count = 0;
  // Dots may stand between bytes but not inside one: "11.22" gives two bytes, "1.122" fails
  // because '.' is no hex digit. An odd digit at the end fails through lo = -1, and the count test
  // stops a ninth byte before it is stored.
  for (size_t i = 0; i < data.size();) {
    if (data[i] == '.') {
      ++i;
      continue;
    }
    int hi = HexDigit(data[i]), lo = i + 1 < data.size() ? HexDigit(data[i + 1]) : -1;
    if (hi < 0 || lo < 0 || count == 8) {
      *why = "bad data bytes";
      return false;
    }
    f.data[count++] = static_cast<uint8_t>(hi << 4 | lo);
    i += 2;
  }
  f.dlc = count;
  if (under != std::string::npos) {
    // Exactly one digit may follow the underscore. "1122334455667788_9" keeps its 8 data bytes and
    // gets length code 9.
    int code = rest.size() == under + 2 ? HexDigit(rest[under + 1]) : -1;
    if (count != 8 || code < 9) {
      *why = "a length code after '_' is 9 to F and follows 8 data bytes";
      return false;
    }
    f.dlc = static_cast<uint8_t>(code);
  }
  return true;
}

// Writes the notation ParseLine reads, except that a remote frame ends at "R" without its length
// digit. A length above 8 prints 8 bytes and then the code, so 9 ends in "_9".
std::string Format(const std::string& stamp, int controller, const candrv::Frame& f) {
  char id[16];
  std::snprintf(id, sizeof id, f.extended ? "%08X" : "%03X", f.identifier);
  std::string s = "(" + stamp + ") can" + std::to_string(controller) + " " + id + "#";
  if (f.remote) return s + "R";
  char b[4];
  for (int i = 0; i < f.length && i < 8; ++i) {
    std::snprintf(b, sizeof b, "%02X", f.data[i]);
    s += b;
  }
  if (f.length > 8) {
    std::snprintf(b, sizeof b, "_%X", f.length);
    s += b;
  }
  return s;
}

// The fraction is padded to six digits, without which 1000250 would read "1.250" instead of
// "1.000250".
std::string Stamp(uint64_t micros) {
  char b[32];
  std::snprintf(b, sizeof b, "%llu.%06llu", static_cast<unsigned long long>(micros / 1000000),
                static_cast<unsigned long long>(micros % 1000000));
  return b;
}

// Bits 0 to 7 index the names directly; the receive bound has its own constant and is tested
// apart. No flags give an empty string.
std::string FlagNames(uint32_t flags) {
  static const char* names[] = {"receive", "transmit", "error warning", "data overrun",
                                "wake-up", "error passive", "arbitration lost", "bus error"};
  std::string s;
  for (int i = 0; i < 8; ++i)
    if (flags & (1u << i)) s += std::string(s.empty() ? "" : ", ") + names[i];
  if (flags & CANISR_PENDING_RX_BOUND)
    s += std::string(s.empty() ? "" : ", ") + "receive bound reached";
  return s;
}

int RunCan(const demo::Options& opts) {
  std::string path = KV_DEMO_CAN_SAMPLE_LOG;
  // The last argument ending in ".log" wins; with none, the sample log is used.
  for (const auto& a : opts.args)
    if (a.size() > 4 && a.compare(a.size() - 4, 4, ".log") == 0) path = a;
  std::ifstream in(path);
  if (!in) {
    std::printf("   cannot read %s\n", path.c_str());
    return 1;
  }
  std::vector<LogFrame> log;
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    // Blank lines, including a lone carriage return, pass silently, but they are counted so that
    // messages cite the right line.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    LogFrame f;
    std::string why;
    if (ParseLine(line, &f, &why)) {
      log.push_back(f);
    } else {
      std::printf("   %s:%d skipped: %s\n", path.c_str(), lineNo, why.c_str());
    }
  }

  vm::ModuleConfig config;
  config.echoDebug = opts.echoDebug;
  if (opts.cpu) config.mainId = opts.cpu->mainId;
  vm::Boot(config);
  vm::SetThreadPrivileged(true);  // the CAN driver is a kernel-mode driver
  candrv::CanDriver driver;
  // Driver slots are indexed by controller number, since Open chooses the slot value.
  int slot[vm::kSja1000Count];
  candrv::ControllerOptions o;
  o.ringEntries = 8;
  o.rxThreshold = 3;
  for (int c = 0; c < vm::kSja1000Count; ++c) {
    o.controller = c;
    slot[c] = driver.Open(o);
    if (slot[c] < 0) {
      std::printf("   can%d: the driver could not set up the controller\n", c);
      return 1;
    }
  }
  std::printf("   replaying %zu frames from %s; rings of %u entries, wake-up from %u frames\n",
              log.size(), path.c_str(), o.ringEntries, o.rxThreshold);

  constexpr uint64_t kDriverPeriodUs = 10000;
  bool woken[vm::kSja1000Count] = {};
  size_t taken = 0, dropped = 0, wakeups = 0;
  // Empties one ring, then asks for its overflow flag. dropped therefore counts overflow reports,
  // not lost frames.
  auto drain = [&](int c, const std::string& stamp) {
    for (const auto& f : driver.TakeFrames(slot[c])) {
      std::printf("   %s\n", Format(stamp, c, f).c_str());
      ++taken;
    }
    if (driver.TakeOverflow(slot[c])) {
      std::printf("   -- can%d: ring overflow, frames were dropped\n", c);
      ++dropped;
    }
  };
  // The driver thread runs every kDriverPeriodUs of log time and empties the rings it was woken for.
  uint64_t nextRun = log.empty() ? 0 : log.front().micros + kDriverPeriodUs;
  // Visits only the rings woken since the last run; a ring still below its threshold is left
  // alone.
  auto runDriver = [&](uint64_t at) {
    for (int c = 0; c < vm::kSja1000Count; ++c)
      if (woken[c]) drain(c, Stamp(at)), woken[c] = false;
  };
  for (const auto& f : log) {
    // A long gap causes one run, not one per period. With the first frame at 0 and the next at
    // 35000, the rings are drained once, stamped 10000, and nextRun moves on to 40000.
    if (f.micros >= nextRun) {
      runDriver(nextRun);
      while (nextRun <= f.micros) nextRun += kDriverPeriodUs;
    }
    if (!vm::Sja1000Receive(f.controller, f.frame))
      std::printf("   -- can%d: controller FIFO full at %s\n", f.controller, f.stamp.c_str());
    // The interrupt work for this frame must finish before the poll below, or its wake-up could be
    // credited to a later frame.
    vm::WaitInterruptsIdle();
    for (int c = 0; c < vm::kSja1000Count; ++c) {
      uint32_t flags = 0;
      if (!driver.WaitWakeup(slot[c], 0, &flags)) continue;
      ++wakeups;
      std::printf("   -- wake-up can%d at %s: %s\n", c, f.stamp.c_str(), FlagNames(flags).c_str());
      driver.Acknowledge(slot[c]);
      // Lets whatever the acknowledgement sets off settle before the next controller is polled.
      vm::WaitInterruptsIdle();
      woken[c] = true;
    }
  }
  // The log has ended, so rings woken since the last period get their run here.
  runDriver(nextRun);
  // Frames below the threshold wait for a later wake-up; the driver takes them as it closes.
  for (int c = 0; c < vm::kSja1000Count; ++c) {
    auto rest = driver.TakeFrames(slot[c]);
    if (rest.empty()) continue;
    std::printf("   -- can%d: %zu frame(s) below the threshold, taken at close\n", c, rest.size());
    for (const auto& f : rest) std::printf("   %s\n", Format(Stamp(nextRun), c, f).c_str());
    taken += rest.size();
  }
  std::printf("   %zu of %zu frames taken, %zu wake-ups, %zu overflows\n", taken, log.size(),
              wakeups, dropped);
  for (const auto& e : vm::GuestErrors()) std::printf("   guest error: %s\n", e.c_str());
  // Skipped lines and overflows do not fail the section; only guest errors do.
  return vm::GuestErrors().empty() ? 0 : 1;
}

}  // namespace

KV_DEMO_SECTION(70, "can", "CAN frames through the Irquen interrupt routine", RunCan);
