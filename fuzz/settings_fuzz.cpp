// Fuzz target: arbitrary bytes parsed as JSON and handed to InitSetting, again and again on one
// device. Only the JSON library's own exceptions may leave InitSetting.
#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <memory>

#include "controller/hgm9420n.h"
#include "standin/standin_host.h"
#include "support/discard_cout.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static testing_support::DiscardCout quiet;  // the trace lines
  static HGM9420N* const device = [] {
    standin::host().record = false;
    auto* d = new HGM9420N();
    d->device_no = 42;
    return d;
  }();

  static const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  Json::Value settings;
  std::string errors;
  const char* text = reinterpret_cast<const char*>(data);
  if (!reader->parse(text, text + size, &settings, &errors)) return 0;
  try {
    device->InitSetting(settings);
  } catch (const Json::Exception&) {
    // A value the library cannot turn into text: documented, passed to the host.
  }
  if (device->data_.device_no != 42u) __builtin_trap();
  // The host's maps gain an entry per name read; keep them bounded over a long run.
  if (device->signal_levels.size() > 100000) {
    device->signal_levels.clear();
    device->signal_values.clear();
  }
  return 0;
}
