/*
 * Drives one polling cycle of four holding-register reads and answers value lookups from the
 * decoded record. RefreshStatus sets poll_step to 1 and issues the first read. Each reply goes to
 * process_payload, which decodes reg_buffer into data_ as step poll_step - 1, then requests the
 * next read and advances poll_step. After the fourth reply the round ends with RoundDone.
 * Get_Value reads a float32 field by key, but only once data is ready and no more than 60 seconds
 * old.
 */
#include "controller/hgm9420n.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "controller/field_map.h"
#include "controller/measurement_keys.h"

HGM9420N::HGM9420N() {
  device_type = "hgm9420n";
  baud_rate = 9600;
  host_option = true;
}

HGM9420N::~HGM9420N() {}

int HGM9420N::RefreshStatus() {
  SMDSPDevice::RefreshStatus();
  poll_step = 1;
  const hgm9420n::PollStep& first = hgm9420n::kPollSteps[0];
  modbus_read_registers(first.first_reg, first.count);
  return 1;
}

int HGM9420N::process_payload(SPModbus::tab_type /*kind*/, unsigned int /*count*/) {
  // A reply arriving outside a cycle is ignored and still answers 1.
  if (poll_step < 1 || poll_step > 4) return 1;
  hgm9420n::decode_step(reinterpret_cast<unsigned char*>(&data_), poll_step - 1, reg_buffer);
  if (poll_step == 4) {
    RoundDone();
    return 0;
  }
  // poll_step already indexes the next read here. After step 1 has been decoded, it selects
  // kPollSteps[1], a read of 40 registers starting at register 101.
  const hgm9420n::PollStep& next = hgm9420n::kPollSteps[poll_step];
  modbus_read_registers(next.first_reg, next.count);
  ++poll_step;
  return 1;
}

float HGM9420N::Get_Value(unsigned int /*index*/, const std::string& key) const {
  if (!data_ready) throw std::out_of_range(std::string("数据未就绪"));
  const long long age =
      (boost::posix_time::second_clock::local_time() - last_update_time).total_seconds();
  // A record more than 60 seconds old is refused. One exactly 60 seconds old is still served.
  if (age > kHGM9420NMaxAgeSeconds) throw std::out_of_range(std::string("数据已超时"));
  const std::string_view wanted(key);
  for (const hgm9420n::MeasurementKey& k : hgm9420n::kMeasurementKeys) {
    if (k.key == wanted) {
      float value;
      std::memcpy(&value, bytes() + k.offset, sizeof value);
      return value;
    }
  }
  throw std::out_of_range(std::string("不支持变量"));
}
