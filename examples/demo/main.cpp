// kalvero-demo: runs each library against the virtual module and prints what happened.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "demo.h"

namespace demo {
std::vector<Section>& Sections() {
  static std::vector<Section> sections;
  return sections;
}
}  // namespace demo

static void Usage() {
  std::printf("usage: kalvero-demo [--echo-debug] [--list] [SECTION ...] [-- ARGS]\n");
}

int main(int argc, char** argv) {
  demo::Options opts;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--echo-debug")) {
      opts.echoDebug = true;
    } else if (!std::strcmp(argv[i], "--list")) {
      list = true;
    } else if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
      Usage();
      return 0;
    } else if (!std::strcmp(argv[i], "--")) {
      for (++i; i < argc; ++i) opts.args.push_back(argv[i]);
    } else {
      opts.only.push_back(argv[i]);
    }
  }
  auto& sections = demo::Sections();
  std::sort(sections.begin(), sections.end(),
            [](const demo::Section& a, const demo::Section& b) { return a.rank < b.rank; });
  if (list) {
    for (const auto& s : sections) std::printf("%-10s %s\n", s.name, s.summary);
    return 0;
  }
  for (const auto& name : opts.only) {
    if (std::none_of(sections.begin(), sections.end(),
                     [&](const demo::Section& s) { return name == s.name; })) {
      std::fprintf(stderr, "kalvero-demo: no section '%s' (try --list)\n", name.c_str());
      return 2;
    }
  }
  int failures = 0;
  for (const auto& s : sections) {
    if (!opts.only.empty() &&
        std::find(opts.only.begin(), opts.only.end(), s.name) == opts.only.end())
      continue;
    std::printf("== %s: %s\n", s.name, s.summary);
    int rc = s.run(opts);
    if (rc != 0) {
      std::printf("   !! section %s did not run as expected\n", s.name);
      ++failures;
    }
    std::printf("\n");
  }
  return failures ? 1 : 0;
}
