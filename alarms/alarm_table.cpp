// The alarm table as written: one line per row, in call order. It is packed at compile time into
// compact rows and one block of distinct strings, so the library carries each identifier and code
// once and needs no relocation for the table.
#include "alarms/alarm_table.h"

namespace hgm9420n {
namespace {

// Short aliases for the enumerators so each row of kSource fits on one line; they are the
// enumerator values themselves, so a row written with kNotOne compares equal to Test::kNotOne in
// the packing code below.
constexpr Test kBitSet = Test::kBitSet;
constexpr Test kNotOne = Test::kNotOne;
constexpr Numbering kRunning = Numbering::kRunning;
constexpr Numbering kFixed1 = Numbering::kFixed1;
constexpr SecondText kSame = SecondText::kSame;
constexpr SecondText kTab = SecondText::kTab;

// One row as written in the table, before packing. The string members point at string literals,
// which have static storage, so they stay valid while the constant evaluation below reads them.
struct RowSource {
  // Register number. Row 0 is read from two fixed fields of the record, and 1 and above select a
  // 16-bit alarm word (see source_byte).
  std::uint8_t reg;
  // Bit within the register, 0..15. For registers 1 and above, bits 8..15 fall in the word's
  // second byte.
  std::uint8_t bit;
  Test test;
  Numbering numbering;
  SecondText second_text;
  // The identifier and code are interned as shared strings, so equal values from different rows
  // end up as one string in the packed block.
  const char* id;
  const char* code;
  // The text is interned unshared: every row adds its own text to the block, even if an earlier
  // row had the same text.
  const char* text;
};

// register, bit, test, numbering, second text, identifier, code, text
// clang-format off
constexpr RowSource kSource[] = {
    {0, 0, kBitSet, kRunning, kSame, "HGM9420N_0", "05024", "公共报警"},  // 1
    {0, 1, kBitSet, kRunning, kSame, "HGM9420N_1", "05024", "公共停机报警"},  // 2
    {0, 2, kBitSet, kRunning, kSame, "HGM9420N_2", "05024", "公共警告报警"},  // 3
    {0, 3, kBitSet, kRunning, kSame, "HGM9420N_3", "05024", "公共跳闸停机报警"},  // 4
    {0, 4, kBitSet, kRunning, kSame, "HGM9420N_4", "05024", "公共跳闸报警"},  // 5
    {0, 7, kBitSet, kRunning, kSame, "HGM9420N_4", "05024", "公共闭锁报警"},  // 6
    {0, 9, kNotOne, kFixed1, kSame, "HGM9420N_5", "05023", "手动控制状态"},  // 7
    {1, 0, kBitSet, kRunning, kSame, "HGM9420N_6", "05006", "紧急停机告警"},  // 8
    {1, 1, kBitSet, kRunning, kSame, "HGM9420N_7", "05001", "超速停机告警"},  // 9
    {1, 2, kBitSet, kRunning, kSame, "HGM9420N_8", "05002", "丢速停机告警"},  // 10
    {1, 3, kBitSet, kRunning, kSame, "HGM9420N_9", "05024", "速度信号丢失报警"},  // 11
    {1, 4, kBitSet, kRunning, kSame, "HGM9420N_10", "05028", "输出频率高告警"},  // 12
    {1, 5, kBitSet, kRunning, kSame, "HGM9420N_11", "05029", "输出频率低告警"},  // 13
    {1, 6, kBitSet, kRunning, kSame, "HGM9420N_12", "05025", "输出电压过高告警"},  // 14
    {1, 7, kBitSet, kRunning, kSame, "HGM9420N_13", "05026", "输出电压过低告警"},  // 15
    {1, 8, kBitSet, kRunning, kSame, "HGM9420N_14", "05016", "启动失败故障告警"},  // 16
    {1, 9, kBitSet, kRunning, kSame, "HGM9420N_15", "05024", "发电过流停机"},  // 17
    {1, 10, kBitSet, kRunning, kSame, "HGM9420N_16", "05024", "电流不平衡"},  // 18
    {1, 11, kBitSet, kRunning, kSame, "HGM9420N_17", "05024", "接地故障"},  // 19
    {1, 12, kBitSet, kRunning, kSame, "HGM9420N_18", "05024", "逆功率报警"},  // 20
    {1, 13, kBitSet, kRunning, kSame, "HGM9420N_19", "05024", "过功率报警"},  // 21
    {1, 14, kBitSet, kRunning, kSame, "HGM9420N_20", "05024", "失磁故障"},  // 22
    {1, 15, kBitSet, kRunning, kSame, "HGM9420N_21", "05024", "ECU通信失败"},  // 23
    {2, 0, kBitSet, kRunning, kSame, "HGM9420N_22", "05024", "ECU报警"},  // 24
    {2, 1, kBitSet, kRunning, kSame, "HGM9420N_23", "05024", "温度高输入报警"},  // 25
    {2, 2, kBitSet, kRunning, kSame, "HGM9420N_24", "05024", "油压低输入报警"},  // 26
    {2, 7, kBitSet, kRunning, kSame, "HGM9420N_25", "05024", "温度传感器开路"},  // 27
    {2, 8, kBitSet, kRunning, kSame, "HGM9420N_26", "05024", "发动机温度高"},  // 28
    {2, 9, kBitSet, kRunning, kSame, "HGM9420N_27", "05024", "发动机温度低"},  // 29
    {2, 10, kBitSet, kRunning, kSame, "HGM9420N_28", "05024", "温度传感器错误"},  // 30
    {2, 11, kBitSet, kRunning, kSame, "HGM9420N_29", "05024", "油压传感器开路"},  // 31
    {2, 12, kBitSet, kRunning, kSame, "HGM9420N_29", "05024", "油压高"},  // 32
    {2, 13, kBitSet, kRunning, kSame, "HGM9420N_29", "05024", "油压低"},  // 33
    {2, 14, kBitSet, kRunning, kSame, "HGM9420N_29", "05024", "油压传感器错误"},  // 34
    {2, 15, kBitSet, kRunning, kSame, "HGM9420N_29", "05024", "燃油位传感器开路"},  // 35
    {3, 0, kBitSet, kRunning, kSame, "HGM9420N_30", "05024", "燃油位高"},  // 36
    {3, 1, kBitSet, kRunning, kSame, "HGM9420N_32", "05024", "燃油位低"},  // 37
    {3, 2, kBitSet, kRunning, kSame, "HGM9420N_32", "05024", "燃油位传感器错误"},  // 38
    {3, 3, kBitSet, kRunning, kSame, "HGM9420N_33", "05024", "可编程传感器1开路"},  // 39
    {3, 4, kBitSet, kRunning, kSame, "HGM9420N_33", "05024", "可编程传感器1高"},  // 40
    {3, 5, kBitSet, kRunning, kSame, "HGM9420N_33", "05024", "可编程传感器1低"},  // 41
    {3, 6, kBitSet, kRunning, kSame, "HGM9420N_33", "05024", "可编程传感器1错误"},  // 42
    {3, 7, kBitSet, kRunning, kSame, "HGM9420N_33", "05024", "可编程传感器2开路"},  // 43
    {3, 8, kBitSet, kRunning, kSame, "HGM9420N_34", "05024", "可编程传感器2高"},  // 44
    {3, 9, kBitSet, kRunning, kSame, "HGM9420N_35", "05024", "可编程传感器2低"},  // 45
    {3, 10, kBitSet, kRunning, kSame, "HGM9420N_36", "05024", "可编程传感器2错误"},  // 46
    {3, 11, kBitSet, kRunning, kSame, "HGM9420N_37", "05024", "停机失败"},  // 47
    {3, 12, kBitSet, kRunning, kSame, "HGM9420N_37", "05024", "充电失败"},  // 48
    {3, 13, kBitSet, kRunning, kSame, "HGM9420N_37", "05024", "电池过压"},  // 49
    {3, 14, kBitSet, kRunning, kSame, "HGM9420N_37", "05024", "电池欠压"},  // 50
    {3, 15, kBitSet, kRunning, kSame, "HGM9420N_37", "05024", "同步失败"},  // 51
    {4, 3, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "电压不同步"},  // 52
    {4, 4, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "频率不同步"},  // 53
    {4, 5, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "相位不同步"},  // 54
    {4, 6, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "市电开关报警"},  // 55
    {4, 7, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "发电开关报警"},  // 56
    {4, 8, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "市电合闸失败"},  // 57
    {4, 9, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "发电合闸失败"},  // 58
    {4, 10, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "市电分闸失败"},  // 59
    {4, 11, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "发电分闸失败"},  // 60
    {4, 12, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "市电过频"},  // 61
    {4, 13, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "市电欠频"},  // 62
    {4, 14, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "市电过压"},  // 63
    {4, 15, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "市电欠压"},  // 64
    {5, 4, kBitSet, kRunning, kSame, "HGM9420N_0", "05024", "维护1时间到"},  // 65
    {5, 5, kBitSet, kRunning, kSame, "HGM9420N_0", "05024", "维护2时间到"},  // 66
    {5, 6, kBitSet, kRunning, kSame, "HGM9420N_0", "05024", "维护3时间到"},  // 67
    {5, 7, kBitSet, kRunning, kSame, "HGM9420N_0", "05024", "水位低报警"},  // 68
    {5, 8, kBitSet, kRunning, kSame, "HGM9420N_0", "05024", "爆震报警"},  // 69
    {5, 9, kBitSet, kRunning, kSame, "HGM9420N_0", "05024", "燃气泄漏报警"},  // 70
    {5, 10, kBitSet, kRunning, kSame, "HGM9420N_0", "05024", "发电逆相序"},  // 71
    {5, 11, kBitSet, kRunning, kSame, "HGM9420N_0", "05024", "发电缺相"},  // 72
    {5, 15, kBitSet, kRunning, kSame, "HGM9420N_0", "05024", "开关转换失败"},  // 73
    {6, 0, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "开关量输入口1"},  // 74
    {6, 1, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "开关量输入口2"},  // 75
    {6, 2, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "开关量输入口3"},  // 76
    {6, 3, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "开关量输入口4"},  // 77
    {6, 4, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "开关量输入口5"},  // 78
    {6, 5, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "开关量输入口6"},  // 79
    {6, 6, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "开关量输入口7"},  // 80
    {6, 7, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "开关量输入口8"},  // 81
    {6, 8, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "开关量输入口9"},  // 82
    {6, 9, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "开关量输入口10"},  // 83
    {6, 10, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "开关量输入口11"},  // 84
    {6, 11, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "开关量输入口12"},  // 85
    {6, 12, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "PLC功能1"},  // 86
    {6, 13, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "PLC功能2"},  // 87
    {6, 14, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "PLC功能3"},  // 88
    {6, 15, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "PLC功能4"},  // 89
    {7, 0, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "PLC功能5"},  // 90
    {7, 1, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "PLC功能6"},  // 91
    {7, 2, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "PLC功能7"},  // 92
    {7, 3, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "PLC功能8"},  // 93
    {7, 4, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "PLC功能9"},  // 94
    {7, 5, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "PLC功能10"},  // 95
    {7, 6, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "PLC功能11"},  // 96
    {7, 7, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "PLC功能12"},  // 97
    {7, 8, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "PLC功能13"},  // 98
    {7, 9, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "PLC功能14"},  // 99
    {7, 10, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "PLC功能15"},  // 100
    {7, 11, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "PLC功能16"},  // 101
    {7, 12, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "PLC功能17"},  // 102
    {7, 13, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "PLC功能18"},  // 103
    {7, 14, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "PLC功能19"},  // 104
    {7, 15, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "PLC功能20"},  // 105
    {8, 0, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "DIN16通信失败"},  // 106
    {8, 1, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "DIN16输入1"},  // 107
    {8, 2, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "DIN16输入2"},  // 108
    {8, 3, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "DIN16输入3"},  // 109
    {8, 4, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "DIN16输入4"},  // 110
    {8, 5, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "DIN16输入5"},  // 111
    {8, 6, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "DIN16输入6"},  // 112
    {8, 7, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "DIN16输入7"},  // 113
    {8, 8, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "DIN16输入8"},  // 114
    {8, 9, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "DIN16输入9"},  // 115
    {8, 10, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "DIN16输入10"},  // 116
    {8, 11, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "DIN16输入11"},  // 117
    {8, 12, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "DIN16输入12"},  // 118
    {8, 13, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "DIN16输入13"},  // 119
    {8, 14, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "DIN16输入14"},  // 120
    {8, 15, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "DIN16输入15"},  // 121
    {9, 0, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "DIN16输入16"},  // 122
    {9, 1, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "DOUT16通信失败"},  // 123
    {9, 2, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN24 1通信失败"},  // 124
    {9, 3, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN24 1缸温高"},  // 125
    {9, 4, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 1排温高"},  // 126
    {9, 5, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 1缸温差大"},  // 127
    {9, 6, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 1传感器15开路"},  // 128
    {9, 7, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 1传感器15高"},  // 129
    {9, 8, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 1传感器15低"},  // 130
    {9, 9, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 1传感器16开路"},  // 131
    {9, 10, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 1传感器16高"},  // 132
    {9, 11, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 1传感器16低"},  // 133
    {9, 12, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 1传感器17开路"},  // 134
    {9, 13, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 1传感器17高"},  // 135
    {9, 14, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 1传感器17低"},  // 136
    {9, 15, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 1传感器18开路"},  // 137
    {10, 0, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN24 1传感器18高"},  // 138
    {10, 1, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN24 1传感器18低"},  // 139
    {10, 2, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN24 1传感器19开路"},  // 140
    {10, 3, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN24 1传感器19高"},  // 141
    {10, 4, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 1传感器19低"},  // 142
    {10, 5, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 1传感器20开路"},  // 143
    {10, 6, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 1传感器20高"},  // 144
    {10, 7, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 1传感器20低"},  // 145
    {10, 8, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 1传感器21开路"},  // 146
    {10, 9, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 1传感器21高"},  // 147
    {10, 10, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 1传感器21低"},  // 148
    {10, 11, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 1传感器22开路"},  // 149
    {10, 12, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 1传感器22高"},  // 150
    {10, 13, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 1传感器22低"},  // 151
    {10, 14, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 1传感器23开路"},  // 152
    {10, 15, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 1传感器23高"},  // 153
    {11, 0, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN24 传感器23低"},  // 154
    {11, 1, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN24 传感器24开路"},  // 155
    {11, 2, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN24 传感器24高"},  // 156
    {11, 3, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN24 传感器24低"},  // 157
    {11, 4, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 2通信失败"},  // 158
    {11, 5, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 2缸温高"},  // 159
    {11, 6, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 2排温高"},  // 160
    {11, 7, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 2缸温差大"},  // 161
    {11, 8, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 2传感器15开路"},  // 162
    {11, 9, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 2传感器15高"},  // 163
    {11, 10, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 2传感器15低"},  // 164
    {11, 11, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 2传感器16开路"},  // 165
    {11, 12, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 2传感器16高"},  // 166
    {11, 13, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 2传感器16低"},  // 167
    {11, 14, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 2传感器17开路"},  // 168
    {11, 15, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 2传感器17高"},  // 169
    {12, 0, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN24 2传感器17低"},  // 170
    {12, 1, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN24 2传感器18开路"},  // 171
    {12, 2, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN24 2传感器18高"},  // 172
    {12, 3, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN24 2传感器18低"},  // 173
    {12, 4, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 2传感器19开路"},  // 174
    {12, 5, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 2传感器19高"},  // 175
    {12, 6, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 2传感器19低"},  // 176
    {12, 7, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 2传感器20开路"},  // 177
    {12, 8, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 2传感器20高"},  // 178
    {12, 9, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 2传感器20低"},  // 179
    {12, 10, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 2传感器21开路"},  // 180
    {12, 11, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 2传感器21高"},  // 181
    {12, 12, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 2传感器21低"},  // 182
    {12, 13, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 2传感器22开路"},  // 183
    {12, 14, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 2传感器22高"},  // 184
    {12, 15, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 2传感器22低"},  // 185
    {13, 0, kBitSet, kRunning, kTab, "HGM9420N_38", "05024", "AIN24 2传感器23开路"},  // 186
    {13, 1, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN24 2传感器23高"},  // 187
    {13, 2, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN24 2传感器23低"},  // 188
    {13, 3, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN24 2传感器24开路"},  // 189
    {13, 4, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 2传感器24高"},  // 190
    {13, 5, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN24 2传感器24低"},  // 191
    {13, 6, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "功率因数低"},  // 192
    {13, 7, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "波形失真度高"},  // 193
    {13, 8, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "发电电压不平衡"},  // 194
    {15, 2, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "可编程传感器3开路"},  // 195
    {15, 3, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "可编程传感器3高"},  // 196
    {15, 4, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "可编程传感器3低"},  // 197
    {15, 5, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "可编程传感器3错误"},  // 198
    {15, 7, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "循环开机通信失败"},  // 199
    {15, 13, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "SGE02-4G通信失败"},  // 200
    {16, 0, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN16M02 1通信失败"},  // 201
    {16, 1, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN16M02 1传感器1开路"},  // 202
    {16, 2, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN16M02 1传感器1高"},  // 203
    {16, 3, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN16M02 1传感器1低"},  // 204
    {16, 4, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 1传感器2开路"},  // 205
    {16, 5, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 1传感器2高"},  // 206
    {16, 6, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 1传感器2低"},  // 207
    {16, 7, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 1传感器3开路"},  // 208
    {16, 8, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 1传感器3高"},  // 209
    {16, 9, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 1传感器3低"},  // 210
    {16, 10, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 1传感器4开路"},  // 211
    {16, 11, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 1传感器4高"},  // 212
    {16, 12, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 1传感器4低"},  // 213
    {16, 13, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 1传感器5开路"},  // 214
    {16, 14, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 1传感器5高"},  // 215
    {16, 15, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 1传感器5低"},  // 216
    {17, 0, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN16M02 1传感器6开路"},  // 217
    {17, 1, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN16M02 1传感器6高"},  // 218
    {17, 2, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN16M02 1传感器6低"},  // 219
    {17, 3, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN16M02 1传感器7开路"},  // 220
    {17, 4, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 1传感器7高"},  // 221
    {17, 5, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 1传感器7低"},  // 222
    {17, 6, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 1传感器8开路"},  // 223
    {17, 7, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 1传感器8高"},  // 224
    {17, 8, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 1传感器8低"},  // 225
    {17, 9, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 1传感器9开路"},  // 226
    {17, 10, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 1传感器9高"},  // 227
    {17, 11, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 1传感器9低"},  // 228
    {17, 12, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 1传感器10开路"},  // 229
    {17, 13, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 1传感器10高"},  // 230
    {17, 14, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 1传感器10低"},  // 231
    {17, 15, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 1传感器11开路"},  // 232
    {18, 0, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN16M02 1传感器11高"},  // 233
    {18, 1, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN16M02 1传感器11低"},  // 234
    {18, 2, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN16M02 1传感器12开路"},  // 235
    {18, 3, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN16M02 1传感器12高"},  // 236
    {18, 4, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 1传感器12低"},  // 237
    {18, 5, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 2通信失败"},  // 238
    {18, 6, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 2传感器1开路"},  // 239
    {18, 7, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 2传感器1高"},  // 240
    {18, 8, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 2传感器1低"},  // 241
    {18, 9, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 2传感器2开路"},  // 242
    {18, 10, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 2传感器2高"},  // 243
    {18, 11, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 2传感器2低"},  // 244
    {18, 12, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 2传感器3开路"},  // 245
    {18, 13, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 2传感器3高"},  // 246
    {18, 14, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 2传感器3低"},  // 247
    {18, 15, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 2传感器4开路"},  // 248
    {19, 0, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN16M02 2传感器4高"},  // 249
    {19, 1, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN16M02 2传感器4低"},  // 250
    {19, 2, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN16M02 2传感器5开路"},  // 251
    {19, 3, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN16M02 2传感器5高"},  // 252
    {19, 4, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 2传感器5低"},  // 253
    {19, 5, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 2传感器6开路"},  // 254
    {19, 6, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 2传感器6高"},  // 255
    {19, 7, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 2传感器6低"},  // 256
    {19, 8, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 2传感器7开路"},  // 257
    {19, 9, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 2传感器7高"},  // 258
    {19, 10, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 2传感器7低"},  // 259
    {19, 11, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 2传感器8开路"},  // 260
    {19, 12, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 2传感器8高"},  // 261
    {19, 13, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 2传感器8低"},  // 262
    {19, 14, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 2传感器9开路"},  // 263
    {19, 15, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 2传感器9高"},  // 264
    {20, 0, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN16M02 2传感器9低"},  // 265
    {20, 1, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN16M02 2传感器10开路"},  // 266
    {20, 2, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN16M02 2传感器10高"},  // 267
    {20, 3, kBitSet, kRunning, kSame, "HGM9420N_38", "05024", "AIN16M02 2传感器10低"},  // 268
    {20, 4, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 2传感器11开路"},  // 269
    {20, 5, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 2传感器11高"},  // 270
    {20, 6, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 2传感器11低"},  // 271
    {20, 7, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 2传感器12开路"},  // 272
    {20, 8, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 2传感器12高"},  // 273
    {20, 9, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "AIN16M02 2传感器12低"},  // 274
    {20, 10, kBitSet, kRunning, kSame, "HGM9420N_39", "05024", "BAC150CAN通信失败"},  // 275
};
// clang-format on
static_assert(sizeof kSource / sizeof kSource[0] == kAlarmRowCount, "275 rows");

// A compile-time strlen. It counts bytes up to the first NUL, so for UTF-8 text it returns bytes,
// not characters. The argument must be a non-null, NUL-terminated string.
constexpr std::size_t length(const char* s) {
  std::size_t n = 0;
  while (s[n] != '\0') ++n;
  // Example: for "05024" the result is 5. Callers add 1 for the terminator.
  return n;
}

// Compile-time string equality by bytes. Both arguments must be non-null and NUL-terminated.
constexpr bool same(const char* a, const char* b) {
  // The loop has no condition and ends only through one of the two returns below.
  for (;; ++a, ++b) {
    // This also catches strings of unequal length, because the shorter one reaches its NUL while
    // the other still has a non-zero byte.
    if (*a != *b) return false;
    // This point is reached only when both bytes are equal, so a NUL here means both strings ended
    // together and match in full.
    if (*a == '\0') return true;
  }
}

// The distinct strings of the table in order of first use: identifiers and codes are shared
// between rows, texts are not.
template <typename Visit>
constexpr void intern_all(Visit&& visit) {
  // The worst case is three new strings per row (275 × 3 = 825 slots), which happens when nothing
  // is shared. The array is zero-initialised because a constexpr evaluation cannot read
  // uninitialised storage.
  const char* seen[kAlarmRowCount * 3] = {};
  // The number of distinct strings seen so far. This is also the index the next new string will
  // receive.
  std::size_t count = 0;
  // Returns the index of s in the distinct-string list. A new string is reported to visit(s)
  // exactly once, at the moment it is first added, so visitors see strings in index order.
  auto intern = [&](const char* s, bool shared) -> std::uint16_t {
    // Only identifiers and codes are looked up. The linear search over at most 825 entries runs
    // only during constant evaluation, not at run time.
    if (shared) {
      for (std::size_t i = 0; i < count; ++i) {
        // An earlier equal string is reused. For example, row 2's code matches row 1's code, so
        // row 2 gets row 1's index and nothing new is emitted. Row 6 likewise reuses row 5's
        // identifier.
        if (same(seen[i], s)) return static_cast<std::uint16_t>(i);
      }
    }
    // A new string is recorded before visit() is called, so visit(s) for string i always comes
    // after visit for strings 0..i-1. Strings depends on this order to fill offset[] by position.
    seen[count] = s;
    visit(s);
    // The result fits in 16 bits because count never exceeds 825.
    return static_cast<std::uint16_t>(count++);
  };
  // Rows are walked in table order. row(r, ...) is called after the three interns of row r, so any
  // new strings of that row have already been visited.
  for (std::size_t r = 0; r < kAlarmRowCount; ++r) {
    const RowSource& src = kSource[r];
    // Sizes, Strings and Rows each run this same walk over the same rows. The indices Rows stores
    // are meaningful only as positions in the offset table that Strings builds.
    visit.row(r, intern(src.id, true), intern(src.code, true), intern(src.text, false));
  }
}

// Runs one compile-time walk into a fresh visitor and returns it. The visitor must be
// default-constructible in a constant expression and must provide operator()(const char*) and
// row(...).
template <typename Visitor>
constexpr Visitor visit_all() {
  // v is passed as an lvalue, so Visit deduces to Visitor&. The walk then updates v itself rather
  // than a copy.
  Visitor v;
  intern_all(v);
  return v;
}

// First pass: it only counts distinct strings and the bytes they need, so the array sizes in
// Strings can be compile-time constants.
struct Sizes {
  std::size_t strings = 0;
  std::size_t bytes = 0;
  // Called once per distinct string, in index order.
  constexpr void operator()(const char* s) {
    ++strings;
    // The +1 makes room for each string's NUL. For example, "05024" adds 6 bytes.
    bytes += length(s) + 1;
  }
  // Row calls carry nothing this pass needs.
  constexpr void row(std::size_t, std::uint16_t, std::uint16_t, std::uint16_t) {}
};

// Constant-evaluated. Its members are used as array bounds in Strings, so this line must precede
// that struct and must stay constexpr.
constexpr Sizes kSizes = visit_all<Sizes>();

// The distinct strings, each NUL-terminated, one after another.
struct Strings {
  // offset[i] is the byte position in blob where distinct string i starts. The 16-bit width is
  // guarded by the static_assert after kStrings.
  std::uint16_t offset[kSizes.strings] = {};
  // Sized exactly to the bytes counted by kSizes, terminators included, so the copy loop below
  // fills it to the last byte.
  char blob[kSizes.bytes] = {};
  // These are fill cursors. After a full walk they equal kSizes.strings and kSizes.bytes.
  std::size_t strings = 0;
  std::size_t bytes = 0;

  constexpr void operator()(const char* s) {
    // The start position is stored before the copy advances bytes. If the first string were
    // "HGM9420N_0", offset[0] would be 0 and offset[1] would be 11 (10 characters plus the NUL).
    offset[strings++] = static_cast<std::uint16_t>(bytes);
    // The condition i <= n copies the terminating NUL as well, so each string in blob can be
    // returned as a plain const char*.
    for (std::size_t i = 0, n = length(s); i <= n; ++i) blob[bytes++] = s[i];
  }
  // Row calls are ignored because this pass builds only the string block.
  constexpr void row(std::size_t, std::uint16_t, std::uint16_t, std::uint16_t) {}
};

// Third pass: it builds the packed AlarmRow for each row from its source row and the three string
// indices produced by the walk.
struct Rows {
  // Value-initialised so the constexpr object is fully initialised. Each slot r is then
  // overwritten once, by row(r, ...).
  std::array<AlarmRow, kAlarmRowCount> rows{};
  // New strings are ignored here; only the indices passed to row() matter.
  constexpr void operator()(const char*) {}
  // The id, code and text arguments are positions in kStrings.offset, not byte offsets. They are
  // resolved later through alarm_string().
  constexpr void row(std::size_t r, std::uint16_t id, std::uint16_t code, std::uint16_t text) {
    const RowSource& src = kSource[r];
    // The last three fields precompute the run-time test. For a bit-set row, absent is 0 and
    // present means the masked bit is non-zero. For the not-equal-to-1 row, absent is 1.
    rows[r] = AlarmRow{src.reg,
                       src.bit,
                       src.test,
                       src.numbering,
                       src.second_text,
                       id,
                       code,
                       text,
                       source_byte(src),
                       mask(src),
                       static_cast<std::uint8_t>(src.test == Test::kNotOne ? 1u : 0u)};
  }
  // Register 0: bits 0..7 in common_alarm_flags, bit 9 in reg0_bit9 (as 0 or 1). Registers 1..20:
  // the little-endian alarm word, low byte for bits 0..7.
  static constexpr std::uint16_t source_byte(const RowSource& src) {
    // Register 0 is not an alarm word. Its flags come from two separate single-byte fields of the
    // record.
    if (src.reg == 0) {
      // Bit 9 reads reg0_bit9. Every other register-0 bit reads common_alarm_flags, which only
      // works for bits 0..7 since that is one byte. The table uses bits 0..4 and 7 there.
      return static_cast<std::uint16_t>(src.bit == 9
                                            ? offsetof(HGM9420N_Data_t, reg0_bit9)
                                            : offsetof(HGM9420N_Data_t, common_alarm_flags));
    }
    // Registers start at 1, hence reg - 1, and each word is 2 bytes. For register 3, bit 10:
    // offset of alarm_words + 4 + 1, the high byte of the third word. For register 1, bit 0:
    // offset of alarm_words + 0.
    return static_cast<std::uint16_t>(offsetof(HGM9420N_Data_t, alarm_words) + 2u * (src.reg - 1u) +
                                      (src.bit >= 8 ? 1u : 0u));
  }
  // The byte mask applied to record[source_byte] before comparing with absent.
  static constexpr std::uint8_t mask(const RowSource& src) {
    // The not-equal-to-1 test compares the whole byte. With absent set to 1, the condition is
    // present for any byte value other than 1, including 0 and 2.
    if (src.test == Test::kNotOne) return 0xFF;
    // The expression bit & 7 picks the bit inside the chosen byte. Bit 10 gives 1 << 2 = 0x04 in
    // the high byte, and bit 3 gives 0x08. A bit-set row at register 0, bit 9 masks with 1 because
    // that field holds 0 or 1.
    return static_cast<std::uint8_t>(src.reg == 0 && src.bit == 9 ? 1u : 1u << (src.bit & 7u));
  }
};

// Second pass: the packed string block that alarm_string() reads at run time.
constexpr Strings kStrings = visit_all<Strings>();
// Keeps every offset stored by the uint16_t cast in Strings::operator() within range. If the
// strings grow past 65535 bytes, the build stops here.
static_assert(kSizes.bytes < 65536, "string offsets are 16-bit");

}  // namespace

// Defined with constexpr outside the anonymous namespace to match the extern declaration. It is
// therefore constant-initialised and filled before any dynamic initialisation in other files reads
// it.
constexpr std::array<AlarmRow, kAlarmRowCount> kAlarmRows = visit_all<Rows>().rows;

// Returns the number of distinct strings: shared identifiers and codes once each, plus one per row
// text. Valid indices for alarm_string() are 0 up to this value minus 1.
std::size_t alarm_string_count() {
  return kSizes.strings;
}

// The index must be below alarm_string_count(); no check is made here. The result points into the
// static block and is NUL-terminated because the terminators were copied into it.
const char* alarm_string(std::uint16_t index) {
  return kStrings.blob + kStrings.offset[index];
}

}  // namespace hgm9420n
