// A record as one JSON object: file, index, time_stamp (hex, and time when it decodes), every
// field by name, and the alarms present (row, identifier, code, text, signal number). Keys in
// byte order, floats with 9 significant digits, UTF-8 as it is.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>

#include "tools/record_info.h"

namespace decode {

// One field's value as JSON.
Json::Value field_value(const hgm9420n::info::FieldInfo& f, const unsigned char* image);

// The record as a jsoncpp value.
Json::Value record_value(const unsigned char* image, const std::string& input, std::uint64_t index);

// The same object written straight into `out` as one line of text (no newline), as jsoncpp's
// writer writes record_value() with these settings, without building the value first.
void append_record_json(std::string& out, const unsigned char* image, const std::string& input,
                        std::uint64_t index);

}  // namespace decode
