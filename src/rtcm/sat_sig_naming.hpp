// Names of satellites and signals in the observation report, and the carrier wavelength of every
// MSM signal, keyed by constellation code (1 GPS ... 6 BeiDou), MSM satellite number (1-64) and
// MSM signal number (1-32).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace gnss {

// Speed of light in metres per second.
inline constexpr double kSpeedOfLight = 299792458.0;

// "G05", "R27", "E12", "S03", "J01", "C67"; "GNN"-style for numbers outside the constellation's
// range and "NNN" for an unknown constellation.
std::string GetPrnStrCode(uint8_t prn, uint8_t navi_sys);

// Two-character observation code of MSM signal number sig_index + 1; empty for an unlisted signal;
// "NNN" for a constellation code outside 1-6. SBAS uses the GPS codes.
std::string GetSignCode(uint8_t navi_sys, int sig_index);
std::string_view GetSignCodeView(uint8_t navi_sys, int sig_index);

// GLONASS frequency channel of satellites 1-26; false for satellites without a channel.
bool GloFrequencyChannel(int prn, int* k);

// Carrier wavelength in metres of MSM signal number `sig` (1-32); 0 when unknown. The satellite
// number matters for GLONASS only, whose carriers depend on the satellite's frequency channel.
double SigWaveLen(uint8_t navi_sys, int sig, int prn);

// Wavelength of GLONASS signal number `sig` on frequency channel k (-7..6); 0 for a signal
// without a listed carrier.
double GloSigWaveLen(int sig, int k);

}  // namespace gnss
