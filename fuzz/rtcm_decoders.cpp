// Feeds arbitrary payloads to each RTCM 3 message decoder and renders what they decoded.
//
// The first input byte picks the message number (one of the twelve MSM4/MSM7 numbers, 1005, 1006
// or 1033) and a start bit for the station decoders; the rest is the payload, whose first 12 bits
// are overwritten with that number, wrapped into a frame with a correct CRC. The frame goes to
// the decoder directly (with the conversions and texts built from its record) and through an
// analyzer's dispatcher. The station decoders also read the bare input from the chosen start bit.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "gis/ecef.hpp"
#include "rtcm/crc24q.hpp"
#include "rtcm/gnss_rtcm_analyzer.hpp"
#include "rtcm/msm4.hpp"
#include "rtcm/msm7.hpp"
#include "rtcm/rtcm_obs.hpp"
#include "rtcm/station_msg.hpp"
#include "silent_logger.hpp"

namespace {

constexpr uint16_t kMsgIds[] = {1074, 1084, 1094, 1104, 1114, 1124, 1077, 1087,
                                1097, 1107, 1117, 1127, 1005, 1006, 1033};

std::vector<uint8_t> Frame(uint16_t msgid, std::span<const uint8_t> payload) {
    const size_t len = std::min<size_t>(payload.size(), 1023);
    std::vector<uint8_t> f{0xD3, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len & 0xFF)};
    f.insert(f.end(), payload.begin(), payload.begin() + static_cast<ptrdiff_t>(len));
    if (len >= 1) f[3] = static_cast<uint8_t>(msgid >> 4);
    if (len >= 2) f[4] = static_cast<uint8_t>(((msgid & 0xF) << 4) | (f[4] & 0x0F));
    const uint32_t crc = gnss::CRC24QBuf(f);
    f.push_back(static_cast<uint8_t>(crc >> 16));
    f.push_back(static_cast<uint8_t>(crc >> 8));
    f.push_back(static_cast<uint8_t>(crc));
    return f;
}

template <class Msm>
void RenderMsm(std::span<const uint8_t> frame) {
    auto msm = std::make_unique<Msm>();
    msm->DecodeMsm(frame);
    auto obs = std::make_unique<gnss::RtcmRawMsmObs>();
    obs->Header.CopyInfoFrom(msm->Header);
    msm->WriteToObs(*obs);
    (void)obs->Header.Details();
    (void)gnss::PrintRtcmInfoFromMask(obs->Header.NaviSys, obs->ExtractSignMask());
    (void)obs->PrintWithRaw();
    (void)obs->GetMsgTime(utils::Time::Date(2024, 5, 15, 10, 0, 0));
}

void Station(std::span<const uint8_t> buf, int start) {
    gnss::GnssStation st;
    gnss::DecodeRtcm1005V1(st, buf, start);
    (void)st.NaviIndicatorText();
    const gis::GeodeticPos p = gis::Ecef2Pos(st.X, st.Y, st.Z);
    (void)gis::R2D(p.Lat);
}

void Descriptor(std::span<const uint8_t> buf, int start) {
    gnss::Gnss1033Rec rec;
    gnss::DecodeRtcm1033(rec, buf, start);
    (void)rec.String();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InstallSilentLogger();
    if (size == 0) return 0;
    const uint16_t msgid = kMsgIds[data[0] % std::size(kMsgIds)];
    const int start = data[0] >> 4;
    const std::span<const uint8_t> payload(data + 1, size - 1);
    const std::vector<uint8_t> frame = Frame(msgid, payload);

    if (gnss::RtcmIsMsm4(msgid)) {
        RenderMsm<gnss::RtcmRawMsm4>(frame);
    } else if (gnss::RtcmIsMsm7(msgid)) {
        RenderMsm<gnss::RtcmRawMsm7>(frame);
    } else if (msgid == 1033) {
        Descriptor(frame, 24);
        Descriptor(payload, start);
    } else {
        Station(frame, 24);
        Station(payload, start);
    }

    auto a = gnss::NewGnssRtcmAnalyzer("fuzz");
    a->Clock = [] { return utils::Time::Date(2024, 5, 15, 10, 0, 0); };
    a->OnPrint = [](uint16_t, uint32_t, int, const std::string&) { return false; };
    a->InputBuf(frame);
    return 0;
}
