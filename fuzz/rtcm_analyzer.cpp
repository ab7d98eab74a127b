// Feeds arbitrary bytes to a GnssRtcmAnalyzer.
//
// The first input byte picks the mode. Even: the rest is a raw byte stream, cut into blocks whose
// sizes come from the data itself, so frame boundaries fall anywhere. Odd: the rest is a list of
// payloads (a length byte pair, then that many bytes), each wrapped into a frame with a correct
// CRC, so the message decoders see arbitrary payloads instead of only the rare random frame whose
// CRC happens to match.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "rtcm/crc24q.hpp"
#include "rtcm/gnss_rtcm_analyzer.hpp"
#include "silent_logger.hpp"

namespace {

std::unique_ptr<gnss::GnssRtcmAnalyzer> NewAnalyzer() {
    auto a = gnss::NewGnssRtcmAnalyzer("fuzz");
    // A fixed clock keeps runs reproducible; every line is formatted and then dropped.
    a->Clock = [] { return utils::Time::Date(2024, 5, 15, 10, 0, 0); };
    a->OnPrint = [](uint16_t, uint32_t, int, const std::string&) { return false; };
    return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::InstallSilentLogger();
    if (size == 0) return 0;
    auto a = NewAnalyzer();
    const uint8_t mode = data[0];
    std::span<const uint8_t> in(data + 1, size - 1);
    if ((mode & 1) == 0) {
        size_t block = static_cast<size_t>(mode >> 1) + 1;
        while (!in.empty()) {
            const size_t n = std::min(block, in.size());
            a->InputBuf(in.first(n));
            in = in.subspan(n);
            block = block * 7 % 1031 + 1;
        }
        return 0;
    }
    std::vector<uint8_t> frame;
    while (in.size() >= 2) {
        const size_t len = std::min<size_t>(((in[0] << 8) | in[1]) & 0x3FF, in.size() - 2);
        frame.assign({0xD3, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len & 0xFF)});
        frame.insert(frame.end(), in.begin() + 2, in.begin() + 2 + static_cast<ptrdiff_t>(len));
        const uint32_t crc = gnss::CRC24QBuf(frame);
        frame.push_back(static_cast<uint8_t>(crc >> 16));
        frame.push_back(static_cast<uint8_t>(crc >> 8));
        frame.push_back(static_cast<uint8_t>(crc));
        a->InputBuf(frame);
        in = in.subspan(2 + len);
    }
    return 0;
}
