// hgm9420n-host: a small monitoring host for the bench. Loads hgm9420n.so as the monitoring host
// does (dlopen, get_providers), creates one device and drives it over a Modbus RTU line: a real
// serial port (--port) or a simulated controller on a pseudo-terminal. Shows the measurements and
// the alarms present after every cycle; optionally traces every call between host and plug-in.
#include <dlfcn.h>
#include <json/json.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "controller/measurement_keys.h"
#include "framework/provider.h"
#include "standin/standin_host.h"
#include "tools/hex.h"
#include "tools/host/rtu_line.h"
#include "tools/host/simulator.h"

namespace {

using benchhost::RegisterImage;

// Bad input: reported in one line, exit status 2.
struct Fatal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

volatile std::sig_atomic_t g_interrupted = 0;
void on_signal(int) {
  g_interrupted = 1;
}

std::string read_file(const std::string& path, const char* what) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Fatal(std::string(what) + " " + path + ": cannot be read");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Json::Value read_json(const std::string& path, const char* what) {
  const std::string text = read_file(path, what);
  Json::CharReaderBuilder b;
  b["failIfExtra"] = true;
  Json::Value v;
  std::string errors;
  std::istringstream in(text);
  if (!Json::parseFromStream(b, in, &v, &errors)) {
    std::string first = errors.substr(0, errors.find('\n'));
    throw Fatal(std::string(what) + " " + path + ": invalid JSON: " + first);
  }
  return v;
}

RegisterImage registers_from(const Json::Value& v, const std::string& path) {
  if (!v.isObject()) throw Fatal("registers " + path + ": expected a JSON object");
  RegisterImage regs{};
  for (const std::string& key : v.getMemberNames()) {
    char* end = nullptr;
    errno = 0;
    const long reg = std::strtol(key.c_str(), &end, 10);
    if (key.empty() || *end != '\0' || errno != 0 || reg < 0 ||
        reg >= static_cast<long>(regs.size()) ||
        !std::isdigit(static_cast<unsigned char>(key[0]))) {
      throw Fatal("registers " + path + ": \"" + key + "\" is not a register number from 0 to 337");
    }
    const Json::Value& value = v[key];
    if (!value.isIntegral() || value.asInt64() < 0 || value.asInt64() > 65535) {
      throw Fatal("registers " + path + ": register " + key +
                  " must hold an integer from 0 to 65535");
    }
    regs[static_cast<std::size_t>(reg)] = static_cast<std::uint16_t>(value.asUInt());
  }
  return regs;
}

benchhost::Faults faults_from(const std::string& text) {
  benchhost::Faults f;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) {
    const auto eq = item.find('=');
    const std::string key = item.substr(0, eq);
    const std::string value = eq == std::string::npos ? "" : item.substr(eq + 1);
    char* end = nullptr;
    if (key == "drop" || key == "corrupt") {
      const double p = std::strtod(value.c_str(), &end);
      if (value.empty() || *end != '\0' || !(p >= 0.0 && p <= 1.0)) {
        throw Fatal("--faults: " + key + " must be a probability from 0 to 1");
      }
      (key == "drop" ? f.drop : f.corrupt) = p;
    } else if (key == "seed") {
      const unsigned long s = std::strtoul(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0') throw Fatal("--faults: seed must be a whole number");
      f.seed = static_cast<unsigned>(s);
    } else {
      throw Fatal("--faults: unknown item \"" + item + "\" (drop=P,corrupt=P,seed=N)");
    }
  }
  return f;
}

// One JSON object per line for every call between host and plug-in.
class Trace {
 public:
  explicit Trace(const std::string& target) {
    if (target == "-") {
      out_ = &std::cout;
    } else if (!target.empty()) {
      file_ = std::make_unique<std::ofstream>(target, std::ios::trunc);
      if (!*file_) throw Fatal("--trace " + target + ": cannot be written");
      out_ = file_.get();
    }
    Json::StreamWriterBuilder b;
    b["indentation"] = "";
    b["emitUTF8"] = true;
    b["precision"] = 9;
    b["precisionType"] = "significant";
    writer_.reset(b.newStreamWriter());
  }
  bool on() const { return out_ != nullptr; }

  // A call the plug-in made into the host.
  void host_call(const standin::Call& c) {
    if (!on()) return;
    Json::Value args(Json::arrayValue);
    for (const standin::Arg& a : c.args) args.append(to_json(a));
    emit(host_name(c.op), args, nullptr);
  }

  // A call the host makes into the plug-in: written when it returns, with its result or error.
  template <typename F>
  auto plugin_call(const char* name, Json::Value args, F&& f) -> decltype(f()) {
    try {
      auto result = f();
      if (on()) {
        Json::Value r;
        if constexpr (std::is_same_v<decltype(result), float>) {
          r = static_cast<double>(result);
        } else {
          r = result;
        }
        emit(name, args, &r);
      }
      return result;
    } catch (const std::exception& e) {
      if (on()) {
        Json::Value err(e.what());
        emit(name, args, nullptr, &err);
      }
      throw;
    }
  }

 private:
  static const char* host_name(const std::string& op) {
    // The host's own bodies of operations the plug-in also has.
    if (op == "SMDSPDevice::RefreshStatus") return "RefreshStatus";
    if (op == "SPModbus::InitSetting") return "InitSetting";
    return op.c_str();
  }
  static Json::Value to_json(const standin::Arg& a) {
    if (auto* i = std::get_if<std::int64_t>(&a)) return Json::Value(static_cast<Json::Int64>(*i));
    if (auto* d = std::get_if<double>(&a)) return Json::Value(*d);
    if (auto* b = std::get_if<bool>(&a)) return Json::Value(*b);
    if (auto* s = std::get_if<std::string>(&a)) return Json::Value(*s);
    const auto& bytes = std::get<standin::Bytes>(a);
    return Json::Value(tools::hex(bytes.data(), bytes.size()));
  }
  void emit(const char* name, const Json::Value& args, const Json::Value* result,
            const Json::Value* error = nullptr) {
    Json::Value line(Json::objectValue);
    line["call"] = name;
    line["args"] = args;
    if (result) line["result"] = *result;
    if (error) line["error"] = *error;
    writer_->write(line, out_);
    *out_ << '\n';
    out_->flush();
  }

  std::ostream* out_ = nullptr;
  std::unique_ptr<std::ofstream> file_;
  std::unique_ptr<Json::StreamWriter> writer_;
};

// The plug-in library, loaded as the monitoring host loads it.
class Plugin {
 public:
  explicit Plugin(const std::string& path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw Fatal(std::string("cannot load the plug-in: ") + dlerror());
    using GetProviders = std::vector<std::shared_ptr<Provider>> (*)();
    auto get = reinterpret_cast<GetProviders>(dlsym(handle_, "get_providers"));
    if (get == nullptr) {
      dlclose(handle_);
      throw Fatal("the plug-in " + path + " has no get_providers");
    }
    providers_ = get();
    for (const auto& p : providers_) {
      if (auto* sp = dynamic_cast<SMDSPDeviceProvider*>(p.get())) provider_ = sp;
    }
    if (provider_ == nullptr) {
      providers_.clear();
      dlclose(handle_);
      throw Fatal("the plug-in " + path + " provides no serial-port device");
    }
  }
  ~Plugin() {
    providers_.clear();  // the providers' code lives in the library
    dlclose(handle_);
  }
  const SMDSPDeviceProvider& provider() const { return *provider_; }

 private:
  void* handle_ = nullptr;
  std::vector<std::shared_ptr<Provider>> providers_;
  SMDSPDeviceProvider* provider_ = nullptr;
};

struct Alarm {
  std::string text;
  std::int64_t signal;
};

std::string default_library(const char* argv0) {
  char self[4096] = {};
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string exe = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string(argv0);
  const auto slash = exe.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : exe.substr(0, slash);
  return dir + "/../lib/hgm9420n.so";
}

struct Options {
  std::string port;
  int baud = 9600;
  int slave = 1;
  std::string registers_file;
  std::string faults;
  std::string settings_file;
  unsigned device_no = 1;
  long cycles = -1;
  double interval = 1.0;
  int timeout_ms = 500;
  std::string load_cache;
  std::string history;
  std::vector<std::string> queries;
  std::string trace;
  std::string library;
};

class BenchHost {
 public:
  BenchHost(const Options& opt, Trace& trace) : opt_(opt), trace_(trace) {}

  int run();

 private:
  void observe(const standin::Call& c);
  void query_all();
  void show_cycle(long cycle);
  void sleep_interval();

  const Options& opt_;
  Trace& trace_;
  std::unique_ptr<std::ofstream> history_;
  standin::Bytes published_;
  std::vector<Alarm> alarms_;
  SMDSPDevice* device_ = nullptr;
  bool terminal_ = isatty(STDOUT_FILENO) != 0;
};

void BenchHost::observe(const standin::Call& c) {
  trace_.host_call(c);
  if (c.op == "SendSP") {
    published_ = std::get<standin::Bytes>(c.args[1]);
    alarms_.clear();
  } else if (c.op == "CheckThresholdBool" && std::get<bool>(c.args[5])) {
    alarms_.push_back({std::get<std::string>(c.args[3]), std::get<std::int64_t>(c.args[6])});
  } else if (c.op == "SaveDeviceHistory" && history_) {
    const auto& image = std::get<standin::Bytes>(c.args[0]);
    history_->write(reinterpret_cast<const char*>(image.data()),
                    static_cast<std::streamsize>(image.size()));
    history_->flush();
  }
}

void BenchHost::query_all() {
  for (const std::string& key : opt_.queries) {
    Json::Value args(Json::arrayValue);
    args.append(0);
    args.append(key);
    try {
      const float v =
          trace_.plugin_call("Get_Value", args, [&] { return device_->Get_Value(0, key); });
      std::cout << "query " << key << " = " << v << std::endl;
    } catch (const std::out_of_range& e) {
      std::cout << "query " << key << " refused: " << e.what() << std::endl;
    }
  }
}

void BenchHost::show_cycle(long cycle) {
  std::ostringstream out;
  if (terminal_) out << "\x1b[H\x1b[J";
  out << "cycle " << cycle << " (device " << opt_.device_no << ")\n";
  if (published_.size() == sizeof(HGM9420N_Data_t)) {
    int column = 0;
    for (const auto& k : hgm9420n::kMeasurementKeys) {
      float v;
      std::memcpy(&v, published_.data() + k.offset, sizeof v);
      char cell[64];
      std::snprintf(cell, sizeof cell, "  %-19s %10.1f", std::string(k.key).c_str(),
                    static_cast<double>(v));
      out << cell << (++column % 3 == 0 ? "\n" : "");
    }
    if (column % 3 != 0) out << '\n';
  }
  out << "alarms present: " << alarms_.size() << '\n';
  for (const Alarm& a : alarms_) out << "  [" << a.signal << "] " << a.text << '\n';
  std::cout << out.str() << std::flush;
}

void BenchHost::sleep_interval() {
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(opt_.interval));
  while (!g_interrupted && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int BenchHost::run() {
  // Everything that can be wrong with the input is found before the line is opened.
  const Json::Value settings = opt_.settings_file.empty()
                                   ? Json::Value(Json::objectValue)
                                   : read_json(opt_.settings_file, "settings");
  RegisterImage registers{};
  if (!opt_.registers_file.empty()) {
    registers = registers_from(read_json(opt_.registers_file, "registers"), opt_.registers_file);
  }
  const benchhost::Faults faults = faults_from(opt_.faults);
  std::optional<std::string> cache;
  if (!opt_.load_cache.empty()) cache = read_file(opt_.load_cache, "cache image");
  if (!opt_.history.empty()) {
    history_ = std::make_unique<std::ofstream>(opt_.history, std::ios::binary | std::ios::app);
    if (!*history_) throw Fatal("--history " + opt_.history + ": cannot be written");
  }
  if (!opt_.port.empty() && access(opt_.port.c_str(), F_OK) != 0) {
    throw Fatal("serial port " + opt_.port + " does not exist");
  }

  Plugin plugin(opt_.library);
  standin::Host& host = standin::host();
  host.reset();
  host.record = false;
  host.observer = [this](const standin::Call& c) { observe(c); };

  std::unique_ptr<benchhost::SimulatedController> simulator;
  std::unique_ptr<benchhost::RtuLine> line;
  if (opt_.cycles != 0) {
    std::string port = opt_.port;
    if (port.empty()) {
      simulator = std::make_unique<benchhost::SimulatedController>(registers, faults, opt_.slave,
                                                                   opt_.baud);
      port = simulator->port();
    }
    try {
      line = std::make_unique<benchhost::RtuLine>(port, opt_.baud, opt_.slave, opt_.timeout_ms);
    } catch (const std::runtime_error& e) {
      throw Fatal(e.what());
    }
    host.transport = [&line](SPModbus&, int start, int count) { line->send_read(start, count); };
  }

  std::unique_ptr<SMDSPDevice> device(plugin.provider().create());
  device_ = device.get();
  device->device_no = opt_.device_no;
  Json::Value init_args(Json::arrayValue);
  init_args.append(settings);
  trace_.plugin_call("InitSetting", init_args, [&] { return device->InitSetting(settings); });

  if (cache) {
    Json::Value args(Json::arrayValue);
    args.append(tools::hex(reinterpret_cast<const unsigned char*>(cache->data()), cache->size()));
    args.append(static_cast<Json::UInt64>(cache->size()));
    const bool taken = trace_.plugin_call("LoadFromCache", args, [&] {
      return device->LoadFromCache(reinterpret_cast<const unsigned char*>(cache->data()),
                                   static_cast<int>(cache->size()));
    });
    std::cout << "cache image " << opt_.load_cache << " (" << cache->size()
              << " bytes): " << (taken ? "loaded" : "refused") << std::endl;
    if (taken) show_cycle(0);
    query_all();
  }

  long completed = 0, failed = 0;
  for (long cycle = 1; (opt_.cycles < 0 || cycle <= opt_.cycles) && !g_interrupted; ++cycle) {
    trace_.plugin_call("RefreshStatus", Json::Value(Json::arrayValue),
                       [&] { return device->RefreshStatus(); });
    bool done = false;
    auto* modbus = dynamic_cast<SPModbus*>(device.get());
    while (line->pending() && !g_interrupted) {
      const int count = line->pending_count();
      std::uint16_t regs[SPModbus::kMaxRegisters];
      if (!line->receive(regs)) {
        std::cerr << "cycle " << cycle << ": read failed: " << line->error() << std::endl;
        ++failed;
        trace_.plugin_call("on_error", Json::Value(Json::arrayValue),
                           [&] { return modbus->on_error(); });
        break;
      }
      std::copy(regs, regs + count, modbus->reg_buffer);
      Json::Value args(Json::arrayValue);
      args.append(static_cast<int>(SPModbus::HOLDING_REGISTERS));
      args.append(count);
      const int r = trace_.plugin_call("process_payload", args, [&] {
        return modbus->process_payload(SPModbus::HOLDING_REGISTERS, static_cast<unsigned>(count));
      });
      done = r == 0;
    }
    if (done) {
      ++completed;
      show_cycle(cycle);
      query_all();
    }
    if (opt_.cycles < 0 || cycle < opt_.cycles) sleep_interval();
  }
  host.transport = nullptr;
  host.observer = nullptr;
  device.reset();
  std::cerr << "hgm9420n-host: " << completed << " cycles completed, " << failed << " failed";
  if (simulator) {
    std::cerr << "; simulator: " << simulator->replies() << " replies, " << simulator->dropped()
              << " dropped, " << simulator->corrupted() << " corrupted";
  }
  std::cerr << std::endl;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Bench host for the HGM9420N plug-in: loads hgm9420n.so as the monitoring host does and "
      "polls one controller over Modbus RTU, a real serial port (--port) or a simulated "
      "controller on a pseudo-terminal. After every cycle it shows the 22 measurements and the "
      "alarms present."};
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    return std::string("hgm9420n-host: ") + e.what() + " (see --help)\n";
  });
  const CLI::Validator not_negative(
      [](std::string& v) {
        return !v.empty() && v[0] == '-' ? std::string("must not be negative") : std::string();
      },
      "NOT NEGATIVE");
  Options opt;
  opt.library = default_library(argv[0]);
  app.add_option("--port", opt.port, "serial device of a real controller (default: simulated)");
  app.add_option("--baud", opt.baud, "line speed")
      ->capture_default_str()
      ->check(CLI::PositiveNumber);
  app.add_option("--slave", opt.slave, "Modbus address of the controller")
      ->capture_default_str()
      ->check(CLI::Range(1, 247));
  app.add_option(
      "--registers", opt.registers_file,
      "JSON object of the simulated controller's registers: {\"0\": 512, \"156\": 2304}; "
      "registers not named are 0");
  app.add_option("--faults", opt.faults,
                 "drop=P,corrupt=P,seed=N: the simulator drops or damages replies with these "
                 "probabilities");
  app.add_option("--settings", opt.settings_file,
                 "JSON settings handed to InitSetting (default {})");
  app.add_option("--device-no", opt.device_no, "the device's number")->capture_default_str();
  app.add_option("--cycles", opt.cycles,
                 "stop after N polling cycles were started; 0 runs only the cache load and its "
                 "queries (default: until interrupted)")
      ->check(not_negative);
  app.add_option("--interval", opt.interval, "seconds between cycles")
      ->capture_default_str()
      ->check(not_negative);
  app.add_option("--timeout-ms", opt.timeout_ms, "reply time-out in milliseconds")
      ->capture_default_str()
      ->check(CLI::Range(1, 60000));
  app.add_option("--load-cache", opt.load_cache,
                 "hand the file's bytes to LoadFromCache before polling and report the result");
  app.add_option("--history", opt.history, "append every saved 511-byte record to FILE");
  app.add_option("--query", opt.queries,
                 "look KEY up with Get_Value after each completed cycle and after a cache load "
                 "(repeatable)");
  app.add_option("--trace", opt.trace,
                 "write every call between host and plug-in to FILE (- for standard output), one "
                 "JSON object per line: {\"call\", \"args\"} and, for calls into the plug-in, "
                 "\"result\" or \"error\"; a call into the plug-in is written when it returns");
  app.add_option("--library", opt.library, "the plug-in to load")->capture_default_str();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }
  std::signal(SIGINT, on_signal);
  std::signal(SIGTERM, on_signal);
  try {
    Trace trace(opt.trace);
    BenchHost host(opt, trace);
    return host.run();
  } catch (const Fatal& e) {
    std::cerr << "hgm9420n-host: " << e.what() << std::endl;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "hgm9420n-host: " << e.what() << std::endl;
    return 1;
  }
}
