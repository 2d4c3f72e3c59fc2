// kalvero-demo: runs each library against the virtual module and prints what happened.
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include "demo.h"
#include "host/vmodule.h"

namespace demo {
// The list is a local static, built on first use, because registrars in other source files call
// this during static initialization, before main and in no fixed order between files.
std::vector<Section>& Sections() {
  static std::vector<Section> sections;
  return sections;
}

// The table is never changed after it is built, so pointers from FindCpu stay valid for the whole
// run.
const std::vector<Cpu>& Cpus() {
  static const std::vector<Cpu> cpus = {
      {"pxa270", "PXA270", vm::kMainIdPxa270, false}, {"pxa300", "PXA300", vm::kMainIdPxa300, false},
      {"pxa310", "PXA310", vm::kMainIdPxa310, false}, {"pxa320", "PXA320", vm::kMainIdPxa320, false},
      {"tegra2", "Tegra 2", vm::kMainIdTegra2, true}, {"tegra3", "Tegra 3", vm::kMainIdTegra3, true},
  };
  return cpus;
}

const Cpu* FindCpu(const std::string& name) {
  for (const auto& c : Cpus())
    if (name == c.name) return &c;
  return nullptr;
}

// A module chosen on the command line replaces the section's whole list. Default names missing
// from the table are skipped, so the result can be empty.
std::vector<Cpu> ModulesFor(const Options& opts, const std::vector<const char*>& sectionDefault) {
  if (opts.cpu) return {*opts.cpu};
  std::vector<Cpu> out;
  for (const char* name : sectionDefault)
    if (const Cpu* c = FindCpu(name)) out.push_back(*c);
  return out;
}

std::string OutputDir(const Options& opts) {
  static std::string made;
  if (!opts.outputDir.empty()) {
    // Creates one level only: the parent folder must exist. A folder left from an earlier run is
    // reused.
    if (mkdir(opts.outputDir.c_str(), 0755) != 0 && errno != EEXIST) return "";
    return opts.outputDir;
  }
  // Kept across calls so that all sections share one folder; after a failure it stays empty and
  // the next call tries again.
  if (made.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kalvero-demo-XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a writable, null-terminated
    // copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) made = buf.data();
  }
  return made;
}
}  // namespace demo

static std::string CpuNames() {
  std::string names;
  for (const auto& c : demo::Cpus()) names += std::string(names.empty() ? "" : "|") + c.name;
  return names;
}

static void Usage(FILE* to) {
  std::fprintf(to,
               "usage: kalvero-demo [--echo-debug] [--list] [--cpu %s]\n"
               "                    [--os-release N] [--out DIR] [--hold SECONDS] [SECTION ...] [-- ARGS]\n",
               CpuNames().c_str());
}

// The value of an option given as "--name VALUE" or "--name=VALUE"; null when it is missing.
static const char* OptionValue(int argc, char** argv, int& i, const char* name) {
  size_t n = std::strlen(name);
  // For "--cpu=tegra2" n is 5 and the value starts at index 6. "--cpu=" yields an empty string,
  // not null, so callers test for both.
  if (!std::strncmp(argv[i], name, n) && argv[i][n] == '=') return argv[i] + n + 1;
  // Advances the caller's index too, so that main's loop doesn't read the value as an argument of
  // its own.
  if (!std::strcmp(argv[i], name)) return i + 1 < argc ? argv[++i] : nullptr;
  return nullptr;
}

static bool IsOption(const char* arg, const char* name) {
  size_t n = std::strlen(name);
  // The name must end here or be followed by '=': "--output" is not taken for "--out" and ends up
  // as an unknown option.
  return !std::strncmp(arg, name, n) && (arg[n] == '\0' || arg[n] == '=');
}

int main(int argc, char** argv) {
  demo::Options opts;
  bool list = false;
  // -1 means the option was not given.
  long holdSeconds = -1;   // --hold: keep the last module up this long (0: until Enter)
  bool headings = true;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--echo-debug")) {
      opts.echoDebug = true;
    } else if (!std::strcmp(argv[i], "--list")) {
      list = true;
    } else if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      Usage(stdout);
      return 0;
    } else if (IsOption(argv[i], "--cpu")) {
      const char* name = OptionValue(argc, argv, i, "--cpu");
      // A missing value and an unknown name both end in the same error.
      opts.cpu = name ? demo::FindCpu(name) : nullptr;
      if (!opts.cpu) {
        std::fprintf(stderr, "kalvero-demo: unknown module '%s' for --cpu; the modules are: %s\n",
                     name ? name : "", CpuNames().c_str());
        return 2;
      }
    } else if (IsOption(argv[i], "--os-release")) {
      const char* value = OptionValue(argc, argv, i, "--os-release");
      char* end = nullptr;
      unsigned long release = value ? std::strtoul(value, &end, 10) : 0;
      // *end rejects trailing text such as "5x", !*value an empty string. "-1" wraps to a huge
      // unsigned number and fails the upper limit. The null test comes first because end is set
      // only when there was a value.
      if (!value || !*value || *end || release < 1 || release > 99) {
        std::fprintf(stderr, "kalvero-demo: --os-release takes a release number from 1 to 99 "
                             "(e.g. 5 or 7), not '%s'\n", value ? value : "");
        return 2;
      }
      opts.osRelease = uint32_t(release);
    } else if (IsOption(argv[i], "--hold")) {
      const char* value = OptionValue(argc, argv, i, "--hold");
      char* end = nullptr;
      holdSeconds = value ? std::strtol(value, &end, 10) : -1;
      // The upper limit also keeps the milliseconds passed to poll within an int: 86400 s is
      // 86,400,000 ms.
      if (!value || !*value || *end || holdSeconds < 0 || holdSeconds > 86400) {
        std::fprintf(stderr, "kalvero-demo: --hold takes seconds from 0 (until Enter) to 86400\n");
        return 2;
      }
    } else if (IsOption(argv[i], "--out")) {
      const char* value = OptionValue(argc, argv, i, "--out");
      if (!value || !*value) {
        std::fprintf(stderr, "kalvero-demo: --out takes a folder\n");
        return 2;
      }
      opts.outputDir = value;
    } else if (!std::strcmp(argv[i], "--as-peer")) {
      // A second process that a section starts for itself: its lines go under the section's
      // heading, which the first process has already printed.
      headings = false;
    } else if (!std::strcmp(argv[i], "--")) {
      // Takes everything that is left, even words that look like options, and so ends the outer
      // loop as well.
      for (++i; i < argc; ++i) opts.args.push_back(argv[i]);
    } else if (argv[i][0] == '-') {
      std::fprintf(stderr, "kalvero-demo: unknown option '%s'\n", argv[i]);
      Usage(stderr);
      return 2;
    } else {
      opts.only.push_back(argv[i]);
    }
  }
  auto& sections = demo::Sections();
  // Registration order depends on static initialization, so rank decides. Sections with equal rank
  // have no guaranteed order.
  std::sort(sections.begin(), sections.end(),
            [](const demo::Section& a, const demo::Section& b) { return a.rank < b.rank; });
  if (list) {
    for (const auto& s : sections) std::printf("%-10s %s\n", s.name, s.summary);
    return 0;
  }
  // All names are checked before anything runs, so a typing error in the last one doesn't cost a
  // partial run.
  for (const auto& name : opts.only) {
    if (std::none_of(sections.begin(), sections.end(),
                     [&](const demo::Section& s) { return name == s.name; })) {
      std::fprintf(stderr, "kalvero-demo: no section '%s' (try --list)\n", name.c_str());
      return 2;
    }
  }
  if (opts.cpu && headings)
    std::printf("(hardware sections on the %s module)\n\n", opts.cpu->label);
  int failures = 0;
  for (const auto& s : sections) {
    // Chosen sections still run in rank order, not in the order typed, and a name given twice runs
    // once.
    if (!opts.only.empty() &&
        std::find(opts.only.begin(), opts.only.end(), s.name) == opts.only.end())
      continue;
    if (headings) std::printf("== %s: %s\n", s.name, s.summary);
    int rc = s.run(opts);
    // A failed section doesn't stop the later ones; it only changes the exit code.
    if (rc != 0) {
      std::printf("   !! section %s did not run as expected\n", s.name);
      ++failures;
    }
    if (headings) std::printf("\n");
  }
  if (holdSeconds >= 0) {
    // The last section's module stays up (for a monitor beside the demo) until Enter, or the time.
    if (holdSeconds > 0)
      std::printf("(the module stays up for %ld s, or until Enter)\n", holdSeconds);
    else
      std::printf("(the module stays up until Enter)\n");
    // Output to a pipe or file is buffered and would otherwise not appear until the wait is over.
    std::fflush(stdout);
    // Enter ends the wait; standard input at its end (no terminal) leaves only the time.
    timespec until;
    // The monotonic clock is used so that setting the system time can't shorten or stretch the
    // wait.
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += holdSeconds;
    bool input = true;
    for (;;) {
      timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      // A negative nanosecond part evens out: with the end at 110.2 s and now at 107.7 s this is
      // 3000 - 500 = 2500 ms.
      long leftMs = (until.tv_sec - now.tv_sec) * 1000 + (until.tv_nsec - now.tv_nsec) / 1000000;
      if (holdSeconds > 0 && leftMs <= 0) break;
      if (!input) {
        // Without a time limit only Enter could end the wait, and it can no longer arrive.
        if (holdSeconds == 0) break;
        // With no descriptors poll is a plain sleep; polling an input at its end would return at
        // once and spin.
        poll(nullptr, 0, int(leftMs));
        continue;
      }
      pollfd in{0, POLLIN, 0};
      // A timeout or an interrupting signal goes back to the top, where the time left is worked
      // out again.
      if (poll(&in, 1, holdSeconds > 0 ? int(leftMs) : -1) <= 0) continue;
      char line[256];
      ssize_t n = read(0, line, sizeof line);
      // A read error counts as the end of input. Bytes without a newline are dropped and the wait
      // goes on.
      if (n <= 0) input = false;
      else if (std::memchr(line, '\n', size_t(n))) break;
    }
  }
  // 1 means a section failed; 2 is kept for command-line errors.
  return failures ? 1 : 0;
}
