// kalvero-monitor: a live page of a running module, served to a browser on this machine.
//
//   kalvero-monitor [--port N] [--listen ADDR] SEGMENT
//
// It watches the module named SEGMENT (vm::Watch: read-only, no lock of the module taken, nothing
// its processes can see changes) and serves GET / (the page), /api/state (JSON), /panel.png,
// /waves.vcd and /events (live updates as Server-Sent Events, at most 10 a second). A module that
// is not there, or goes away, is reported on the page and here, and watched for again.
#include <httplib.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "examples/monitor/render.h"
#include "examples/monitor/view.h"
#include "examples/monitor/waves.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kLivePeriod = std::chrono::milliseconds(100);   // at most 10 samples a second
constexpr auto kIdlePeriod = std::chrono::milliseconds(1000);  // nobody looking: presence only
constexpr auto kDemandSpan = std::chrono::seconds(2);          // a request keeps sampling live
constexpr int kMaxEventClients = 32;

struct Options {
  std::string listen = "127.0.0.1";
  int port = 8765;
  std::string segment;
};

void Usage(FILE* to) {
  std::fprintf(to,
               "usage: kalvero-monitor [--port N] [--listen ADDR] SEGMENT\n"
               "  Serves a live page of the module named SEGMENT (an application started with\n"
               "  KV_MODULE_SEGMENT=SEGMENT, or one that names it in vm::ModuleConfig).\n"
               "  --port N       port to serve on (default 8765; 0: any free port)\n"
               "  --listen ADDR  address to serve on (default 127.0.0.1, this machine only)\n");
}

bool ParsePort(const char* text, int* port) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < 0 || v > 65535) return false;
  *port = int(v);
  return true;
}

// What the sampler publishes: a sample, its page sections and its waveform recording's state.
struct Published {
  monitor::Sample sample;
  std::vector<std::pair<std::string, std::string>> sections;
};

class Monitor {
 public:
  // Until the first look, requests get a page that says the monitor is starting.
  explicit Monitor(std::string segment) : segment_(std::move(segment)) {
    auto first = std::make_shared<Published>();
    first->sample.segment = segment_;
    first->sample.message = "The monitor is starting.";
    first->sections = monitor::Sections(first->sample);
    latest_ = first;
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
      auto start = Clock::now();
      lock.unlock();
      Step();
      lock.lock();
      // Never sooner than a live period after the last look; nobody looking: a look a second,
      // or as soon as a request asks.
      wake_.wait_until(lock, start + kLivePeriod, [this] { return stopping_; });
      wake_.wait_until(lock, start + kIdlePeriod, [this] { return stopping_ || demanded_ || Live(); });
      demanded_ = false;
    }
  }

  void Stop() {
    std::lock_guard<std::mutex> g(mutex_);
    stopping_ = true;
    wake_.notify_all();
    published_.notify_all();
  }

  // The latest sample, at most one live period old: a request marks the monitor as looked at.
  std::shared_ptr<const Published> Fresh() {
    std::unique_lock<std::mutex> lock(mutex_);
    lookedAt_ = Clock::now();
    if (latest_->sample.number && Clock::now() - takenAt_ < kLivePeriod) return latest_;
    uint64_t seen = latest_->sample.number;
    demanded_ = true;
    wake_.notify_all();
    published_.wait_for(lock, std::chrono::seconds(2),
                        [&] { return stopping_ || latest_->sample.number != seen; });
    return latest_;
  }

  // Waits until a sample newer than `number` is out (or `timeout`); null when stopping.
  std::shared_ptr<const Published> Next(uint64_t number, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    lookedAt_ = Clock::now();
    published_.wait_for(lock, timeout,
                        [&] { return stopping_ || latest_->sample.number != number; });
    if (stopping_) return nullptr;
    return latest_;
  }

  bool AddEventClient() {
    std::lock_guard<std::mutex> g(mutex_);
    if (eventClients_ >= kMaxEventClients) return false;
    ++eventClients_;
    demanded_ = true;   // live from now on, not after the idle wait
    wake_.notify_all();
    return true;
  }
  void RemoveEventClient() {
    std::lock_guard<std::mutex> g(mutex_);
    --eventClients_;
  }

  // Waveforms recorded by watching, as VCD (under the sampler's lock: the recorder is shared).
  bool Vcd(double seconds, std::string* out, std::string* error, bool* recorded) {
    std::lock_guard<std::mutex> g(hostMutex_);
    return waves_.Write(seconds, out, error, recorded);
  }

 private:
  bool Live() const { return eventClients_ > 0 || Clock::now() - lookedAt_ < kDemandSpan; }

  // One look at the module; the host's calls are made from here only (and under hostMutex_).
  void Step() {
    std::lock_guard<std::mutex> host(hostMutex_);
    auto next = std::make_shared<Published>();
    monitor::Sample& s = next->sample;
    s.segment = segment_;
    if (watching_ && !vm::RefreshWatch()) {
      watching_ = false;
      Say("the module '%s' is gone (its application ended or booted it again); waiting for it",
          segment_.c_str());
    }
    if (!watching_ && vm::Watch(segment_)) {
      watching_ = true;
      everSeen_ = true;
      waves_.Restart();
      Say("watching the module '%s'", segment_.c_str());
    }
    if (watching_) {
      monitor::TakeSample(s);
      waves_.Observe();
      s.present = true;
      s.everSeen = true;
      last_ = s;
    } else {
      if (everSeen_) {
        s = last_;
        s.message = "The module '" + segment_ +
                    "' is gone: the application that booted it has ended (or booted it again). "
                    "This page shows its last state and follows the module when it is back.";
      } else {
        s.message = "There is no module named '" + segment_ +
                    "'. Start its application with KV_MODULE_SEGMENT=" + segment_ +
                    " (or name the segment in vm::ModuleConfig); this page follows it then.";
        if (!toldMissing_) {
          Say("there is no module named '%s' yet; waiting for it", segment_.c_str());
          toldMissing_ = true;
        }
      }
      s.present = false;
      s.everSeen = everSeen_;
    }
    next->sections = monitor::Sections(s);
    std::lock_guard<std::mutex> g(mutex_);
    s.number = ++number_;
    takenAt_ = Clock::now();
    latest_ = next;
    published_.notify_all();
  }

  static void Say(const char* format, ...) __attribute__((format(printf, 1, 2))) {
    va_list ap;
    va_start(ap, format);
    std::fprintf(stderr, "kalvero-monitor: ");
    std::vfprintf(stderr, format, ap);
    std::fprintf(stderr, "\n");
    va_end(ap);
  }

  const std::string segment_;
  std::mutex hostMutex_;         // the host's calls and the recorder
  bool watching_ = false, everSeen_ = false, toldMissing_ = false;
  monitor::Sample last_;
  monitor::Waves waves_;

  std::mutex mutex_;
  std::condition_variable wake_, published_;
  bool stopping_ = false, demanded_ = false;
  int eventClients_ = 0;
  Clock::time_point lookedAt_{};
  Clock::time_point takenAt_{};
  uint64_t number_ = 0;
  std::shared_ptr<const Published> latest_;   // never null
};

// A PNG of the panel picture, through the host's PNG writer (into a memory file).
bool EncodePng(const vm::PanelPicture& picture, std::string* out) {
  int fd = memfd_create("kalvero-monitor-panel", MFD_CLOEXEC);
  if (fd < 0) return false;
  bool ok = vm::WritePng(picture, "/proc/self/fd/" + std::to_string(fd));
  off_t size = ok ? lseek(fd, 0, SEEK_END) : -1;
  if (size > 0) {
    out->resize(size_t(size));
    ok = pread(fd, &(*out)[0], out->size(), 0) == ssize_t(size);
  } else {
    ok = false;
  }
  close(fd);
  return ok;
}

// Headers of every answer: nothing is cached, and the page runs only its own script.
void Common(httplib::Response& res) {
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Content-Type-Options", "nosniff");
}

std::string Nonce() {
  static std::atomic<uint64_t> counter{0};
  uint64_t v = uint64_t(Clock::now().time_since_epoch().count()) * 6364136223846793005ull +
               counter.fetch_add(1) * 1442695040888963407ull + uint64_t(getpid());
  char b[17];
  std::snprintf(b, sizeof b, "%016llx", (unsigned long long)v);
  return b;
}

// The name in a request's Host header without its port: "localhost", "127.0.0.1", "[::1]".
std::string HostName(const std::string& host) {
  if (!host.empty() && host[0] == '[') {
    size_t end = host.find(']');
    return end == std::string::npos ? host : host.substr(0, end + 1);
  }
  size_t colon = host.find(':');
  return colon == std::string::npos ? host : host.substr(0, colon);
}

// A page served on a loopback address answers only requests that name this machine: a web site
// that points its own name at 127.0.0.1 (DNS rebinding) cannot read the module's state through
// a visitor's browser. An address the user chose to serve on is accepted by that name too.
void AcceptOnlyOwnNames(httplib::Server& server, const std::string& listen) {
  std::string own = listen.find(':') != std::string::npos ? "[" + listen + "]" : listen;
  bool anyName = listen == "0.0.0.0" || listen == "::";
  server.set_pre_routing_handler([own, anyName](const httplib::Request& req,
                                                httplib::Response& res) {
    std::string name = HostName(req.get_header_value("Host"));
    for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (anyName || name == "127.0.0.1" || name == "localhost" || name == "[::1]" || name == own)
      return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    res.set_content("kalvero-monitor answers requests for this machine's own names only\n",
                    "text/plain; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  });
}

void Serve(httplib::Server& server, Monitor& m) {
  server.Get("/", [&m](const httplib::Request&, httplib::Response& res) {
    Common(res);
    auto p = m.Fresh();
    std::string nonce = Nonce();
    std::string page = monitor::Page(p->sample);
    // Only the page's own script runs (it carries this answer's nonce).
    const std::string tag = "<script>";
    size_t at = page.rfind(tag);
    if (at != std::string::npos) page.replace(at, tag.size(), "<script nonce=\"" + nonce + "\">");
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; "
                   "connect-src 'self'; script-src 'nonce-" + nonce + "'");
    res.set_content(page, "text/html; charset=utf-8");
  });
  server.Get("/api/state", [&m](const httplib::Request&, httplib::Response& res) {
    Common(res);
    res.set_content(monitor::StateJson(m.Fresh()->sample), "application/json");
  });
  server.Get("/panel.png", [&m](const httplib::Request&, httplib::Response& res) {
    Common(res);
    auto p = m.Fresh();
    std::string png;
    if (!p->sample.panel.width || !p->sample.panel.height) {
      res.status = 404;
      res.set_content("no panel is driven\n", "text/plain");
    } else if (!EncodePng(p->sample.panel, &png)) {
      res.status = 500;
      res.set_content("the panel picture could not be encoded\n", "text/plain");
    } else {
      res.set_content(png, "image/png");
    }
  });
  // ?seconds=S: the span of module time, up to now (default 10 s, 0.001 to 3600).
  server.Get("/waves.vcd", [&m](const httplib::Request& req, httplib::Response& res) {
    Common(res);
    double seconds = 10;
    if (req.has_param("seconds")) {
      std::string v = req.get_param_value("seconds");
      char* end = nullptr;
      seconds = std::strtod(v.c_str(), &end);
      if (v.empty() || *end || !(seconds >= 0.001 && seconds <= 3600)) {
        res.status = 400;
        res.set_content("seconds must be a number from 0.001 to 3600\n", "text/plain");
        return;
      }
    }
    m.Fresh();
    std::string vcd, error;
    bool recorded = false;
    if (!m.Vcd(seconds, &vcd, &error, &recorded)) {
      res.status = recorded ? 413 : 404;   // too many changes for one file, or nothing yet
      res.set_content(error + "\n", "text/plain");
      return;
    }
    res.set_header("Content-Disposition", "attachment; filename=\"waves.vcd\"");
    res.set_content(vcd, "text/plain");
  });
  server.Get("/events", [&m](const httplib::Request&, httplib::Response& res) {
    Common(res);
    if (!m.AddEventClient()) {
      res.status = 503;
      res.set_content("too many live pages open\n", "text/plain");
      return;
    }
    auto sent = std::make_shared<std::map<std::string, std::string>>();
    auto number = std::make_shared<uint64_t>(0);
    res.set_chunked_content_provider(
        "text/event-stream",
        [&m, sent, number](size_t, httplib::DataSink& sink) {
          auto p = m.Next(*number, std::chrono::milliseconds(15000));
          if (!p || !sink.is_writable()) return false;
          std::string out;
          if (p->sample.number == *number) {
            out = ": idle\n\n";   // keeps the connection, and finds a page that has gone
          } else {
            *number = p->sample.number;
            // One update per sample, with the sections that changed since the last one sent.
            std::string changed;
            for (const auto& section : p->sections) {
              std::string& last = (*sent)[section.first];
              if (last == section.second) continue;
              last = section.second;
              changed += (changed.empty() ? "" : ",") + monitor::JsonString(section.first) + ":" +
                         monitor::JsonString(section.second);
            }
            if (changed.empty()) return true;
            out = "event: update\ndata: {\"sections\":{" + changed + "}}\n\n";
          }
          return sink.write(out.data(), out.size());
        },
        [&m](bool) { m.RemoveEventClient(); });
  });
  // Nothing here changes anything: every other method is refused.
  auto refuse = [](const httplib::Request&, httplib::Response& res) {
    Common(res);
    res.status = 405;
    res.set_header("Allow", "GET, HEAD");
    res.set_content("the monitor only shows: use GET\n", "text/plain");
  };
  server.Post(".*", refuse);
  server.Put(".*", refuse);
  server.Patch(".*", refuse);
  server.Delete(".*", refuse);
  server.Options(".*", refuse);
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty()) {
      res.set_content(res.status == 404 ? "not found\n" : "bad request\n", "text/plain");
    }
  });
  server.set_keep_alive_max_count(100);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    } else if (a == "--port" && i + 1 < argc) {
      if (!ParsePort(argv[++i], &o.port)) {
        std::fprintf(stderr, "kalvero-monitor: --port takes a number from 0 to 65535, not '%s'\n", argv[i]);
        return 2;
      }
    } else if (a == "--listen" && i + 1 < argc) {
      o.listen = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      std::fprintf(stderr, "kalvero-monitor: unknown option '%s'\n", a.c_str());
      Usage(stderr);
      return 2;
    } else if (o.segment.empty()) {
      o.segment = a;
    } else {
      std::fprintf(stderr, "kalvero-monitor: one SEGMENT only ('%s' and '%s' given)\n",
                   o.segment.c_str(), a.c_str());
      return 2;
    }
  }
  if (o.segment.empty()) {
    Usage(stderr);
    return 2;
  }

  // SIGINT and SIGTERM stop the server from a thread of their own; the others never see them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  Monitor m(o.segment);
  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(kMaxEventClients + 8); };
  AcceptOnlyOwnNames(server, o.listen);
  Serve(server, m);
  int port = o.port;
  bool bound = port == 0 ? (port = server.bind_to_any_port(o.listen)) > 0
                         : server.bind_to_port(o.listen, port);
  if (!bound) {
    std::fprintf(stderr, "kalvero-monitor: cannot serve on %s port %d (address not usable, or the "
                 "port is taken)\n", o.listen.c_str(), o.port);
    return 1;
  }
  if (o.listen != "127.0.0.1" && o.listen != "::1" && o.listen != "localhost")
    std::fprintf(stderr, "kalvero-monitor: serving on %s: every machine that reaches this address "
                 "sees the module\n", o.listen.c_str());
  std::string host = o.listen.find(':') != std::string::npos ? "[" + o.listen + "]" : o.listen;
  std::printf("kalvero-monitor: module '%s' at http://%s:%d/\n", o.segment.c_str(), host.c_str(), port);
  std::fflush(stdout);

  std::thread sampler([&m] { m.Run(); });
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    m.Stop();
    server.stop();
  });
  bool ok = server.listen_after_bind();
  m.Stop();
  sampler.join();
  if (stopper.joinable()) {
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
  }
  return ok ? 0 : 1;
}
