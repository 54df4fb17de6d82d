// The HGM9420N data record: the controller's complete data image, 511 bytes, packed and
// little-endian. The host publishes, stores and hands these bytes back unchanged, so the layout is
// a stored format: every offset, width and type is fixed.
//
// The 4-byte fields lie at unaligned offsets. Read and write them through this struct or with
// memcpy, never through a plain float* or float& into it.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct HGM9420N_Data_t {
  std::uint32_t device_no;
  std::uint8_t common_alarm_flags;
  std::uint8_t reg0_bit9;
  std::uint8_t reg0_bit10;
  std::uint8_t reg0_bit11;
  std::uint16_t alarm_words[100];
  std::uint8_t reg149_low;
  std::uint8_t reg150_low;
  float UAB;
  float UBC;
  float UCA;
  float UA;
  float UB;
  float UC;
  float UA_Phase;
  float UB_Phase;
  float UC_Phase;
  float reg170;
  float Generator_UAB;
  float Generator_UBC;
  float Generator_UCA;
  float Generator_UA;
  float Generator_UB;
  float Generator_UC;
  float Generator_UA_Phase;
  float Generator_UB_Phase;
  float Generator_UC_Phase;
  float reg190;
  float reg191;
  float reg192;
  float reg193;
  float ACurrent;
  float BCurrent;
  float CCurrent;
  float earthCurrent;
  float reg209_210;
  float reg211_212;
  float reg213_214;
  float reg215_216;
  float reg217_218;
  float reg219_220;
  float reg221_222;
  float reg223_224;
  float reg225_226;
  float reg227_228;
  float reg229_230;
  float reg231_232;
  float reg233;
  float reg234;
  float reg235;
  float reg236;
  float reg239;
  float reg246;
  float reg247;
  float battery_voltage;
  float reg249;
  float reg255;
  float reg257;
  float reg259;
  std::int16_t reg267;
  std::int16_t reg268;
  std::int16_t reg269;
  std::int16_t reg270;
  std::int16_t reg271;
  std::int16_t reg272;
  std::int16_t reg273;
  std::int16_t reg274;
  std::int16_t reg275;
  float reg276;
  float reg277_278;
  std::uint16_t reg295;
  std::uint16_t reg296;
  std::uint16_t reg297;
  std::uint16_t reg298;
  std::uint16_t reg299;
  std::uint16_t reg300;
  std::uint16_t reg301;
  std::uint16_t reg302;
  std::uint16_t reg305;
  std::uint16_t reg306;
  std::uint16_t reg307;
  std::uint16_t reg308;
  float reg309_310;
  float reg311_312;
  float reg313_314;
  std::uint16_t reg322;
  std::uint16_t reg323;
  std::uint16_t reg324;
  std::uint16_t reg325;
  std::uint16_t reg326;
  std::uint16_t reg327;
  std::uint16_t reg328;
  std::uint16_t reg331;
  std::uint16_t reg332;
  std::uint16_t reg333;
  std::uint16_t reg334;
  std::uint16_t reg335;
  std::uint16_t reg336;
  std::uint16_t reg337;
  unsigned char time_stamp[7];
};
#pragma pack(pop)

static_assert(sizeof(HGM9420N_Data_t) == 511, "the record image is 511 bytes");
static_assert(alignof(HGM9420N_Data_t) == 1, "the record is packed");
static_assert(offsetof(HGM9420N_Data_t, time_stamp) == 504, "the time stamp closes the record");
