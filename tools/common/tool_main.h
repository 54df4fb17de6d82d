// How every tool ends on an error: one line on standard error, "TOOL: what went wrong", and exit
// status 2 for bad input (usage, files, values), 1 for anything else at run time.
#pragma once

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "tools/common/input_files.h"

namespace tools {

// CLI11's usage errors as one line naming the tool (exit status 2 through parse_command_line).
inline void one_line_usage_errors(CLI::App& app, const char* tool) {
  app.failure_message([tool](const CLI::App*, const CLI::Error& e) {
    return std::string(tool) + ": " + e.what() + " (see --help)\n";
  });
}

// A whole number from `min` to `max`, said as such when it is not ("abc is not a whole number").
inline CLI::Validator whole_number(long long min, long long max) {
  return CLI::Validator(
      [min, max](std::string& v) -> std::string {
        errno = 0;
        char* end = nullptr;
        const long long n = std::strtoll(v.c_str(), &end, 10);
        if (v.empty() || *end != '\0' || end == v.c_str()) return v + " is not a whole number";
        if (errno == ERANGE || n < min || n > max) {
          return v + " is not from " + std::to_string(min) + " to " + std::to_string(max);
        }
        return std::string();
      },
      std::to_string(min) + ".." + std::to_string(max));
}

// The edit distance between two option names, for suggesting the one meant.
inline std::size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// What a command line holds that the tool does not take: each unknown option, with the option it
// is closest to when one is close ("unknown option --intreval (did you mean --interval?)"), or
// else the first argument left over.
inline std::string unexpected_arguments(const CLI::App& app, int argc, char** argv,
                                        const std::vector<std::string>& left) {
  std::string said;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (arg.size() < 2 || arg[0] != '-' || std::isdigit(static_cast<unsigned char>(arg[1])) ||
        arg[1] == '.') {
      continue;
    }
    const std::string name = arg.substr(0, arg.find('='));
    if (app.get_option_no_throw(name) != nullptr) continue;
    std::string best;
    std::size_t best_distance = 3;  // further than this is no likely typo
    for (const CLI::Option* o : app.get_options()) {
      for (const std::string& long_name : o->get_lnames()) {
        const std::size_t d = edit_distance(name, "--" + long_name);
        if (d < best_distance) {
          best_distance = d;
          best = "--" + long_name;
        }
      }
    }
    said += (said.empty() ? "" : "; ") + std::string("unknown option ") + name +
            (best.empty() ? "" : " (did you mean " + best + "?)");
  }
  if (!said.empty()) return said;
  return "unexpected argument " + (left.empty() ? std::string("?") : left.front());
}

// Parses the command line; false with `status` set when there is nothing to run (--help: 0, or 1
// when the help could not be written; a usage error, said on standard error: 2).
inline bool parse_command_line(CLI::App& app, const char* tool, int argc, char** argv,
                               int& status) {
  try {
    app.parse(argc, argv);
    return true;
  } catch (const CLI::ExtrasError&) {
    std::cerr << tool << ": " << unexpected_arguments(app, argc, argv, app.remaining())
              << " (see --help)" << std::endl;
    status = 2;
    return false;
  } catch (const CLI::ParseError& e) {
    status = app.exit(e) == 0 ? 0 : 2;
    std::cout.flush();
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
      std::cerr << tool << ": standard output: write failed: " << std::strerror(errno) << std::endl;
      status = 1;
    }
    return false;
  }
}

// Runs the tool's work and turns what it throws into one line and an exit status.
template <typename Work>
int run_reporting(const char* tool, Work&& work) {
  try {
    return work();
  } catch (const BadInput& e) {
    std::cerr << tool << ": " << e.what() << std::endl;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << tool << ": " << e.what() << std::endl;
    return 1;
  }
}

}  // namespace tools
