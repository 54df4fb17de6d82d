// Floats as the tools print them: the shortest decimal text that reads back as the same float
// (230.4, not 230.399994).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tools {

inline std::string float_text(float v) {
  char buf[32];
  for (int precision = 6; precision <= 9; ++precision) {
    std::snprintf(buf, sizeof buf, "%.*g", precision, static_cast<double>(v));
    if (std::strtof(buf, nullptr) == v) break;
  }
  return buf;
}

}  // namespace tools
