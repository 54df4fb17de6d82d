/*
 * Writes the call trace as one compact JSON object per line to a file, to standard output or
 * nowhere. host_call converts the arguments of a call the plug-in made, and emit writes the line;
 * plugin_call in the header also goes through emit. emit serialises and writes under a mutex. The
 * device number is held in a thread-local variable set by device(), so each thread labels only its
 * own lines.
 */
#include "tools/host/trace.h"

#include <sstream>

#include "tools/hex.h"

namespace benchhost {

namespace {

// Being thread-local, this lets device() on one site thread leave other threads' labels unchanged;
// it is 0 until set.
thread_local unsigned t_device = 0;  // the device this thread's lines are of

const char* host_name(const std::string& op) {
  // The host's own bodies of operations the plug-in also has.
  if (op == "SMDSPDevice::RefreshStatus") return "RefreshStatus";
  if (op == "SPModbus::InitSetting") return "InitSetting";
  // Other names are returned as given. The pointer points into c.op, which lives until host_call's
  // emit has returned.
  return op.c_str();
}

Json::Value to_json(const standin::Arg& a) {
  if (auto* i = std::get_if<std::int64_t>(&a)) return Json::Value(static_cast<Json::Int64>(*i));
  if (auto* d = std::get_if<double>(&a)) return Json::Value(*d);
  if (auto* b = std::get_if<bool>(&a)) return Json::Value(*b);
  if (auto* s = std::get_if<std::string>(&a)) return Json::Value(*s);
  const auto& bytes = std::get<standin::Bytes>(a);
  // Any alternative not tested above is read as Bytes.
  return Json::Value(tools::hex(bytes.data(), bytes.size()));
}

}  // namespace

Trace::Trace(const std::string& target) {
  // With an empty target, out_ stays null and on() is false, so every call returns before any JSON
  // is built.
  if (target == "-") {
    out_ = &tools::standard_output();
  } else if (!target.empty()) {
    file_ = std::make_unique<tools::OutputFile>(target, "--trace");
    out_ = file_.get();
  }
  Json::StreamWriterBuilder b;
  // No indentation keeps each object on one line. With 9 significant digits, 230.123456789 is
  // written as 230.123457.
  b["indentation"] = "";
  b["emitUTF8"] = true;
  b["precision"] = 9;
  b["precisionType"] = "significant";
  writer_.reset(b.newStreamWriter());
}

void Trace::host_call(const standin::Call& c) {
  if (!on()) return;
  Json::Value args(Json::arrayValue);
  for (const standin::Arg& a : c.args) args.append(to_json(a));
  emit(host_name(c.op), args, nullptr, nullptr);
}

void Trace::device(unsigned device_no) {
  t_device = device_no;
}

void Trace::emit(const char* name, const Json::Value& args, const Json::Value* result,
                 const Json::Value* error) {
  // The lock covers both building and writing, so lines from several threads never interleave.
  std::lock_guard<std::mutex> lock(mutex_);
  Json::Value line(Json::objectValue);
  line["call"] = name;
  line["args"] = args;
  if (result) line["result"] = *result;
  if (error) line["error"] = *error;
  if (t_device != 0) line["device"] = t_device;
  std::ostringstream text;
  writer_->write(line, &text);
  text << '\n';
  out_->write(text.str());
}

}  // namespace benchhost
