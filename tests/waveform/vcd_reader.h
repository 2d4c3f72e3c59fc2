// A small reader of Value Change Dump files for the tests: declarations, and each signal's
// changes in time order. It refuses what the format does not allow (a timestamp that does not
// increase, a change of an undeclared signal, a declaration after the definitions).
#pragma once

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace wt {

struct VcdChange {
  uint64_t at;
  std::string value;   // "0", "1", "x", or the bits of a vector
};

struct VcdSignal {
  std::string path;    // scopes and name, joined by '.'
  unsigned width = 0;
  std::vector<VcdChange> changes;   // the first is the value at the first timestamp
};

struct Vcd {
  std::string timescale;
  std::vector<uint64_t> timestamps;
  std::map<std::string, VcdSignal> byId;
  const VcdSignal* Find(const std::string& path) const {
    for (const auto& kv : byId)
      if (kv.second.path == path) return &kv.second;
    return nullptr;
  }
};

// Reads `path`; on a fault of the file, false and the reason in *error.
inline bool ReadVcd(const std::string& path, Vcd* out, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot open " + path;
    return false;
  }
  std::vector<std::string> tokens;
  for (std::string t; in >> t;) tokens.push_back(t);
  std::vector<std::string> scopes;
  bool definitions = true, haveTime = false, inDump = false;
  uint64_t now = 0;
  auto fail = [&](const std::string& why) {
    *error = why;
    return false;
  };
  for (size_t i = 0; i < tokens.size(); ++i) {
    const std::string& t = tokens[i];
    if (t[0] == '$') {
      std::vector<std::string> body;
      if (t == "$end") {
        if (!inDump) return fail("$end without its keyword");
        inDump = false;
        continue;
      }
      if (t == "$dumpvars" || t == "$dumpall" || t == "$dumpon" || t == "$dumpoff") {
        if (definitions || inDump) return fail(t + " out of place");
        inDump = true;   // the values inside are read as changes, up to its $end
        continue;
      }
      size_t j = i + 1;
      for (; j < tokens.size() && tokens[j] != "$end"; ++j) body.push_back(tokens[j]);
      if (j == tokens.size()) return fail(t + " without $end");
      i = j;
      if (t == "$timescale") {
        for (const auto& b : body) out->timescale += b;
      } else if (t == "$scope") {
        if (!definitions || body.size() != 2) return fail("bad $scope");
        scopes.push_back(body[1]);
      } else if (t == "$upscope") {
        if (scopes.empty()) return fail("$upscope outside a scope");
        scopes.pop_back();
      } else if (t == "$var") {
        if (!definitions || body.size() < 4) return fail("bad $var");
        VcdSignal s;
        s.width = unsigned(std::stoul(body[1]));
        for (const auto& sc : scopes) s.path += sc + ".";
        s.path += body[3];
        if (out->byId.count(body[2])) return fail("identifier declared twice: " + body[2]);
        out->byId[body[2]] = s;
      } else if (t == "$enddefinitions") {
        if (!scopes.empty()) return fail("scope left open");
        definitions = false;
      }
      continue;
    }
    if (definitions) return fail("value or time before $enddefinitions: " + t);
    if (t[0] == '#') {
      uint64_t at = std::stoull(t.substr(1));
      if (haveTime && at <= now) return fail("timestamp " + t + " does not increase");
      now = at;
      haveTime = true;
      out->timestamps.push_back(at);
      continue;
    }
    if (!haveTime) return fail("a change before the first timestamp");
    std::string value, id;
    if (t[0] == 'b' || t[0] == 'B') {
      if (i + 1 == tokens.size()) return fail("vector value without identifier");
      value = t.substr(1);
      id = tokens[++i];
    } else {
      value = t.substr(0, 1);
      id = t.substr(1);
    }
    auto it = out->byId.find(id);
    if (it == out->byId.end()) return fail("change of an undeclared identifier " + id);
    it->second.changes.push_back({now, value});
  }
  if (definitions) return fail("no $enddefinitions");
  if (inDump) return fail("a $dumpvars section without $end");
  return true;
}

}  // namespace wt
