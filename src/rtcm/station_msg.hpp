// Reference-station messages: 1005/1006 (antenna reference point) and 1033 (antenna and receiver
// descriptors), their decoders and report lines.
//
// 1005/1006 payload bits:
//
//    0      12      24     30    34                    72 73 74                  112 114      152
//   +-------+-------+------+-----+---------------------+--+--+---------------------+---+--------+
//   |DF002  |DF003  |DF021 |flags|DF025 X (38, signed) |142|1 |DF026 Y (38, signed) |364|DF027 Z |
//   +-------+-------+------+-----+---------------------+--+--+---------------------+---+--------+
//   flags: DF022 GPS, DF023 GLONASS, DF024 Galileo, DF141 reference station; 1006 adds DF028
//   (antenna height, 16 bits), which is not decoded.
//
// 1033: DF002, DF003, then DF029 count + DF030 characters, DF031 setup id, DF032 + DF033,
// DF227 + DF228, DF229 + DF230, DF231 + DF232 (8-bit counts and characters).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "rtcm/report_scope.hpp"
#include "utils/fmt/error.hpp"

namespace gnss {

struct GnssStation {
    uint16_t MsgId = 0;         // DF002
    uint16_t StaId = 0;         // DF003
    int64_t ItrfYear = 0;       // DF021
    uint8_t NaviIndicator = 0;  // DF022 (8), DF023 (4), DF024 (2), DF141 (1)
    uint8_t SingleRcvOsc = 0;   // DF142
    uint8_t Reserved = 0;       // DF001
    uint8_t QuarterCycle = 0;   // DF364
    double X = 0;               // DF025, metres
    double Y = 0;               // DF026, metres
    double Z = 0;               // DF027, metres

    // "GPS,GLO,GLA,REF," for the flags set, in that order; empty when none is.
    std::string NaviIndicatorText() const;
    // The same text, from a table.
    std::string_view NaviIndicatorView() const;
};

// The text of the decode error of a station message: "解码rtcm,msm出现了异常:" and the reason.
inline constexpr std::string_view kStationDecodeErrPrefix = "解码rtcm,msm出现了异常:";

// Decodes 1005/1006 starting at bit `start` of buf. Returns start + 152, or -1 and the reason
// after a field ran past the end of buf (the fields read before keep their values).
utils::Result<int> DecodeRtcm1005V1(GnssStation& sta, std::span<const uint8_t> buf, int start);

struct Gnss1033Rec {
    uint16_t MsgId = 0;
    uint16_t StaId = 0;
    std::string AntDescriptor;  // DF029/DF030
    uint8_t AntSetupId = 0;     // DF031
    std::string AntSerialNo;    // DF032/DF033
    std::string RcvType;        // DF227/DF228
    std::string RcvFirmware;    // DF229/DF230
    std::string RcvSerialNo;    // DF231/DF232
    // Texts whose count was above 31, beyond the standard (they are read all the same).
    int OverlongTexts = 0;

    // The report text; control characters of the texts written as "\xHH".
    std::string String() const;
    void AppendTo(std::string& out) const;
    // Back to the empty record, keeping the texts' capacity.
    void Clear();
};

// Decodes 1033 starting at bit `start` of buf. Returns the position after the last text, or -1
// and the reason after a field or text ran past the end of buf (the texts read before keep their
// values). A count above 31 is counted in OverlongTexts.
utils::Result<int> DecodeRtcm1033(Gnss1033Rec& rec, std::span<const uint8_t> buf, int start);

// The dispatcher branches: a decoder's warnings and error first, at the level they are logged at,
// then the report line at level 0 and the raw frame line at level 1. `rec` is the 1033 record the
// analyzer keeps from frame to frame; what it holds on entry does not matter.
void PrintStationReport(const ReportScope& r);
void Print1033Report(const ReportScope& r, Gnss1033Rec& rec);

}  // namespace gnss
