// The header shared by every RTCM 3 multiple-signal message (MSM).
//
// Payload bits (the payload is followed by the frame's three CRC bytes in the decoder's input):
//
//    0      12      24                 54 55   58      65  67  69 70   73        137       169
//   +-------+-------+-------------------+--+----+-------+---+---+--+----+---------+---------+------
//   |DF002  |DF003  |epoch time (30)    |MM|IODS|reserv.|CS |EC |SM|SI  |sat mask |sig mask |cell
//   |msg nr |station|DF004/DF416+034/...|  |409 |  (7)  |411|412|417|418|DF394 64 |DF395 32 |mask
//   +-------+-------+-------------------+--+----+-------+---+---+--+----+---------+---------+------
//
// The cell mask (DF396) has SatNum x SigNum bits, satellite by satellite, signals in mask order.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "utils/fmt/error.hpp"

namespace gnss {

// Constellation codes.
inline constexpr uint8_t kNaviSysUnknown = 0;
inline constexpr uint8_t kNaviSysGps = 1;
inline constexpr uint8_t kNaviSysGlonass = 2;
inline constexpr uint8_t kNaviSysGalileo = 3;
inline constexpr uint8_t kNaviSysSbas = 4;
inline constexpr uint8_t kNaviSysQzss = 5;
inline constexpr uint8_t kNaviSysBeiDou = 6;

// Constellation code of an MSM message number (1071-1077 GPS ... 1121-1127 BeiDou), else 0.
uint8_t MsgID2NaviSys(uint16_t msg_id);

// Bits of the fixed part of the header, up to the cell mask.
inline constexpr int kMsmHeaderFixedBits = 169;
// The cell mask is held in 64 bits.
inline constexpr int kMsmMaxCells = 64;

struct RtcmRawMsmHeader {
    uint8_t NaviSys = 0;         // constellation code from MsgID2NaviSys
    uint16_t MsgId = 0;          // DF002
    uint16_t StaId = 0;          // DF003
    uint32_t EpochTime = 0;      // DF004 / DF416+DF034 / DF248 / DF427 ... (30 bits)
    bool LastMsgFlag = false;    // DF393 multiple-message bit is 0
    uint8_t IODS = 0;            // DF409
    uint8_t ClockSteering = 0;   // DF411
    uint8_t ExtClock = 0;        // DF412
    uint8_t SmoothType = 0;      // DF417
    uint8_t SmoothInterval = 0;  // DF418
    uint8_t SatNum = 0;          // one bits of SatMask
    uint64_t SatMask = 0;        // DF394, first bit satellite 1
    uint8_t SigNum = 0;          // one bits of SigMask
    uint32_t SigMask = 0;        // DF395, first bit signal 1
    uint8_t CellNum = 0;         // one bits of CellMask
    uint64_t CellMask = 0;       // DF396, right-aligned: cell k is bit X-1-k

    // Decodes the header from `in`, the payload followed by the CRC bytes. Returns the bit
    // position after the header (169 + SatNum x SigNum). Fails with "BUF小于169 bits" when `in`
    // is shorter than the fixed part (nothing is set), with "BUF小于169 + %d bits" when the cell
    // mask is cut short, and rejects a header of more than 64 cells, which the cell mask cannot
    // hold; in the last two cases the fields before the cell mask keep their values.
    utils::Result<int> Decode(std::span<const uint8_t> in);

    // GPS time of week of the epoch in milliseconds: GLONASS day and Moscow time of day, BeiDou
    // time shifted by the fixed 14 s; every other constellation as carried.
    uint32_t GetTOW() const;

    // Satellite numbers 1-64 of SatMask, in mask order.
    std::vector<uint8_t> ExtractSats() const;
    // Signal numbers 1-32 of SigMask, in mask order.
    std::vector<uint8_t> ExtractSigs() const;

    // SatNum x SigNum, the width of the cell mask.
    int CellBits() const { return static_cast<int>(SatNum) * static_cast<int>(SigNum); }
};

// GLONASS epoch time (DF416 day of week, DF034 time of day) as a GPS time of week before wrapping:
// GLONASS time runs 3 h ahead of UTC and GPS time a fixed 18 s ahead of UTC.
int32_t ExtractGloTime(uint32_t epoch_time);

}  // namespace gnss
