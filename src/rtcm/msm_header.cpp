/*
 * Maps MSM message numbers to constellations, reads the MSM header's fixed fields and cell mask at
 * fixed bit offsets, turns its epoch time into a GPS time of week, and lists the satellites and
 * signals its masks name. Decode fills the fields that GetTOW, ExtractSats, ExtractSigs and
 * CellBits then read.
 */
#include "rtcm/msm_header.hpp"

#include "rtcm/bit_reader.hpp"

namespace gnss {

uint8_t MsgID2NaviSys(uint16_t msg_id) {
    if (msg_id >= 1071 && msg_id <= 1077) return kNaviSysGps;
    if (msg_id >= 1081 && msg_id <= 1087) return kNaviSysGlonass;
    if (msg_id >= 1091 && msg_id <= 1097) return kNaviSysGalileo;
    if (msg_id >= 1101 && msg_id <= 1107) return kNaviSysSbas;
    if (msg_id >= 1111 && msg_id <= 1117) return kNaviSysQzss;
    if (msg_id >= 1121 && msg_id <= 1127) return kNaviSysBeiDou;
    return kNaviSysUnknown;
}

utils::Result<int> RtcmRawMsmHeader::Decode(std::span<const uint8_t> in) {
    const int64_t avail = static_cast<int64_t>(in.size()) * 8;
    if (avail < kMsmHeaderFixedBits) {
        return {0, utils::Error("BUF小于169 bits")};
    }
    MsgId = GetBitU16(in, 0, 12);
    NaviSys = MsgID2NaviSys(MsgId);
    StaId = GetBitU16(in, 12, 12);
    EpochTime = GetBitU(in, 24, 30);
    LastMsgFlag = GetBitU8(in, 54, 1) == 0;
    IODS = GetBitU8(in, 55, 3);
    // Bits 58 to 64 are reserved and not read.
    ClockSteering = GetBitU8(in, 65, 2);
    ExtClock = GetBitU8(in, 67, 2);
    SmoothType = GetBitU8(in, 69, 1);
    SmoothInterval = GetBitU8(in, 70, 3);
    SatMask = GetBitU64(in, 73, 64);
    SatNum = GetBitOnU64(SatMask);
    SigMask = GetBitU(in, 137, 32);
    SigNum = GetBitOnU32(SigMask);

    const int x = CellBits();
    // For example 10 satellites x 7 signals = 70 cells is rejected, while 8 x 8 = 64 passes.
    if (x > kMsmMaxCells) {
        return {0, utils::Errorf("单元数%d x %d = %d, 超过64 bits", SatNum, SigNum, x)};
    }
    if (avail < kMsmHeaderFixedBits + x) {
        return {0, utils::Errorf("BUF小于169 + %d bits", x)};
    }
    CellMask = GetBitU64(in, kMsmHeaderFixedBits, x);
    CellNum = GetBitOnU64(CellMask);
    // With 8 satellites and 2 signals the body starts at bit 169 + 16 = 185.
    return {kMsmHeaderFixedBits + x, {}};
}

int32_t ExtractGloTime(uint32_t epoch_time) {
    const int32_t day = static_cast<int32_t>(epoch_time >> 27);
    const int32_t tod = static_cast<int32_t>(epoch_time & 0x7FFFFFF);
    // 10782000 ms is the 3 h GLONASS lead over UTC less the 18 s GPS lead; day 1 with time of day
    // 3600000 gives 86400000 + 3600000 - 10782000 = 79218000.
    return day * 86400000 + tod - 10782000;
}

uint32_t RtcmRawMsmHeader::GetTOW() const {
    // EpochTime holds 30 bits, so every sum below stays inside 32-bit signed range.
    const int32_t epoch = static_cast<int32_t>(EpochTime & 0x3FFFFFFF);
    int32_t t = epoch;
    switch (MsgID2NaviSys(MsgId)) {
        case kNaviSysGlonass:
            t = ExtractGloTime(EpochTime & 0x3FFFFFFF);
            break;
        case kNaviSysBeiDou:
            t = epoch + 14000;  // BeiDou time runs 14 s behind GPS time
            break;
        default:
            break;
    }
    // A GLONASS day 0 with time of day under 10782000 goes negative and is moved into the week;
    // BeiDou 604795000 + 14000 = 604809000 becomes 9000.
    if (t < 0) {
        t += 604800000;
    } else if (t >= 604800000) {
        t -= 604800000;
    }
    return static_cast<uint32_t>(t);
}

std::vector<uint8_t> RtcmRawMsmHeader::ExtractSats() const {
    std::vector<uint8_t> sats;
    sats.reserve(SatNum);
    for (int i = 0; i < 64; ++i) {
        // Bit 63 is satellite 1, so a mask with only its two top bits set gives {1, 2}.
        if (((SatMask >> (63 - i)) & 1u) != 0) sats.push_back(static_cast<uint8_t>(i + 1));
    }
    return sats;
}

std::vector<uint8_t> RtcmRawMsmHeader::ExtractSigs() const {
    std::vector<uint8_t> sigs;
    sigs.reserve(SigNum);
    for (int i = 0; i < 32; ++i) {
        if (((SigMask >> (31 - i)) & 1u) != 0) sigs.push_back(static_cast<uint8_t>(i + 1));
    }
    return sigs;
}

}  // namespace gnss
