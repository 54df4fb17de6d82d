// Runs a tool of the build as a separate process and collects what it printed.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tool_test {

struct Result {
  int status;
  std::string out, err;
};

// A path of this test process's own under the test temporary folder.
inline std::string temp_path(const std::string& name) {
  return ::testing::TempDir() + std::to_string(getpid()) + "_" + name;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::string write_file(const std::string& name, const std::string& bytes) {
  const std::string path = temp_path(name);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

inline Result run(const std::string& tool, const std::string& args) {
  const std::string err_file = temp_path("stderr.txt");
  const std::string cmd = tool + " " + args + " 2>" + err_file + " </dev/null";
  Result r{};
  FILE* p = popen(cmd.c_str(), "r");
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.err = read_file(err_file);
  return r;
}

// A tool running in the background (a simulator), its standard output read line by line.
class Background {
 public:
  explicit Background(const std::string& command) {
    int out[2];
    if (pipe(out) != 0) return;
    static int started = 0;
    err_file_ = temp_path("background_stderr_" + std::to_string(++started) + ".txt");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      close(out[1]);
      const std::string cmd = "exec " + command + " 2>" + err_file_ + " </dev/null";
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(out[1]);
    out_ = fdopen(out[0], "r");
  }
  ~Background() {
    if (pid_ > 0) stop();
    if (out_ != nullptr) fclose(out_);
  }
  // The next line of its standard output, without the newline ("" at the end).
  std::string line() {
    char buf[4096];
    if (out_ == nullptr || fgets(buf, sizeof buf, out_) == nullptr) return "";
    std::string s = buf;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  // Sends SIGTERM and waits; the exit status (-1 when it did not exit normally).
  int stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string err() const { return read_file(err_file_); }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  std::string err_file_;
};

// A tool started with its standard input and output on the given descriptors (a pipe the test
// holds open, a pseudo-terminal) and its standard error in a file.
class Spawned {
 public:
  Spawned(const std::string& command, int in_fd, int out_fd) {
    static int started = 0;
    err_file_ = temp_path("spawned_stderr_" + std::to_string(++started) + ".txt");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in_fd, 0);
      dup2(out_fd, 1);
      const std::string cmd = "exec " + command + " 2>" + err_file_;
      execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Spawned() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  void signal(int sig) const { kill(pid_, sig); }
  // The exit status once it has exited, within `limit_ms` (-1: it did not exit normally, -2: it
  // was still running).
  int wait(int limit_ms) {
    for (int waited = 0; waited <= limit_ms; waited += 5) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(5000);
    }
    return -2;
  }
  std::string err() const { return read_file(err_file_); }

 private:
  pid_t pid_ = -1;
  std::string err_file_;
};

// How often `what` stands in `text` (a message said once, or not at all).
inline int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// One JSON value per line.
inline std::vector<Json::Value> json_lines(const std::string& text) {
  std::vector<Json::Value> v;
  std::istringstream in(text);
  Json::CharReaderBuilder b;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] != '{') continue;
    Json::Value j;
    std::string errors;
    std::istringstream one(line);
    EXPECT_TRUE(Json::parseFromStream(b, one, &j, &errors)) << line;
    v.push_back(j);
  }
  return v;
}

}  // namespace tool_test
