/*
 * Pins down the naming and wavelength tables. Satellite labels come from PRN and system number,
 * signal codes from system and slot, and carrier wavelengths from system, signal and, for GLONASS,
 * satellite. Systems 1 to 6 print as G, R, E, S, J and C, while 0 and 7 are unknown. GetSignCode
 * takes a zero-based slot but SigWaveLen a one-based signal number, and SBAS shares every GPS
 * entry.
 */
#include "rtcm/sat_sig_naming.hpp"

#include <gtest/gtest.h>

#include <string>

namespace gnss {
namespace {

// GPS PRNs 120..187 print as SBAS with 100 taken off (120 → S20). An out-of-range PRN keeps the
// system letter followed by NN, and an unknown system gives NNN.
TEST(SatSigNamingTest, GetPrnStrCode) {
    const struct {
        uint8_t prn, sys;
        const char* want;
    } cases[] = {
        {5, 1, "G05"},   {1, 1, "G01"},   {40, 1, "G40"},  {41, 1, "GNN"},  {0, 1, "GNN"},
        {120, 1, "S20"}, {187, 1, "S87"}, {188, 1, "GNN"}, {119, 1, "GNN"}, {27, 2, "R27"},
        {28, 2, "RNN"},  {0, 2, "RNN"},   {12, 3, "E12"},  {41, 3, "ENN"},  {3, 4, "S03"},
        {64, 4, "S64"},  {1, 5, "J01"},   {41, 5, "JNN"},  {67, 6, "C67"},  {68, 6, "CNN"},
        {1, 0, "NNN"},   {1, 7, "NNN"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        EXPECT_EQ(GetPrnStrCode(c.prn, c.sys), c.want);
    }
}

// Rows of the signal-code table: signal number, then GPS/SBAS, GLONASS, Galileo, QZSS, BeiDou;
// "-" for no code.
TEST(SatSigNamingTest, GetSignCodeTable) {
    // Rows use one-based signal numbers; the call below subtracts 1 because GetSignCode indexes
    // from 0.
    const struct {
        int sig;
        const char* codes[5];
    } rows[] = {
        {1, {"-", "-", "-", "-", "-"}},      {2, {"1C", "1C", "1C", "1C", "2I"}},
        {3, {"1P", "1P", "1A", "-", "2Q"}},  {4, {"1W", "-", "1B", "-", "2X"}},
        {5, {"-", "-", "1X", "-", "1D"}},    {6, {"-", "-", "1Z", "-", "1P"}},
        {7, {"-", "-", "-", "-", "1X"}},     {8, {"2C", "2C", "6C", "-", "6I"}},
        {9, {"2P", "2P", "6A", "6S", "6Q"}}, {10, {"2W", "-", "6B", "6L", "6X"}},
        {11, {"-", "-", "6X", "6X", "-"}},   {12, {"-", "-", "6Z", "-", "-"}},
        {13, {"-", "-", "-", "-", "-"}},     {14, {"-", "-", "7I", "-", "7I"}},
        {15, {"2S", "-", "7Q", "2S", "7Q"}}, {16, {"2L", "-", "7X", "2L", "7X"}},
        {17, {"2X", "-", "-", "2X", "5D"}},  {18, {"-", "-", "8I", "-", "5P"}},
        {19, {"-", "-", "8Q", "-", "5X"}},   {20, {"-", "-", "8X", "-", "7D"}},
        {21, {"-", "-", "-", "-", "7P"}},    {22, {"5I", "-", "5I", "5I", "7Z"}},
        {23, {"5Q", "-", "5Q", "5Q", "8D"}}, {24, {"5X", "-", "5X", "5X", "8P"}},
        {25, {"-", "-", "-", "-", "8X"}},    {26, {"-", "-", "-", "-", "1A"}},
        {27, {"-", "-", "-", "-", "1B"}},    {28, {"-", "-", "-", "-", "1C"}},
        {29, {"-", "-", "-", "-", "-"}},     {30, {"1S", "-", "-", "1S", "1D"}},
        {31, {"1L", "-", "-", "1L", "1P"}},  {32, {"1X", "-", "-", "1X", "1X"}},
    };
    const uint8_t systems[5] = {1, 2, 3, 5, 6};
    for (const auto& r : rows) {
        for (int s = 0; s < 5; ++s) {
            SCOPED_TRACE(std::to_string(r.sig) + " of system " + std::to_string(systems[s]));
            const std::string want = std::string(r.codes[s]) == "-" ? "" : r.codes[s];
            EXPECT_EQ(GetSignCode(systems[s], r.sig - 1), want);
            // SBAS (system 4) must answer exactly like GPS for every slot.
            if (systems[s] == 1) {
                EXPECT_EQ(GetSignCode(4, r.sig - 1), want);  // SBAS
            }
        }
    }
    EXPECT_EQ(GetSignCode(1, 1), "1C");
    EXPECT_EQ(GetSignCode(1, 0), "");
    EXPECT_EQ(GetSignCode(2, 14), "");
    // An unknown system yields NNN, unlike a known system with no code, which yields an empty
    // string. Slots 32 and -1 lie outside the table.
    EXPECT_EQ(GetSignCode(7, 1), "NNN");
    EXPECT_EQ(GetSignCode(0, 1), "NNN");
    EXPECT_EQ(GetSignCode(1, 32), "");
    EXPECT_EQ(GetSignCode(1, -1), "");
}

TEST(SatSigNamingTest, SigWaveLen) {
    // Each constant is 299792458 m/s divided by a carrier frequency, for example L1 = 299792458 /
    // 1575420000.
    const double L1 = 0.19029367279836487, B1 = 0.19203948631027648, E6 = 0.23444180488758554,
                 B3 = 0.2363324646044209, L2 = 0.24421021342456825, E5b = 0.2483493695843067,
                 E5 = 0.251547000952345, L5 = 0.25482804879085386;
    // Wavelength of signals 1..32 per constellation; 0 = unknown.
    const double gps[32] = {0,  L1, L1, L1, 0, 0,  0,  L2, L2, L2, 0, 0, 0, 0,  L2, L2,
                            L2, 0,  0,  0,  0, L5, L5, L5, 0,  0,  0, 0, 0, L1, L1, L1};
    const double gal[32] = {0, L1, L1, L1, L1, L1, 0,  E6, E6, E6, E6, E6, 0, E5b, E5b, E5b,
                            0, E5, E5, E5, 0,  L5, L5, L5, 0,  0,  0,  0,  0, 0,   0,   0};
    const double qzs[32] = {0,  L1, L1, L1, 0, 0,  0,  0,  E6, E6, E6, 0, 0, 0,  L2, L2,
                            L2, 0,  0,  0,  0, L5, L5, L5, 0,  0,  0,  0, 0, L1, L1, L1};
    const double bds[32] = {0,  B1, B1, B1,  L1,  L1,  L1, B3, B3, B3, B3, B3, B3, E5b, E5b, E5b,
                            L5, L5, L5, E5b, E5b, E5b, E5, E5, E5, L1, L1, L1, L1, L1,  L1,  0};
    const struct {
        uint8_t sys;
        const double* table;
    } systems[] = {{1, gps}, {4, gps}, {3, gal}, {5, qzs}, {6, bds}};
    for (const auto& s : systems) {
        for (int sig = 1; sig <= 32; ++sig) {
            SCOPED_TRACE(std::to_string(sig) + " of system " + std::to_string(s.sys));
            EXPECT_EQ(SigWaveLen(s.sys, sig, 1), s.table[sig - 1]);
            // PRN 60 changes nothing outside GLONASS.
            EXPECT_EQ(SigWaveLen(s.sys, sig, 60), s.table[sig - 1]);  // satellite ignored
        }
    }
    // Signal numbers outside 1..32 and unknown systems give 0.
    EXPECT_EQ(SigWaveLen(1, 0, 1), 0);
    EXPECT_EQ(SigWaveLen(1, 33, 1), 0);
    EXPECT_EQ(SigWaveLen(0, 2, 1), 0);
    EXPECT_EQ(SigWaveLen(7, 2, 1), 0);
}

TEST(SatSigNamingTest, GlonassWaveLenByChannel) {
    // Frequency channel k for each GLONASS PRN 1..26. The two bands are 1602 MHz + 0.5625k MHz and
    // 1246 MHz + 0.4375k MHz.
    const int channels[26] = {1,  -4, 5,  6, 1,  -4, 5, 6, -6, -7, 0, -1, -2,
                              -7, 0,  -1, 4, -3, 3,  2, 4, -3, 3,  2, -5, 7};
    for (int prn = 1; prn <= 26; ++prn) {
        SCOPED_TRACE(prn);
        const int k = channels[prn - 1];
        const double g1 = 299792458.0 / (1602000000.0 + 562500.0 * k);
        const double g2 = 299792458.0 / (1246000000.0 + 437500.0 * k);
        for (int sig = 1; sig <= 32; ++sig) {
            // Only signals 2 and 3 use the first band and only 8 and 9 the second; every other
            // GLONASS signal is 0.
            const double want = (sig == 2 || sig == 3) ? g1 : (sig == 8 || sig == 9) ? g2 : 0;
            EXPECT_EQ(SigWaveLen(2, sig, prn), want) << "signal " << sig;
        }
    }
    // PRN 1 has k = 1, giving 1602000000 + 562500 = 1602562500 Hz. PRN 10 has k = -7, giving
    // 1246000000 - 3062500 = 1242937500 Hz.
    EXPECT_EQ(SigWaveLen(2, 2, 1), 299792458.0 / 1602562500.0);
    EXPECT_NEAR(SigWaveLen(2, 2, 1), 0.18707, 1e-5);
    EXPECT_EQ(SigWaveLen(2, 8, 10), 299792458.0 / 1242937500.0);
    // PRNs without a channel entry give 0, including 27, which GetPrnStrCode still names.
    for (int prn : {0, 27, 28, 64}) {
        SCOPED_TRACE(prn);
        EXPECT_EQ(SigWaveLen(2, 2, prn), 0);
        EXPECT_EQ(SigWaveLen(2, 8, prn), 0);
    }
}

}  // namespace
}  // namespace gnss
