// The demo program's sections. A section registers itself with KV_DEMO_SECTION and runs in
// order of its rank; each prints a few readable lines about what the library did on the module.
#pragma once

#include <string>
#include <vector>

namespace demo {

struct Options {
  bool echoDebug = false;              // echo the module's debug output as it is written
  std::vector<std::string> only;       // run only these sections (all when empty)
  std::vector<std::string> args;       // remaining arguments, for sections that take some
};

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
