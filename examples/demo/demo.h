// The demo program's sections. A section registers itself with KV_DEMO_SECTION and runs in
// order of its rank; each prints a few readable lines about what the library did on the module.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace demo {

// The modules the hardware sections can run on (--cpu NAME).
struct Cpu {
  const char* name;    // as given on the command line
  const char* label;   // as the sections print it
  uint32_t mainId;
  bool tegra;
};
const std::vector<Cpu>& Cpus();
const Cpu* FindCpu(const std::string& name);

struct Options {
  bool echoDebug = false;              // echo the module's debug output as it is written
  const Cpu* cpu = nullptr;            // --cpu: the module every hardware section runs on
  uint32_t osRelease = 0;              // --os-release: the OS release (0: each section's own)
  std::string outputDir;               // --out: where sections write files (empty: a new folder)
  std::vector<std::string> only;       // run only these sections (all when empty)
  std::vector<std::string> args;       // remaining arguments, for sections that take some
};

// The modules a hardware section runs on: the one chosen on the command line, else its own.
std::vector<Cpu> ModulesFor(const Options& opts, const std::vector<const char*>& sectionDefault);
// The folder for a section's files: --out, or a new one made once per run; empty on failure.
std::string OutputDir(const Options& opts);

using SectionFn = int (*)(const Options&);  // returns 0 when the section ran as expected

struct Section {
  int rank;
  const char* name;
  const char* summary;
  SectionFn run;
};

std::vector<Section>& Sections();

struct Registrar {
  Registrar(int rank, const char* name, const char* summary, SectionFn fn) {
    Sections().push_back(Section{rank, name, summary, fn});
  }
};

}  // namespace demo

#define KV_DEMO_SECTION(rank, name, summary, fn) \
  static ::demo::Registrar kv_demo_registrar_##fn(rank, name, summary, fn)
