/*
 * Loads the plug-in library, finds its serial-port device provider, and locates and identifies the
 * library file. The constructor opens the library, calls its get_providers and keeps the providers
 * alive for as long as the Plugin lives; the destructor drops them before closing the library.
 * library_version and default_library only read files and paths, and need no loaded library.
 */
#include "tools/host/plugin.h"

#include <dlfcn.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "tools/common/input_files.h"

namespace benchhost {

Plugin::Plugin(const std::string& path) {
  // RTLD_NOW resolves every symbol at load, so an unresolved one fails here with dlerror's text
  // rather than at a later call; RTLD_LOCAL keeps the library's symbols from resolving others.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    throw tools::BadInput(std::string("--library: cannot load the plug-in: ") + dlerror());
  }
  using GetProviders = std::vector<std::shared_ptr<Provider>> (*)();
  auto get = reinterpret_cast<GetProviders>(dlsym(handle_, "get_providers"));
  if (get == nullptr) {
    dlclose(handle_);
    throw tools::BadInput("--library: the plug-in " + path + " has no get_providers");
  }
  providers_ = get();
  // With several serial-port providers, the last one is kept.
  for (const auto& p : providers_) {
    if (auto* sp = dynamic_cast<SMDSPDeviceProvider*>(p.get())) provider_ = sp;
  }
  if (provider_ == nullptr) {
    // The providers are released before dlclose, because their code, destructors included, lives
    // in the library.
    providers_.clear();
    dlclose(handle_);
    throw tools::BadInput("--library: the plug-in " + path + " provides no serial-port device");
  }
}

Plugin::~Plugin() {
  providers_.clear();  // the providers' code lives in the library
  dlclose(handle_);
}

std::string library_version(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The whole file is read; an unreadable file gives no bytes, and so the empty result.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  static const std::regex text("hgm9420n [0-9]+\\.[0-9]+\\.[0-9]+");
  // Each occurrence is tried up to the NUL after it; the first text that is exactly of the form
  // hgm9420n 1.2.3 wins, and one followed by more text, such as a -rc suffix, is skipped.
  for (std::size_t at = bytes.find("hgm9420n "); at != std::string::npos;
       at = bytes.find("hgm9420n ", at + 1)) {
    const std::size_t end = bytes.find('\0', at);
    if (end == std::string::npos) break;
    const std::string candidate = bytes.substr(at, end - at);
    if (std::regex_match(candidate, text)) return candidate;
  }
  return "";
}

std::string default_library(const char* argv0) {
  char self[4096] = {};
  // readlink does not end its text with a NUL, so its length n is used; when it fails, argv0 is
  // used instead.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string exe = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string(argv0);
  const auto slash = exe.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : exe.substr(0, slash);
  // Beside the tool in the build (build/lib), or in its own folder when installed
  // (/usr/lib/hgm9420n/plugins).
  const std::string built = dir + "/../lib/hgm9420n.so";
  const std::string installed = dir + "/../lib/hgm9420n/plugins/hgm9420n.so";
  // The installed path is chosen only when the build path is absent and the installed one exists;
  // otherwise the build path is returned, even if neither exists. From /usr/bin the installed path
  // is /usr/bin/../lib/hgm9420n/plugins/hgm9420n.so.
  return access(built.c_str(), F_OK) != 0 && access(installed.c_str(), F_OK) == 0 ? installed
                                                                                  : built;
}

}  // namespace benchhost
