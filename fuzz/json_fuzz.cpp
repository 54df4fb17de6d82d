// Fuzz target: the JSON files a person writes, through every reader of the tools: registers, a
// scenario, the settings as the bench host checks them, and a site file. Only a refusal
// (tools::BadInput, one line) may come out of them.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "tools/common/input_files.h"
#include "tools/host/settings_check.h"
#include "tools/host/site_config.h"
#include "tools/sim/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Json::Value v;
  try {
    v = tools::parse_json(text, "fuzz");
  } catch (const tools::BadInput&) {
    return 0;
  }
  try {
    tools::registers_from_json(v, "--registers");
  } catch (const tools::BadInput&) {
  }
  try {
    sim::Scenario scenario(v, "--scenario");
    sim::Controller controller({}, {}, 1);
    scenario.advance(1e9, controller);
  } catch (const tools::BadInput&) {
  }
  try {
    benchhost::check_settings(v, "--settings");
  } catch (const tools::BadInput&) {
  }
  // A site file is read from a file: this one, in a folder of its own.
  static const std::string site = [] {
    char dir[] = "/tmp/site_fuzz_XXXXXX";
    return std::string(mkdtemp(dir)) + "/site.json";
  }();
  if (FILE* f = std::fopen(site.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  try {
    benchhost::load_site(site);
  } catch (const tools::BadInput&) {
  }
  return 0;
}
