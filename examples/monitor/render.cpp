/*
 * Renders one Sample in two forms: StateJson writes it as a JSON object, while Page and Sections
 * write it as HTML. Each page section has its own function that returns an HTML fragment; Sections
 * pairs the fragments with their ids, and Page wraps them in headings, the style sheet and the
 * script. The functions only read the Sample and keep no state between calls. Markup is built by
 * plain string joining, so open text has to be escaped before it is joined. In the browser the
 * script finds elements by id and filters trace rows by their data-block attribute, so those names
 * tie the markup and the script together.
 */
#include "examples/monitor/render.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "dma/ferrox.h"

namespace monitor {
namespace {

// The attribute lets the compiler check the arguments from the second parameter on against the
// format string. It sits on a separate declaration because GCC does not accept it after the
// parameter list of a definition.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, format);
  // At most 255 characters survive, since vsnprintf cuts longer output to fit and still terminates
  // it. Text of open length, such as labels and debug output, is therefore joined with + and not
  // passed in as an argument.
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

// The digit count is a minimum width filled with zeros: Hex(0x1c) gives 0x0000001c, Hex(0x1c, 2)
// gives 0x1c, and Hex(0x123, 2) still prints all three digits.
std::string Hex(uint32_t v, int digits = 8) { return Format("0x%0*" PRIx32, digits, v); }

// These words appear both in the trace table and as "kind" in the JSON state, so changing one
// changes both outputs. A kind without its own case is reported as "kernel", the same fallback
// that TakeTrace uses for the block.
const char* KindName(vm::TraceEntry::Kind k) {
  switch (k) {
    case vm::TraceEntry::RegisterRead: return "read";
    case vm::TraceEntry::RegisterWrite: return "write";
    case vm::TraceEntry::GateRequest: return "gate";
    default: return "kernel";
  }
}

// Whole seconds, then the remaining microseconds padded to six digits; the last three digits of
// the nanoseconds are dropped, not rounded. For example 1234567890 ns gives 1.234567 s. Integer
// arithmetic keeps large times exact.
std::string ModuleTime(uint64_t ns) {
  return Format("%" PRIu64 ".%06" PRIu64 " s", ns / 1000000000ull, (ns / 1000ull) % 1000000ull);
}

// The unit is picked from the unrounded value, largest first: 1500 Hz prints as 1.500 kHz and 999
// Hz as 999.000 Hz.
std::string Frequency(double hz) {
  if (hz >= 1e6) return Format("%.3f MHz", hz / 1e6);
  if (hz >= 1e3) return Format("%.3f kHz", hz / 1e3);
  return Format("%.3f Hz", hz);
}

// Same scheme as Frequency, with nanoseconds as the smallest unit and one decimal there: 50000 ns
// prints as 50.000 us and 250 ns as 250.0 ns.
std::string Period(double ns) {
  if (ns >= 1e6) return Format("%.3f ms", ns / 1e6);
  if (ns >= 1e3) return Format("%.3f us", ns / 1e3);
  return Format("%.1f ns", ns);
}

// Only bit 0 decides, whatever the other mode bits hold: 0x09 is reset mode, 0x08 is operating.
std::string CanMode(uint8_t mode) { return (mode & 1) ? "reset mode" : "operating"; }

// The tail of a text, cut at a line start where one is near.
std::string Tail(const std::string& text, size_t bytes) {
  // This early return also keeps the subtraction below from wrapping around for short texts.
  if (text.size() <= bytes) return text;
  size_t from = text.size() - bytes;
  size_t nl = text.find('\n', from);
  // With 10000 bytes of text and a limit of 8192 the cut falls at 1808. A newline at 1850 moves
  // the start to 1851, so no partial line is shown; if the next newline is 200 or more bytes away,
  // the text starts mid-line instead of losing that much. A cut there can also split a UTF-8
  // character, which is why the caller validates afterwards.
  return text.substr(nl != std::string::npos && nl - from < 200 ? nl + 1 : from);
}

// Four periods of an output as a square wave, or a flat line for a stopped one.
std::string Waveform(const PwmView& p) {
  // SVG y coordinates grow downwards, so the smaller value, top, is the high level. The 4 units
  // left above and below keep the stroke inside the picture.
  const int w = 480, h = 36, top = 4, bottom = 32;
  std::string path;
  // Tested before the full-duty case, so a stopped output is drawn low even if its duty reads 1.
  if (!p.running || p.duty <= 0) {
    path = Format("M0 %d H%d", bottom, w);
  } else if (p.duty >= 1) {
    path = Format("M0 %d H%d", top, w);
  } else {
    // Each period is 120 units wide. With a duty of 0.25 the first one rises at 0, falls at 30 and
    // ends at 120, giving " V4 H30.0 V32 H120.0"; the next starts from there. The picture shows
    // the duty only, not the real period length.
    double period = w / 4.0;
    path = Format("M0 %d", bottom);
    for (int i = 0; i < 4; ++i) {
      double x = i * period, fall = x + p.duty * period;
      path += Format(" V%d H%.1f V%d H%.1f", top, fall, bottom, x + period);
    }
  }
  return Format("<svg class=\"wave\" viewBox=\"0 0 %d %d\" width=\"%d\" height=\"%d\" role=\"img\">"
                "<path d=\"%s\"/></svg>",
                w, h, w, h, path.c_str());
}

// Cells and attributes are inserted as they are, because some cells hold markup; the caller
// escapes any text in them. A non-empty attribute string must begin with a space, since it
// directly follows the tag name.
std::string Row(std::initializer_list<std::string> cells, const std::string& attributes = "") {
  std::string r = "<tr" + attributes + ">";
  for (const std::string& c : cells) r += "<td>" + c + "</td>";
  return r + "</tr>";
}

std::string ModuleSection(const Sample& s) {
  std::string out;
  // A module that is gone still shows its last values under the alert, but one that was never seen
  // has none, so the section ends after the message.
  if (!s.present) {
    out += "<p class=\"alert\">" + HtmlEscape(s.message) + "</p>";
    if (!s.everSeen) return out;
    out += "<p>Last seen state:</p>";
  }
  out += "<table><tbody>";
  out += Row({"segment", HtmlEscape(ValidUtf8(s.segment))});
  out += Row({"processor", HtmlEscape(s.processor) + " (main ID " + Hex(s.mainId) + ")"});
  out += Row({"OS release", Format("%u.%u build %u", s.osMajor, s.osMinor, s.osBuild)});
  out += Row({"module time", ModuleTime(s.nowNs) + (s.virtualTime ? " (virtual)" : "")});
  return out + "</tbody></table>";
}

std::string PanelSection(const Sample& s) {
  // An absent module that was seen before falls through, so its last picture stays on the page.
  if (!s.present && !s.everSeen) return "<p>No module.</p>";
  if (!s.panel.width || !s.panel.height) return "<p>No panel is driven.</p>";
  // The picture hash in the address makes it change with the picture, so the browser fetches a new
  // image and the section text differs from the previous one. The same picture keeps the same
  // address.
  return Format("<img id=\"panel-img\" src=\"/panel.png?frame=%016" PRIx64 "\" width=\"%u\" "
                "height=\"%u\" alt=\"LCD panel picture\"><p>%u x %u</p>",
                s.panelHash, s.panel.width, s.panel.height, s.panel.width, s.panel.height);
}

std::string PwmSection(const Sample& s) {
  std::string out = "<table><thead><tr><th>output</th><th>state</th><th>period</th>"
                    "<th>frequency</th><th>duty</th><th>waveform</th></tr></thead><tbody>";
  // A stopped output shows "-" for period and frequency but keeps its duty and raw value. The duty
  // is a fraction, so 0.25 prints as 25.0 %.
  for (const PwmView& p : s.pwm)
    out += Row({Format("PWM%d", p.output), p.running ? "running" : "stopped",
                p.running ? Period(p.periodNs) : "-", p.running ? Frequency(p.frequencyHz) : "-",
                Format("<span class=\"duty\">duty %.1f %%</span> (raw %u)", p.duty * 100.0, p.dutyRaw),
                Waveform(p)});
  return out + "</tbody></table><p><a href=\"/waves.vcd\">waves.vcd</a></p>";
}

// One list item per known enable bit; the class "on" or "off" selects the colour in kStyle, and
// the register and bit number appear as the tooltip.
std::string ClockSection(const Sample& s) {
  if (s.clocks.empty()) return "<p>No clock-enable registers known for this processor.</p>";
  std::string out = "<ul class=\"clocks\">";
  for (const ClockView& c : s.clocks)
    out += Format("<li class=\"%s\" title=\"%s bit %u\">", c.on ? "on" : "off",
                  HtmlEscape(c.reg).c_str(), c.bit) +
           HtmlEscape(c.name) + (c.on ? " on" : " off") + "</li>";
  return out + "</ul>";
}

std::string DmaSection(const Sample& s) {
  // An empty list has two meanings, told apart by dmaTable: the shared table was found but no
  // channel is worth listing, or the table could not be read at all.
  if (s.dma.empty())
    return s.dmaTable ? "<p>No channel allocated.</p>" : "<p>No process uses the DMA library.</p>";
  std::string out = "<table><thead><tr><th>channel</th><th>usage label</th><th>request line</th>"
                    "<th>state</th><th>bytes left</th><th>interrupt causes</th><th>DCSR</th></tr>"
                    "</thead><tbody>";
  for (const DmaChannelView& d : s.dma) {
    std::string causes;
    for (const std::string& c : d.causes) causes += (causes.empty() ? "" : " ") + c;
    // The request line is looked at only for an allocated channel, as TakeDma fills it in only
    // then. DMA_NO_REQUEST_LINE is a marker and not a line number, so it is shown as "none".
    std::string line = !d.allocated ? "-"
                       : d.requestLine == DMA_NO_REQUEST_LINE ? "none"
                                                                     : Format("%u", d.requestLine);
    out += Row({Format("%d", d.channel),
                d.allocated ? "<span class=\"label\">" + HtmlEscape(ValidUtf8(d.label)) + "</span>"
                            : "(free)",
                line, d.running ? "running" : "stopped", Format("%u", d.bytesLeft),
                causes.empty() ? "-" : causes, Hex(d.dcsr)});
  }
  return out + "</tbody></table>";
}

std::string CanSection(const Sample& s) {
  std::string out;
  for (const CanControllerView& c : s.can) {
    out += Format("<h3>can%d</h3><p>%s, status %s, receive errors %u, transmit errors %u</p>",
                  c.controller, CanMode(c.mode).c_str(), Hex(c.status, 2).c_str(), c.rxErrors,
                  c.txErrors);
    if (c.frames.empty()) {
      out += "<p>No frames carried.</p>";
      continue;
    }
    out += "<table><thead><tr><th>module time</th><th></th><th>frame</th></tr></thead><tbody>";
    // Frames are listed in the reverse of the order in which the sample holds them, while
    // StateJson keeps the stored order.
    for (auto it = c.frames.rbegin(); it != c.frames.rend(); ++it)
      out += Row({ModuleTime(it->ns), it->sent ? "sent" : "received",
                  Format("<code>can%d %s</code>", c.controller,
                         HtmlEscape(CandumpFrame(it->frame)).c_str())});
    out += "</tbody></table>";
  }
  return out;
}

std::string DebugSection(const Sample& s) {
  if (s.debug.empty()) return "<p>No debug output.</p>";
  // The order matters: cutting first limits the raw bytes and may split a character, whose
  // leftover bytes ValidUtf8 then replaces. Escaping comes last, so the cut can never fall inside
  // a character reference. The JSON state carries the debug text uncut.
  return "<pre>" + HtmlEscape(ValidUtf8(Tail(s.debug, 8192))) + "</pre>";
}

std::string TraceSection(const Sample& s) {
  if (s.trace.empty()) return "<p>No trace entries.</p>";
  std::string out = "<table><thead><tr><th>process</th><th>access</th><th>block</th>"
                    "<th>address</th><th>value</th><th>detail</th></tr></thead><tbody>";
  for (const TraceView& t : s.trace) {
    const vm::RecentTraceEntry& e = t.entry;
    // Only register accesses have a width, which is appended to the kind, so a read of width 32
    // shows as "read32". The address cell is filled for these and for gate requests, and left
    // blank for the rest.
    bool reg = e.kind == vm::TraceEntry::RegisterRead || e.kind == vm::TraceEntry::RegisterWrite;
    out += Row({Format("%u", e.pid), Format("%s%s", KindName(e.kind), reg ? Format("%u", e.width).c_str() : ""),
                HtmlEscape(t.block), reg || e.kind == vm::TraceEntry::GateRequest ? Hex(e.address) : "",
                Hex(e.value), HtmlEscape(ValidUtf8(e.detail))},
               " data-block=\"" + HtmlEscape(t.block) + "\"");
  }
  return out + "</tbody></table>";
}

// The selectors match classes and ids written by the section functions and by Page, so a rename
// has to be made in both places. The trace element scrolls by itself, which keeps a long trace
// from stretching the page.
const char kStyle[] = R"(
body{font:14px/1.4 sans-serif;margin:1em;color:#222;background:#fafafa}
h1{font-size:1.3em;margin:0 0 .5em}h2{font-size:1.1em;margin:1.2em 0 .3em}h3{font-size:1em;margin:.6em 0 .2em}
section{background:#fff;border:1px solid #ddd;border-radius:4px;padding:.5em 1em;margin-bottom:.8em}
table{border-collapse:collapse}td,th{padding:2px 8px;text-align:left;border-bottom:1px solid #eee;vertical-align:middle}
.alert{background:#fde2e2;color:#800;padding:.4em;border-radius:3px}
#status{float:right;color:#666}
ul.clocks{list-style:none;padding:0;display:flex;flex-wrap:wrap;gap:4px}
ul.clocks li{padding:1px 6px;border-radius:3px;border:1px solid #ccc}
ul.clocks li.on{background:#d8f5d0;border-color:#7c7}ul.clocks li.off{color:#999}
svg.wave path{fill:none;stroke:#06c;stroke-width:2}
pre{max-height:20em;overflow:auto;background:#f4f4f4;padding:.5em;white-space:pre-wrap}
#trace{max-height:30em;overflow:auto}code{font-size:13px}
img#panel-img{border:1px solid #999;max-width:100%;height:auto;image-rendering:pixelated}
)";

// Live updates: each event carries the new content of the sections that changed, which the
// server rendered and escaped; nothing else from the module reaches the page.
const char kScript[] = R"(
(function () {
  var status = document.getElementById('status');
  var filter = document.getElementById('block-filter');
  function applyFilter() {
    var want = filter.value, seen = {}, rows = document.querySelectorAll('#trace tr[data-block]');
    for (var i = 0; i < rows.length; ++i) {
      var b = rows[i].getAttribute('data-block');
      seen[b] = true;
      rows[i].style.display = (want === '' || b === want) ? '' : 'none';
    }
    var have = {};
    for (var j = 0; j < filter.options.length; ++j) have[filter.options[j].value] = true;
    Object.keys(seen).sort().forEach(function (b) {
      if (have[b]) return;
      var o = document.createElement('option');
      o.value = b;
      o.textContent = b;
      filter.appendChild(o);
    });
  }
  filter.addEventListener('change', applyFilter);
  applyFilter();
  if (!window.EventSource) return;
  var events = new EventSource('/events');
  events.addEventListener('update', function (e) {
    var sections = JSON.parse(e.data).sections;
    Object.keys(sections).forEach(function (id) {
      var el = document.getElementById(id);
      if (el) el.innerHTML = sections[id];
    });
    if (sections.trace !== undefined) applyFilter();
  });
  events.onopen = function () { status.textContent = 'live'; };
  events.onerror = function () { status.textContent = 'connection to the monitor lost; retrying'; };
})();
)";

// Page pairs these titles with the result of Sections by position, not by id, so both lists need
// the same order and length. A new section has to be added to both at the same index.
const char* const kSectionTitles[][2] = {
    {"module", "Module"},          {"panel", "Panel"},
    {"pwm", "PWM outputs"},        {"clocks", "Clock enables"},
    {"dma", "DMA channels"},       {"can", "CAN (SJA1000)"},
    {"debug", "Debug output"},     {"trace", "Register trace"}};

}  // namespace

// Walks the input one character at a time: the lead byte gives the length, the following bytes are
// checked, and a good sequence is copied whole. Valid input comes back unchanged, and a zero byte
// counts as a valid character.
std::string ValidUtf8(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  const unsigned char* p = reinterpret_cast<const unsigned char*>(in.data());
  size_t n = in.size(), i = 0;
  while (i < n) {
    unsigned char c = p[i];
    // Length 0 marks a byte that cannot start a character: 80 to BF are continuation bytes, C0 and
    // C1 could only begin overlong forms, and F5 and above lie beyond U+10FFFF.
    size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
               : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    // The length test comes first, so the checks below never read past the end; a character cut
    // off at the end of the input fails here.
    bool ok = len != 0 && i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) ok = (p[i + k] & 0xC0) == 0x80;
    if (ok && len == 3) {
      // No overlong forms, no surrogates.
      ok = !(c == 0xE0 && p[i + 1] < 0xA0) && !(c == 0xED && p[i + 1] >= 0xA0);
    } else if (ok && len == 4) {
      // F0 followed by less than 90 would be an overlong form, and F4 followed by 90 or more would
      // exceed U+10FFFF.
      ok = !(c == 0xF0 && p[i + 1] < 0x90) && !(c == 0xF4 && p[i + 1] >= 0x90);
    }
    if (!ok) {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so a good character right after a broken one is kept: the bytes
      // E2 28 41 become U+FFFD followed by "(A". A sequence with several bad bytes yields one
      // replacement for each.
      ++i;
      continue;
    }
    out.append(in, i, len);
    i += len;
  }
  return out;
}

// Works byte by byte and passes bytes above 7F through, so it does not repair bad UTF-8; text that
// may hold such bytes goes through ValidUtf8 as well. Text must be escaped once only, since a
// second pass would turn "&lt;" into "&amp;lt;".
std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c; break;
    }
  }
  return out;
}

std::string JsonString(const std::string& text) {
  // Validating first keeps the literal legal UTF-8 and lets callers pass raw module text. The
  // output starts with the opening quote.
  std::string in = ValidUtf8(text), out = "\"";
  for (size_t i = 0; i < in.size(); ++i) {
    // The unsigned type matters: as a signed char, a byte above 7F would be negative and pass the
    // control character test below.
    unsigned char c = static_cast<unsigned char>(in[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': case '>': case '&': out += Format("\\u%04x", c); break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += Format("\\u%04x", c);
        } else if (c == 0xE2 && i + 2 < in.size() && (unsigned char)in[i + 1] == 0x80 &&
                   ((unsigned char)in[i + 2] == 0xA8 || (unsigned char)in[i + 2] == 0xA9)) {
          // U+2028 and U+2029 are the byte sequences E2 80 A8 and E2 80 A9; a single escape stands
          // for all three bytes.
          out += (unsigned char)in[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
          // Skips the two remaining bytes, with the loop stepping over the first. Otherwise they
          // would be copied without their lead byte and leave invalid UTF-8.
          i += 2;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

// The number of identifier digits tells the two formats apart: eight for an extended frame, three
// for a standard one. The masks drop bits beyond 29 or 11, so the width stays fixed.
std::string CandumpFrame(const vm::CanBusFrame& f) {
  std::string out = f.extended ? Format("%08" PRIX32, f.identifier & 0x1FFFFFFFu)
                               : Format("%03" PRIX32, f.identifier & 0x7FFu);
  out += '#';
  if (f.remote) {
    out += 'R';
    // A remote frame carries no data, so only its length follows, and 0 is left out: length 2
    // gives "R2", length 0 just "R", and lengths above 8 give "R8".
    if (f.dlc) out += Format("%u", unsigned(f.dlc > 8 ? 8 : f.dlc));
    return out;
  }
  unsigned bytes = f.dlc > 8 ? 8 : f.dlc;
  for (unsigned i = 0; i < bytes; ++i) out += Format("%02X", f.data[i]);
  // At most eight data bytes exist, so a larger length code is added as a suffix: code 12 prints
  // eight bytes and then "_C".
  if (f.dlc > 8) out += Format("_%X", unsigned(f.dlc));
  return out;
}

// The object is assembled by hand. In each array the comma is written before an element unless its
// index is 0, and strings go through JsonString, which adds the quotes and validates the bytes.
std::string StateJson(const Sample& s) {
  std::string j = "{";
  j += "\"module\":{\"segment\":" + JsonString(s.segment) + ",\"present\":" +
       (s.present ? "true" : "false") + ",\"message\":" + JsonString(s.message);
  // Until the module has been seen once these values mean nothing, so the keys are left out
  // entirely; a reader must not count on them. The arrays that follow are written in either case,
  // possibly empty.
  if (s.everSeen) {
    j += ",\"processor\":" + JsonString(s.processor) + ",\"mainId\":" + JsonString(Hex(s.mainId)) +
         Format(",\"os\":{\"major\":%u,\"minor\":%u,\"build\":%u}", s.osMajor, s.osMinor, s.osBuild) +
         Format(",\"timeNs\":%" PRIu64 ",\"virtualTime\":%s", s.nowNs, s.virtualTime ? "true" : "false");
  }
  j += "},\"pwm\":[";
  for (size_t i = 0; i < s.pwm.size(); ++i) {
    const PwmView& p = s.pwm[i];
    j += Format("%s{\"output\":%d,\"running\":%s,\"frequencyHz\":%.6f,\"periodNs\":%.3f,"
                "\"duty\":%.6f,\"dutyRaw\":%u}",
                i ? "," : "", p.output, p.running ? "true" : "false", p.frequencyHz, p.periodNs,
                p.duty, p.dutyRaw);
  }
  j += "],\"clocks\":[";
  for (size_t i = 0; i < s.clocks.size(); ++i) {
    const ClockView& c = s.clocks[i];
    j += std::string(i ? "," : "") + "{\"name\":" + JsonString(c.name) + ",\"register\":" +
         JsonString(c.reg) + Format(",\"bit\":%u,\"on\":%s}", c.bit, c.on ? "true" : "false");
  }
  j += std::string("],\"dma\":{\"table\":") + (s.dmaTable ? "true" : "false") + ",\"channels\":[";
  for (size_t i = 0; i < s.dma.size(); ++i) {
    const DmaChannelView& d = s.dma[i];
    j += Format("%s{\"channel\":%d,\"allocated\":%s,\"label\":", i ? "," : "", d.channel,
                d.allocated ? "true" : "false") +
         JsonString(d.label);
    // Both marker values and a free channel become null, so a reader never mistakes a marker for a
    // real request line. The key itself is always present.
    if (d.allocated && d.requestLine != DMA_NO_REQUEST_LINE && d.requestLine != DMA_UNALLOCATED_LINE)
      j += Format(",\"requestLine\":%u", d.requestLine);
    else
      j += ",\"requestLine\":null";
    j += Format(",\"running\":%s,\"bytesLeft\":%u,\"dcsr\":", d.running ? "true" : "false", d.bytesLeft) +
         JsonString(Hex(d.dcsr)) + ",\"causes\":[";
    for (size_t k = 0; k < d.causes.size(); ++k) j += (k ? "," : "") + JsonString(d.causes[k]);
    j += "]}";
  }
  j += "]},\"can\":[";
  for (size_t i = 0; i < s.can.size(); ++i) {
    const CanControllerView& c = s.can[i];
    j += Format("%s{\"controller\":%d,\"mode\":%s,\"status\":%u,\"rxErrors\":%u,\"txErrors\":%u,"
                "\"frames\":[",
                i ? "," : "", c.controller, JsonString(CanMode(c.mode)).c_str(), c.status,
                c.rxErrors, c.txErrors);
    for (size_t k = 0; k < c.frames.size(); ++k) {
      const vm::CanCarriedFrame& f = c.frames[k];
      std::string data;
      // Only the bytes actually carried are written: none for a remote frame, and at most eight
      // otherwise. The "dlc" key keeps the raw code, so a code of 12 comes with 16 hex digits of
      // data.
      for (unsigned b = 0; b < (f.frame.remote ? 0u : f.frame.dlc > 8 ? 8u : f.frame.dlc); ++b)
        data += Format("%02X", f.frame.data[b]);
      j += Format("%s{\"timeNs\":%" PRIu64 ",\"direction\":\"%s\",\"candump\":", k ? "," : "",
                  f.ns, f.sent ? "sent" : "received") +
           JsonString(CandumpFrame(f.frame)) +
           Format(",\"identifier\":%u,\"extended\":%s,\"remote\":%s,\"dlc\":%u,\"data\":",
                  f.frame.identifier, f.frame.extended ? "true" : "false",
                  f.frame.remote ? "true" : "false", unsigned(f.frame.dlc)) +
           JsonString(data) + "}";
    }
    j += "]}";
  }
  // The hash is written as a string of 16 hex digits because readers that hold JSON numbers as
  // doubles would lose its low bits. It is the same text that PanelSection puts in the picture
  // address.
  j += Format("],\"panel\":{\"width\":%u,\"height\":%u,\"frame\":\"%016" PRIx64 "\"}",
              s.panel.width, s.panel.height, s.panelHash);
  j += ",\"debug\":" + JsonString(s.debug) + ",\"trace\":[";
  for (size_t i = 0; i < s.trace.size(); ++i) {
    const vm::RecentTraceEntry& e = s.trace[i].entry;
    j += Format("%s{\"pid\":%u,\"kind\":\"%s\",\"block\":", i ? "," : "", e.pid, KindName(e.kind)) +
         JsonString(s.trace[i].block) +
         Format(",\"address\":%u,\"value\":%u,\"width\":%u,\"detail\":", e.address, e.value, e.width) +
         JsonString(e.detail) + "}";
  }
  return j + "]}\n";
}

// The ids serve as element ids in Page and as the keys by which the script finds what to replace.
// The order has to match kSectionTitles.
std::vector<std::pair<std::string, std::string>> Sections(const Sample& s) {
  return {{"module", ModuleSection(s)}, {"panel", PanelSection(s)},   {"pwm", PwmSection(s)},
          {"clocks", ClockSection(s)},  {"dma", DmaSection(s)},       {"can", CanSection(s)},
          {"debug", DebugSection(s)},   {"trace", TraceSection(s)}};
}

std::string Page(const Sample& s) {
  std::string page = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                     "<title>kalvero-monitor: " + HtmlEscape(ValidUtf8(s.segment)) +
                     "</title><style>" + kStyle + "</style></head><body>"
                     "<span id=\"status\">loading</span><h1>Module " +
                     HtmlEscape(ValidUtf8(s.segment)) + "</h1>";
  std::vector<std::pair<std::string, std::string>> sections = Sections(s);
  for (size_t i = 0; i < sections.size(); ++i) {
    page += "<section><h2>" + std::string(kSectionTitles[i][1]) + "</h2>";
    // The block selector is placed outside the trace element, so a live update that replaces the
    // rows leaves the chosen filter alone. The script adds the other options from the rows it
    // finds.
    if (sections[i].first == "trace")
      page += "<label>block <select id=\"block-filter\"><option value=\"\">all</option></select>"
              "</label>";
    page += "<div id=\"" + sections[i].first + "\">" + sections[i].second + "</div></section>";
  }
  // The script comes after the sections because it looks up its elements as soon as it runs;
  // placed earlier it would find none.
  return page + "<script>" + kScript + "</script></body></html>\n";
}

}  // namespace monitor
