// The decoder writes each record's JSON line directly, for speed; it must be the very text that
// jsoncpp's writer makes of the same record (keys in byte order, 9 significant digits, UTF-8 as
// it is), whatever the record's bytes: random images, special floats, awkward file names.
#include "tools/decode/record_json.h"

#include <gtest/gtest.h>
#include <json/writer.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

#include "controller/hgm9420n_data.h"

namespace {

std::string through_jsoncpp(const unsigned char* image, const std::string& file, std::uint64_t i) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "";
  b["emitUTF8"] = true;
  b["precision"] = 9;
  b["precisionType"] = "significant";
  return Json::writeString(b, decode::record_value(image, file, i));
}

std::string direct(const unsigned char* image, const std::string& file, std::uint64_t i) {
  std::string out;
  decode::append_record_json(out, image, file, i);
  return out;
}

TEST(RecordJson, TheSameTextAsJsoncppWrites) {
  std::mt19937 rng(20261215);
  std::vector<unsigned char> image(sizeof(HGM9420N_Data_t));
  const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            -0.0f,
                            16777216.0f,
                            1e-45f,
                            3.4e38f,
                            230.4f,
                            -0.1f,
                            0.0f};
  const std::string files[] = {"/tmp/history.bin", "quote\"back\\slash", "tab\tnew\nline\x01",
                               "历史.bin", ""};
  for (int n = 0; n < 200; ++n) {
    for (auto& b : image) b = static_cast<unsigned char>(rng());
    if (n % 2 == 0) {
      // Special floats in the float fields, a real time stamp on some.
      for (std::size_t off = 210; off + 4 <= 414; off += 4) {
        std::memcpy(&image[off], &specials[(off / 4 + static_cast<std::size_t>(n)) % 10], 4);
      }
      const unsigned char stamp[7] = {0xea, 0x07, 12, 15, 14, 30, 5};
      if (n % 4 == 0) std::memcpy(&image[504], stamp, 7);
    }
    const std::string& file = files[static_cast<std::size_t>(n) % 5];
    const std::uint64_t index = static_cast<std::uint64_t>(n) * std::uint64_t{4294967311u};
    ASSERT_EQ(direct(image.data(), file, index), through_jsoncpp(image.data(), file, index))
        << "record " << n;
  }
}

}  // namespace
