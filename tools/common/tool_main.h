// How every tool ends on an error: one line on standard error, "TOOL: what went wrong", and exit
// status 2 for bad input (usage, files, values), 1 for anything else at run time.
#pragma once

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "tools/common/input_files.h"

namespace tools {

// CLI11's usage errors as one line naming the tool (exit status 2 through parse_command_line).
inline void one_line_usage_errors(CLI::App& app, const char* tool) {
  app.failure_message([tool](const CLI::App*, const CLI::Error& e) {
    return std::string(tool) + ": " + e.what() + " (see --help)\n";
  });
}

// Parses the command line; false with `status` set when there is nothing to run (--help: 0, or 1
// when the help could not be written; a usage error, said on standard error: 2).
inline bool parse_command_line(CLI::App& app, const char* tool, int argc, char** argv,
                               int& status) {
  try {
    app.parse(argc, argv);
    return true;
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
