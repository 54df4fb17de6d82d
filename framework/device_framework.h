// Declarations of the monitoring host's device framework, as a device plug-in builds against
// them. The out-of-line bodies live in the host process; the inline bodies below are the host's
// defaults that every device inherits.
//
// The order of the virtual operations is part of the binary contract with the host: a plug-in
// built against these declarations fills the same vtable slots that the host calls. Never reorder,
// insert or remove a virtual operation here.
#pragma once

#include <array>
#include <boost/date_time/posix_time/ptime.hpp>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Json {
class Value;
}

// Host classes keep default visibility even when a plug-in hides its own symbols, so their type
// information and vtables are the host's and dynamic_cast works across the library boundary.
#define SMD_HOST_API __attribute__((visibility("default")))

class SMDController;
class SMDVDevice;

// A batch threshold rule, filled and judged by the host only.
struct SMD_HOST_API rule_value {
  std::string signal;
  float threshold = 0.0f;
  int level = 0;
};

// Parity of a raw serial frame.
enum EnumParity {
  PARITY_NONE = 0,
  PARITY_ODD = 1,
  PARITY_EVEN = 2,
  PARITY_MARK = 3,
  PARITY_SPACE = 4
};

// The host's 7-byte time value for a local wall-clock time.
using ttime_t = std::array<unsigned char, 7>;
SMD_HOST_API ttime_t get_ttime(boost::posix_time::ptime t);

class SMD_HOST_API VDeviceInterface {
 public:
  VDeviceInterface();

  // Slot 0: the default refuses every lookup.
  virtual float Get_Value(unsigned int /*index*/, const std::string& /*key*/) const {
    throw std::out_of_range(std::string("数据未就绪"));
  }
  virtual bool LoadFromCache(const std::string& image) {
    return LoadFromCache(reinterpret_cast<const unsigned char*>(image.data()),
                         static_cast<int>(image.size()));
  }
  virtual bool LoadFromCache(const unsigned char* image, int length) = 0;
  virtual unsigned int DataId() const { return device_no; }
  virtual const std::string& DeviceType() const { return device_type; }
  virtual int DeviceIoControl(int code, const void* in, int in_size, void* out, int out_size,
                              int& returned);
  virtual void RoundDone() = 0;
  virtual bool UseControllerDb() { return use_controller_db; }
  virtual ~VDeviceInterface();

  unsigned int device_no;
  std::string device_type;
  bool use_controller_db;
};

class SMD_HOST_API SMDVDevice : public VDeviceInterface {
 public:
  SMDVDevice();
  ~SMDVDevice() override;

  virtual void Reset();
  virtual bool InitV(SMDVDevice* parent, unsigned int index, const Json::Value& config);
  virtual bool Init(std::weak_ptr<SMDController> controller, unsigned int index,
                    const Json::Value& config);
  virtual bool InitSetting(const Json::Value& settings);
  virtual bool IsSupportDevice(const std::string& type) const;
  virtual std::shared_ptr<SMDVDevice> GetChildVDevice(unsigned int /*index*/) {
    return std::shared_ptr<SMDVDevice>();
  }
  virtual std::vector<std::shared_ptr<SMDVDevice>> GetAllChildVDevices() {
    return std::vector<std::shared_ptr<SMDVDevice>>();
  }
  virtual int SendSP(int data_id, const unsigned char* data, unsigned int length, bool flag);
  virtual int SendDelayData(int delay);
  virtual int SendDoData(int channel, char value);
  virtual int ReadDi(int channel);
  virtual float ReadAi(int channel);
  virtual float Get_SP_Value(unsigned int index, const std::string& key);

  // Threshold and alarm evaluation, publication and history (not virtual).
  bool CheckAOReport(const std::string& name, float value);
  void CheckThreshold(const std::string& name, const std::string& text, const float& value,
                      int mode);
  void CheckThresholdBool(int mode, const std::string& id, const std::string& code,
                          const std::string& text, const std::string& text2, bool state,
                          unsigned short signal_no);
  bool DoBatchCheckThreshold(const std::vector<rule_value>& rules);
  void SaveDeviceHistory(const unsigned char* data, unsigned int length);

  std::uint16_t signal_counter;
  boost::posix_time::ptime last_update_time;
  bool data_ready;
  std::vector<rule_value> batch_rules;
  bool report_flag;
  std::vector<std::string> analog_signals;
  std::map<std::string, float> analog_values;
  std::map<std::string, int> signal_levels;
  std::map<std::string, float> signal_values;
};

class SMD_HOST_API SMDSPDevice : public SMDVDevice {
 public:
  SMDSPDevice();
  ~SMDSPDevice() override;

  virtual int RefreshStatus();
  virtual int process(unsigned char* data, unsigned int length);
  virtual bool IsProcessing();
  virtual bool IsStalled();
  virtual int SendData(const unsigned char* data, unsigned int length);
  virtual int SendParityData(const unsigned char* data, unsigned int length, EnumParity parity);
  virtual bool OpenPort();
  virtual bool ClosePort();

  int poll_step;
  bool host_option;
  int baud_rate;
};

class SMD_HOST_API SPModbus : public SMDSPDevice {
 public:
  // Register table a reply was read from.
  enum tab_type { COILS = 0, DISCRETE_INPUTS = 1, HOLDING_REGISTERS = 2, INPUT_REGISTERS = 3 };
  // The most registers one Modbus read can return.
  static constexpr int kMaxRegisters = 125;

  SPModbus();
  ~SPModbus() override;

  bool InitSetting(const Json::Value& settings) override;

  virtual int process_payload(tab_type kind, unsigned int count) = 0;
  virtual int on_error() {
    std::puts("SPModbus get error");
    return 0;
  }

  // Sends a read of `count` holding registers from `start` and returns; the reply arrives later
  // in reg_buffer through process_payload.
  int modbus_read_registers(int start, int count);

  std::uint16_t reg_buffer[kMaxRegisters];
};
