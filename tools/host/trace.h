// The call trace: every call between host and plug-in, one JSON object per line,
// {"call": NAME, "args": [...]}; calls into the plug-in also carry "result" or "error" and are
// written when they return, after the host calls they made. On a site of several devices each
// line also names its "device". Byte buffers are lowercase hex, floats have 9 significant digits.
#pragma once

#include <json/value.h>
#include <json/writer.h>

#include <memory>
#include <mutex>
#include <string>
#include <type_traits>

#include "standin/standin_host.h"
#include "tools/common/output_file.h"

namespace benchhost {

class Trace {
 public:
  // `target`: a file, "-" for standard output, or empty for no trace.
  explicit Trace(const std::string& target);
  bool on() const { return out_ != nullptr; }
  // The device the lines that follow on this thread are of (0: do not say; one device). Lines
  // on a site's several threads are written whole, one at a time.
  void device(unsigned device_no);

  // A call the plug-in made into the host.
  void host_call(const standin::Call& c);

  // A call the host makes into the plug-in: written when it returns, with its result or error.
  template <typename F>
  auto plugin_call(const char* name, const Json::Value& args, F&& f) -> decltype(f()) {
    try {
      auto result = f();
      if (on()) {
        Json::Value r;
        if constexpr (std::is_same_v<decltype(result), float>) {
          r = static_cast<double>(result);
        } else {
          r = result;
        }
        emit(name, args, &r, nullptr);
      }
      return result;
    } catch (const std::exception& e) {
      if (on()) {
        const Json::Value err(e.what());
        emit(name, args, nullptr, &err);
      }
      throw;
    }
  }

 private:
  void emit(const char* name, const Json::Value& args, const Json::Value* result,
            const Json::Value* error);

  std::unique_ptr<tools::OutputFile> file_;
  tools::OutputFile* out_ = nullptr;
  std::unique_ptr<Json::StreamWriter> writer_;
  std::mutex mutex_;
};

}  // namespace benchhost
