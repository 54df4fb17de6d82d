// Input files of the tools: read whole (they are small), refused with one line that names the
// option, the path and the cause.
#pragma once

#include <json/value.h>

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace tools {

// Bad input: reported in one line, exit status 2.
struct BadInput : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The bytes of a regular file of at most `max_bytes`. `what` names it in messages ("--settings").
std::string read_input_file(const std::string& path, const std::string& what,
                            std::size_t max_bytes = 16u << 20);

// A JSON document (comments allowed, nothing after it). Syntax errors name the line, the column
// and the parser's reason.
Json::Value parse_json(const std::string& text, const std::string& what);
Json::Value read_json_file(const std::string& path, const std::string& what);

// The controller's holding registers 0..337.
using RegisterImage = std::array<std::uint16_t, 338>;

// A register number: a key "0".."337".
int register_number(const std::string& key, const std::string& what);
// A register value: an integer from 0 to 65535.
std::uint16_t register_value(const Json::Value& value, const std::string& what);
// {"0": 516, "156": 4000}: registers not named are 0.
RegisterImage registers_from_json(const Json::Value& v, const std::string& what);

}  // namespace tools
