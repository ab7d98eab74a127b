// rtcmsynth: writes a plausible live RTCM 3 stream to standard output, for trying the analyzer
// (and a caster such as str2str) without a receiver.
//
//   rtcmsynth [-msm4] [-count N] [-rate R] [-nopace] [-start UNIXTIME] [-1006]
//
// Every epoch carries MSM7 (or MSM4) messages of GPS, GLONASS, Galileo, SBAS, QZSS and BeiDou,
// stamped with the current time in each constellation's own time system; 1005 follows every
// second of stream time and 1033 every ten seconds. Epochs are paced by the wall clock unless
// -nopace is given. -start fixes the first epoch (Unix seconds, UTC) instead of the next step of
// the clock, so that a stream can be made again byte for byte; -1006 sends 1006 (with an antenna
// height) in place of 1005. A closed pipe on standard output ends the program quietly.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "rtcm/encode/msm_encoder.hpp"
#include "rtcm/encode/station_encoder.hpp"
#include "rtcm/sat_sig_naming.hpp"
#include "utils/flag/flag.hpp"
#include "utils/platform/platform.hpp"

namespace {

using gnss::encode::kLightMs;
using gnss::encode::MsmRaw;
using gnss::encode::MsmSatObs;
using gnss::encode::MsmSignalObs;

constexpr double kPi = 3.141592653589793;
constexpr int64_t kWeekMs = 604800000;
constexpr int64_t kDayMs = 86400000;
// GPS time 1980-01-06 00:00:00 as a Unix time, and the GPS - UTC offset in force.
constexpr int64_t kGpsEpochUnixMs = 315964800000;
constexpr int64_t kGpsUtcMs = 18000;
constexpr uint16_t kStationId = 1024;

struct Constellation {
    uint16_t msm4_id;
    std::vector<uint8_t> prns;  // MSM satellite numbers
    std::vector<uint8_t> sigs;  // MSM signal numbers
    double mean_km;             // mean range of its satellites
    double swing_km;            // amplitude of the range's daily swing
};

// Typical satellites and signals of each constellation; the MSM7 number is the MSM4 number + 3.
const std::vector<Constellation>& Constellations() {
    static const std::vector<Constellation> all = {
        // GPS: 1C 2W 2L 5Q
        {1074, {2, 5, 12, 15, 18, 24, 25, 29}, {2, 10, 16, 23}, 23000, 2600},
        // GLONASS: 1C 1P 2C 2P
        {1084, {1, 2, 8, 9, 10, 17, 23, 24}, {2, 3, 8, 9}, 22000, 2400},
        // Galileo: 1C 6C 7Q 5Q
        {1094, {3, 5, 8, 13, 15, 21, 26}, {2, 8, 15, 23}, 26000, 2400},
        // SBAS (geostationary): 1C 5I
        {1104, {3, 7, 11}, {2, 22}, 38500, 300},
        // QZSS (inclined geosynchronous): 1C 2L 5Q 1L
        {1114, {1, 2, 3, 4}, {2, 16, 23, 31}, 37500, 1500},
        // BeiDou (GEO, IGSO and MEO): 2I 6I 7I 5P
        {1124, {1, 6, 19, 20, 21, 29, 30, 36}, {2, 8, 14, 18}, 28000, 3000},
    };
    return all;
}

// Lock-time indicator of DF407 (MSM7) for a lock time in milliseconds.
uint16_t LockIndicatorDF407(int64_t t) {
    if (t < 64) return static_cast<uint16_t>(t < 0 ? 0 : t);
    if (t >= (int64_t{1} << 26)) return 704;
    int b = 1;
    while (t >= (int64_t{1} << (b + 6))) ++b;
    return static_cast<uint16_t>((t >> b) + 32 * b);
}

// Lock-time indicator of DF402 (MSM4).
uint16_t LockIndicatorDF402(int64_t t) {
    if (t < 32) return 0;
    int i = 0;
    while (i < 15 && t >= (int64_t{32} << (i + 1))) ++i;
    return static_cast<uint16_t>(i + 1 > 15 ? 15 : i + 1);
}

// Epoch time field of an MSM in the constellation's own time system, for a UTC time.
uint32_t EpochField(uint16_t msm4_id, int64_t unix_ms) {
    const int64_t gps_tow = (unix_ms - kGpsEpochUnixMs + kGpsUtcMs) % kWeekMs;
    switch (msm4_id) {
        case 1084: {
            // DF416 day of week (Sunday 0) and DF034 time of day, both in Moscow time (UTC+3h).
            const int64_t moscow = unix_ms + 3 * 3600000;
            const int64_t dow = (moscow / kDayMs + 4) % 7;  // 1970-01-01 was a Thursday
            return static_cast<uint32_t>((dow << 27) | (moscow % kDayMs));
        }
        case 1124:  // BeiDou time runs 14 s behind GPS time
            return static_cast<uint32_t>((gps_tow - 14000 + kWeekMs) % kWeekMs);
        default:
            return static_cast<uint32_t>(gps_tow);
    }
}

// A fixed pseudo-random number in [0, 1) for a satellite and a salt.
double Hash01(uint32_t a, uint32_t b) {
    uint32_t h = a * 2654435761u ^ (b + 0x9E3779B9u + (a << 6) + (a >> 2));
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    return (h & 0xFFFFFF) / 16777216.0;
}

// The observations of one constellation at `t` seconds of Unix time; `locked_ms` is how long
// every signal has been tracked.
std::vector<MsmSatObs> Observe(const Constellation& c, double t, int64_t locked_ms, bool msm7) {
    std::vector<MsmSatObs> sats;
    const double omega = 2 * kPi / 43082.0;  // half a sidereal day
    for (const uint8_t prn : c.prns) {
        const uint32_t key = c.msm4_id * 64u + prn;
        const double phase0 = 2 * kPi * Hash01(key, 1);
        const double angle = std::fmod(omega * t, 2 * kPi) + phase0;
        const double range_m = (c.mean_km + c.swing_km * std::sin(angle)) * 1000.0;
        const double rate = c.swing_km * 1000.0 * omega * std::cos(angle);
        MsmSatObs o;
        o.prn = prn;
        o.range_ms = range_m / kLightMs;
        o.rate_mps = rate;
        // GLONASS satellites announce their frequency channel (+7) in MSM7.
        int channel = 0;
        if (c.msm4_id == 1084 && gnss::GloFrequencyChannel(prn, &channel)) {
            o.ext_info = static_cast<uint8_t>(channel + 7);
        }
        // Higher satellites (shorter ranges) are heard better.
        const double cnr_base = 50.0 - 12.0 * (1 + std::sin(angle)) / 2;
        for (size_t k = 0; k < c.sigs.size(); ++k) {
            const uint32_t sk = key * 32u + c.sigs[k];
            const double noise = (Hash01(sk, static_cast<uint32_t>(std::llround(t * 10))) - 0.5);
            const double code_bias = 0.6 * static_cast<double>(k);   // metres
            const double ambiguity = 200.0 * (Hash01(sk, 2) - 0.5);  // metres, fixed
            MsmSignalObs s;
            s.sig = c.sigs[k];
            s.pr_ms = (range_m + code_bias + 0.8 * noise) / kLightMs;
            s.ph_ms = (range_m - code_bias + ambiguity + 0.002 * noise) / kLightMs;
            s.lock = msm7 ? LockIndicatorDF407(locked_ms) : LockIndicatorDF402(locked_ms);
            s.cnr = std::clamp(cnr_base - 1.5 * static_cast<double>(k) + noise, 35.0, 50.0);
            s.rate_mps = rate + 0.01 * noise;
            o.sigs.push_back(s);
        }
        sats.push_back(o);
    }
    return sats;
}

// ECEF coordinates (metres) of a WGS-84 geodetic position.
void GeodeticToEcef(double lat_deg, double lon_deg, double h, double* x, double* y, double* z) {
    const double a = 6378137.0;
    const double e2 = 0.006694379990141317;
    const double lat = lat_deg * kPi / 180, lon = lon_deg * kPi / 180;
    const double n = a / std::sqrt(1 - e2 * std::sin(lat) * std::sin(lat));
    *x = (n + h) * std::cos(lat) * std::cos(lon);
    *y = (n + h) * std::cos(lat) * std::sin(lon);
    *z = (n * (1 - e2) + h) * std::sin(lat);
}

std::vector<uint8_t> StationFrame(bool with_height) {
    double x, y, z;
    GeodeticToEcef(30.5284, 114.3567, 41.25, &x, &y, &z);  // a rooftop in Wuhan
    gnss::encode::Station1005 s;
    s.sta_id = kStationId;
    s.gps = s.glonass = s.galileo = 1;
    s.x = gnss::encode::MetresToDF025(x);
    s.y = gnss::encode::MetresToDF025(y);
    s.z = gnss::encode::MetresToDF025(z);
    if (with_height) {
        s.msg_id = 1006;
        s.ant_height = 15000;  // 1.5 m
    }
    return gnss::encode::EncodeStationFrame(s);
}

std::vector<uint8_t> DescriptorFrame() {
    gnss::encode::Desc1033 d;
    d.sta_id = kStationId;
    d.ant_descriptor = "TRM59800.00     NONE";
    d.ant_serial = "1441035991";
    d.rcv_type = "RTCMSYNTH";
    d.rcv_firmware = "1.0";
    d.rcv_serial = "0000000001";
    return gnss::encode::Encode1033Frame(d);
}

// Standard output without stdio buffering surprises: a closed reader ends the program quietly.
class Out {
public:
    void Add(const std::vector<uint8_t>& b) { buf_.insert(buf_.end(), b.begin(), b.end()); }
    void Flush() {
        const int err =
            utils::platform::WriteAll(1, {reinterpret_cast<const char*>(buf_.data()), buf_.size()});
        if (err == EPIPE) std::exit(0);
        if (err != 0) {
            std::fprintf(stderr, "rtcmsynth: write: %s\n", utils::platform::ErrnoText(err).c_str());
            std::exit(1);
        }
        buf_.clear();
    }

private:
    std::vector<uint8_t> buf_;
};

}  // namespace

int main(int argc, char** argv) {
    utils::platform::PrepareConsole();
    utils::platform::IgnoreBrokenPipe();
    const std::vector<std::string> args = utils::platform::CommandLineArgs(argc, argv);
    utils::FlagSet fs(args[0], utils::ExitOnError);
    const bool* msm4 = fs.Bool("msm4", false, "send MSM4 instead of MSM7");
    const int64_t* count = fs.Int64("count", 0, "number of epochs, 0 = no end");
    const int* rate = fs.Int("rate", 1, "epochs per second");
    const bool* nopace = fs.Bool("nopace", false, "write as fast as possible");
    const int64_t* start =
        fs.Int64("start", 0, "first epoch in Unix `seconds` (UTC), 0 = the next step of the clock");
    const bool* send1006 =
        fs.Bool("1006", false, "send 1006 (with antenna height) instead of 1005");
    fs.Parse(std::vector<std::string>(args.begin() + 1, args.end()));
    if (fs.NArg() > 0) {
        std::fprintf(stderr, "rtcmsynth: unexpected argument %s\n", fs.Arg(0).c_str());
        return 2;
    }
    if (*rate < 1 || *rate > 100) {
        std::fprintf(stderr, "rtcmsynth: -rate must be 1..100\n");
        return 2;
    }
    if (*start < 0 || *start > 7258118400) {  // up to 2200-01-01
        std::fprintf(stderr, "rtcmsynth: -start must be 0..7258118400\n");
        return 2;
    }
    if (*count < 0) {
        std::fprintf(stderr, "rtcmsynth: -count must not be negative\n");
        return 2;
    }

    using Clock = std::chrono::system_clock;
    const int64_t step_ns = 1000000000 / *rate;
    const int64_t now_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
            .count();
    // Epochs fall on whole multiples of the step, as a receiver's do.
    const int64_t first_ns = *start > 0 ? *start * 1000000000 : (now_ns / step_ns + 1) * step_ns;
    const auto& cons = Constellations();
    Out out;
    for (int64_t i = 0; *count == 0 || i < *count; ++i) {
        const int64_t epoch_ns = first_ns + i * step_ns;
        if (!*nopace) {
            std::this_thread::sleep_until(Clock::time_point(
                std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(epoch_ns))));
        }
        const int64_t epoch_ms = epoch_ns / 1000000;
        const int64_t locked_ms = (epoch_ns - first_ns) / 1000000 + 600000;
        if (epoch_ms % 1000 < 1000 / *rate) {
            out.Add(StationFrame(*send1006));
            if ((epoch_ms / 1000) % 10 == 0 || i == 0) out.Add(DescriptorFrame());
        }
        for (size_t k = 0; k < cons.size(); ++k) {
            const Constellation& c = cons[k];
            MsmRaw hdr;
            hdr.msg_id = static_cast<uint16_t>(c.msm4_id + (*msm4 ? 0 : 3));
            hdr.sta_id = kStationId;
            hdr.epoch = EpochField(c.msm4_id, epoch_ms);
            hdr.multiple_msg = k + 1 < cons.size() ? 1 : 0;
            const auto sats = Observe(c, static_cast<double>(epoch_ms) / 1000.0, locked_ms, !*msm4);
            const MsmRaw m = gnss::encode::MsmFromObs(hdr, sats, !*msm4);
            out.Add(*msm4 ? gnss::encode::EncodeMsm4Frame(m) : gnss::encode::EncodeMsm7Frame(m));
        }
        out.Flush();
    }
    return 0;
}
