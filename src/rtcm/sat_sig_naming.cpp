/*
 * Maps MSM constellation codes, satellite numbers and signal numbers to the observation report's
 * satellite names, two-character signal codes and carrier wavelengths. Signal codes come from
 * fixed 32-entry tables built at compile time, one per constellation, with SBAS using the GPS
 * table. Wavelengths come from the carrier frequency selected by signal-number ranges. GLONASS
 * alone also depends on the satellite, whose frequency channel comes from a per-satellite table.
 * Any unknown constellation, signal or satellite yields an empty code, a "NNN"-style name or a
 * wavelength of 0 rather than an error.
 */
#include "rtcm/sat_sig_naming.hpp"

#include <array>
#include <charconv>
#include <string_view>

#include "rtcm/msm_header.hpp"

namespace gnss {

namespace {

using SignalCodes = std::array<std::string_view, 32>;  // index = signal number - 1

// Builds the table at compile time: entry sig - 1 gets its code, and every signal left out stays
// an empty view. For example, {2, "1C"} fills index 1.
constexpr SignalCodes makeCodes(std::initializer_list<std::pair<int, std::string_view>> list) {
    SignalCodes codes{};
    for (const auto& [sig, code] : list) codes[static_cast<size_t>(sig - 1)] = code;
    return codes;
}

// GPS signal numbers with codes; SBAS shares this table through GetSignCodeView.
constexpr SignalCodes kGpsCodes = makeCodes({{2, "1C"},
                                             {3, "1P"},
                                             {4, "1W"},
                                             {8, "2C"},
                                             {9, "2P"},
                                             {10, "2W"},
                                             {15, "2S"},
                                             {16, "2L"},
                                             {17, "2X"},
                                             {22, "5I"},
                                             {23, "5Q"},
                                             {24, "5X"},
                                             {30, "1S"},
                                             {31, "1L"},
                                             {32, "1X"}});

constexpr SignalCodes kGloCodes = makeCodes({{2, "1C"}, {3, "1P"}, {8, "2C"}, {9, "2P"}});

constexpr SignalCodes kGalCodes = makeCodes({{2, "1C"},
                                             {3, "1A"},
                                             {4, "1B"},
                                             {5, "1X"},
                                             {6, "1Z"},
                                             {8, "6C"},
                                             {9, "6A"},
                                             {10, "6B"},
                                             {11, "6X"},
                                             {12, "6Z"},
                                             {14, "7I"},
                                             {15, "7Q"},
                                             {16, "7X"},
                                             {18, "8I"},
                                             {19, "8Q"},
                                             {20, "8X"},
                                             {22, "5I"},
                                             {23, "5Q"},
                                             {24, "5X"}});

constexpr SignalCodes kQzsCodes = makeCodes({{2, "1C"},
                                             {9, "6S"},
                                             {10, "6L"},
                                             {11, "6X"},
                                             {15, "2S"},
                                             {16, "2L"},
                                             {17, "2X"},
                                             {22, "5I"},
                                             {23, "5Q"},
                                             {24, "5X"},
                                             {30, "1S"},
                                             {31, "1L"},
                                             {32, "1X"}});

constexpr SignalCodes kBdsCodes =
    makeCodes({{2, "2I"},  {3, "2Q"},  {4, "2X"},  {5, "1D"},  {6, "1P"},  {7, "1X"},  {8, "6I"},
               {9, "6Q"},  {10, "6X"}, {14, "7I"}, {15, "7Q"}, {16, "7X"}, {17, "5D"}, {18, "5P"},
               {19, "5X"}, {20, "7D"}, {21, "7P"}, {22, "7Z"}, {23, "8D"}, {24, "8P"}, {25, "8X"},
               {26, "1A"}, {27, "1B"}, {28, "1C"}, {30, "1D"}, {31, "1P"}, {32, "1X"}});

// Carrier frequencies in Hz; whole numbers, so c / f is one correctly rounded division.
constexpr double kL1 = 1575420000.0;     // GPS L1, Galileo E1, QZSS L1, BeiDou B1C
constexpr double kB1 = 1561098000.0;     // BeiDou B1I
constexpr double kE6 = 1278750000.0;     // Galileo E6, QZSS LEX
constexpr double kB3 = 1268520000.0;     // BeiDou B3
constexpr double kL2 = 1227600000.0;     // GPS / QZSS L2
constexpr double kE5b = 1207140000.0;    // Galileo E5b, BeiDou B2b
constexpr double kE5ab = 1191795000.0;   // Galileo E5 AltBOC, BeiDou B2a+b
constexpr double kL5 = 1176450000.0;     // GPS / QZSS L5, Galileo E5a, BeiDou B2a
constexpr double kGloG1 = 1602000000.0;  // GLONASS G1 channel 0
constexpr double kGloG1Step = 562500.0;  // per channel
constexpr double kGloG2 = 1246000000.0;  // GLONASS G2 channel 0
constexpr double kGloG2Step = 437500.0;  // per channel

// Frequency channel k of GLONASS satellites 1-26, indexed by satellite number - 1.
constexpr std::array<int, 26> kGloChannels = {1,  -4, 5,  6, 1,  -4, 5, 6, -6, -7, 0, -1, -2,
                                              -7, 0,  -1, 4, -3, 3,  2, 4, -3, 3,  2, -5, 7};

// Inclusive on both ends, so in(5, 2, 5) is true.
bool in(int v, int lo, int hi) { return v >= lo && v <= hi; }

// G1 and G2 carriers shift by one step per channel. For example, signal 2 on channel k = -7 gives
// 1602000000 - 7 * 562500 = 1598062500 Hz.
double gloFrequency(int sig, int k) {
    if (in(sig, 2, 3)) return kGloG1 + kGloG1Step * k;
    if (in(sig, 8, 9)) return kGloG2 + kGloG2Step * k;
    // Any other GLONASS signal number has no carrier here, and 0 makes the callers return a
    // wavelength of 0.
    return 0;
}

// Carrier frequency in Hz of an MSM signal number, or 0 when none is known. The satellite number
// is used only to look up a GLONASS channel.
double frequency(uint8_t navi_sys, int sig, int prn) {
    switch (navi_sys) {
        case kNaviSysGps:
        case kNaviSysSbas:
            // SBAS takes the GPS ranges, so it shares GPS's signal-to-carrier mapping.
            if (in(sig, 2, 4) || in(sig, 30, 32)) return kL1;
            if (in(sig, 8, 10) || in(sig, 15, 17)) return kL2;
            if (in(sig, 22, 24)) return kL5;
            return 0;
        case kNaviSysGalileo:
            if (in(sig, 2, 6)) return kL1;
            if (in(sig, 8, 12)) return kE6;
            if (in(sig, 14, 16)) return kE5b;
            if (in(sig, 18, 20)) return kE5ab;
            if (in(sig, 22, 24)) return kL5;
            return 0;
        case kNaviSysQzss:
            if (in(sig, 2, 4) || in(sig, 30, 32)) return kL1;
            if (in(sig, 9, 11)) return kE6;
            if (in(sig, 15, 17)) return kL2;
            if (in(sig, 22, 24)) return kL5;
            return 0;
        case kNaviSysBeiDou:
            if (in(sig, 2, 4)) return kB1;
            // Signals 26-31 share L1 with the B1C codes, so 29, which has no code in kBdsCodes,
            // still gets a wavelength.
            if (in(sig, 5, 7) || in(sig, 26, 31)) return kL1;
            if (in(sig, 8, 13)) return kB3;
            if (in(sig, 14, 16) || in(sig, 20, 22)) return kE5b;
            if (in(sig, 17, 19)) return kL5;
            if (in(sig, 23, 25)) return kE5ab;
            return 0;
        case kNaviSysGlonass: {
            int k = 0;
            // A satellite outside 1-26 has no channel, so all its signals give 0.
            if (!GloFrequencyChannel(prn, &k)) return 0;
            return gloFrequency(sig, k);
        }
        default:
            return 0;
    }
}

}  // namespace

namespace {

// The letter and the number in at least two digits ("%c%.2d"); every satellite of every
// observation report is named here.
std::string prnCode(char letter, int n) {
    // A letter plus at most three digits of an 8-bit number fits well within 8 bytes.
    char buf[8];
    buf[0] = letter;
    char* p = buf + 1;
    // Pads single digits, for example 'G', 5 gives "G05", while 12 stays "G12".
    if (n < 10) *p++ = '0';
    p = std::to_chars(p, buf + sizeof buf, n).ptr;
    return std::string(buf, p);
}

}  // namespace

// Satellite names use the constellation letter and number. Out-of-range numbers get the letter
// followed by "NN".
std::string GetPrnStrCode(uint8_t prn, uint8_t navi_sys) {
    switch (navi_sys) {
        case kNaviSysGps:
            if (in(prn, 1, 40)) return prnCode('G', prn);
            // GPS-coded numbers 120-187 are named as SBAS with 100 taken off, for example 120
            // gives "S20".
            if (in(prn, 120, 187)) return prnCode('S', prn - 100);
            return "GNN";
        case kNaviSysGlonass:
            return in(prn, 1, 27) ? prnCode('R', prn) : "RNN";
        case kNaviSysGalileo:
            return in(prn, 1, 40) ? prnCode('E', prn) : "ENN";
        case kNaviSysSbas:
            // Under the SBAS code the number is used as given, with no range check.
            return prnCode('S', prn);
        case kNaviSysQzss:
            return in(prn, 1, 40) ? prnCode('J', prn) : "JNN";
        case kNaviSysBeiDou:
            return in(prn, 1, 67) ? prnCode('C', prn) : "CNN";
        default:
            return "NNN";
    }
}

// Copies the view; the views refer to string literals in the static tables.
std::string GetSignCode(uint8_t navi_sys, int sig_index) {
    return std::string(GetSignCodeView(navi_sys, sig_index));
}

// sig_index is zero-based: index i reads signal number i + 1, so GPS index 1 gives "1C".
std::string_view GetSignCodeView(uint8_t navi_sys, int sig_index) {
    const SignalCodes* codes = nullptr;
    switch (navi_sys) {
        case kNaviSysGps:
        case kNaviSysSbas:
            codes = &kGpsCodes;
            break;
        case kNaviSysGlonass:
            codes = &kGloCodes;
            break;
        case kNaviSysGalileo:
            codes = &kGalCodes;
            break;
        case kNaviSysQzss:
            codes = &kQzsCodes;
            break;
        case kNaviSysBeiDou:
            codes = &kBdsCodes;
            break;
        default:
            // An unknown constellation returns "NNN" before the index is checked, so an
            // out-of-range index still yields "NNN" here.
            return "NNN";
    }
    // Guards the table read, because an index outside 0-31 would fall outside the 32 entries.
    if (sig_index < 0 || sig_index >= 32) return {};
    return (*codes)[static_cast<size_t>(sig_index)];
}

// *k is written only when true is returned; on false the caller's value is left as it was.
bool GloFrequencyChannel(int prn, int* k) {
    if (!in(prn, 1, 26)) return false;
    *k = kGloChannels[static_cast<size_t>(prn - 1)];
    return true;
}

// Wavelength is c / f. For example, L1 gives 299792458 / 1575420000 ≈ 0.1903 m.
double SigWaveLen(uint8_t navi_sys, int sig, int prn) {
    const double f = frequency(navi_sys, sig, prn);
    // The zero check avoids dividing by 0 for an unknown carrier and passes 0 on as "unknown".
    return f == 0 ? 0 : kSpeedOfLight / f;
}

// Takes the channel directly instead of a satellite number, so it also serves channels not found
// in kGloChannels.
double GloSigWaveLen(int sig, int k) {
    const double f = gloFrequency(sig, k);
    return f == 0 ? 0 : kSpeedOfLight / f;
}

}  // namespace gnss
