// Shared by the shell suites: what the peers print, taken apart; peers are run by the shared bounded run.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/BoundedRun.h"
#include "support/WinePeer.h"

namespace shell_test {

using testsupport::Run;
using testsupport::RunResult;

// lnkinfo's "Name\t\t: value" lines as a map (the first of each name).
inline std::map<std::string, std::string> LnkinfoFields(const std::string& output) {
  std::map<std::string, std::string> fields;
  std::size_t from = 0;
  while (from < output.size()) {
    std::size_t end = output.find('\n', from);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(from, end - from);
    from = end + 1;
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || line.empty() || line[0] != '\t') continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of('\t'));
    name.erase(name.find_last_not_of(" \t") + 1);
    std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
    fields.emplace(name, value);
  }
  return fields;
}

// The Exec line split as a launcher splits it (Desktop Entry: string escapes first, then double-quoted
// arguments with \" \` \$ \\ inside and a bare backslash escaping the next character outside; %% is %).
inline std::vector<std::string> ExecArguments(const std::string& value) {
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char n = value[++i];
      unescaped += n == 's' ? ' ' : n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
    } else {
      unescaped += value[i];
    }
  }
  std::vector<std::string> args;
  std::string arg;
  bool inArg = false;
  bool quoted = false;
  for (std::size_t i = 0; i < unescaped.size(); ++i) {
    const char c = unescaped[i];
    if (quoted) {
      if (c == '"') {
        quoted = false;
      } else if (c == '\\' && i + 1 < unescaped.size()) {
        arg += unescaped[++i];
      } else if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
        arg += unescaped[++i];
      } else {
        arg += c;
      }
    } else if (c == ' ') {
      if (inArg) args.push_back(arg);
      arg.clear();
      inArg = false;
    } else {
      inArg = true;
      if (c == '"') {
        quoted = true;
      } else if (c == '\\' && i + 1 < unescaped.size()) {
        arg += unescaped[++i];
      } else if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
        arg += unescaped[++i];
      } else {
        arg += c;
      }
    }
  }
  if (inArg) args.push_back(arg);
  return args;
}

inline std::map<std::string, std::string> DesktopFields(const std::string& text) {
  std::map<std::string, std::string> out;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(from, end - from);
    from = end + 1;
    if (const std::size_t eq = line.find('='); eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

}  // namespace shell_test
