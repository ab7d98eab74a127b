/*
 * Reads and writes GGA sentences as text fields. ParseText checks the "$...*hh" frame and splits
 * the text between "$" and "*" on commas into the 15 fields. It records in IsOK whether the XOR of
 * that text matches the two hex digits. Encode rebuilds the sentence from the fields with a fresh
 * checksum. The setters and getters convert between signed decimal degrees and ddmm text plus a
 * hemisphere letter, through Deg2DDMM one way and ddmmToDeg the other.
 */
#include "gis/nmea.hpp"

#include <charconv>
#include <cmath>
#include <vector>

#include "utils/fmt/fmt.hpp"
#include "utils/text/split.hpp"
#include "utils/text/strings.hpp"
#include "utils/text/time.hpp"

namespace gis {

namespace {

// Strict decimal syntax: [sign] digits [. digits] [e [sign] digits], at least one digit in the
// mantissa. Anything else (blanks, hex floats, inf, nan) is not a position.
bool parseDecimal(std::string_view s, double* out) {
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    // Digits on both sides of the point count, so "." and "-" fail while ".5" and "5." pass.
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
        if (exp == 0) return false;
    }
    if (i != s.size()) return false;
    // from_chars does not take a leading '+'.
    std::string_view num = s;
    if (num.front() == '+') num.remove_prefix(1);
    double v = 0;
    const auto r = std::from_chars(num.data(), num.data() + num.size(), v);
    // Any out-of-range result becomes an infinity with the number's sign.
    if (r.ec == std::errc::result_out_of_range) {
        v = (num.front() == '-') ? -HUGE_VAL : HUGE_VAL;
    } else if (r.ec != std::errc()) {
        return false;
    }
    *out = v;
    return true;
}

double ddmmToDeg(const std::string& field, const std::string& dir, char neg) {
    double num = 0;
    if (field.empty() || !parseDecimal(field, &num)) return 0;
    const double v = num / 100;
    const double d = std::trunc(v);
    // The fractional hundredths are minutes / 100, and times 10 / 6 turns them into degrees.
    // Example: "3130.5" gives 31 + 0.305 * 10 / 6 = 31.508333333.
    double deg = d + ((v - d) * 10) / 6;
    // The hemisphere letter is matched in either case; any other text keeps the value positive.
    if (dir.size() == 1 && (dir[0] == neg || dir[0] == neg + ('a' - 'A'))) deg = -deg;
    return utils::Round64(deg, 9);
}

}  // namespace

uint8_t CRC(std::span<const uint8_t> buf) {
    uint8_t c = 0;
    for (uint8_t b : buf) c ^= b;
    return c;
}

uint8_t CRC(std::string_view buf) {
    return CRC(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(buf.data()), buf.size()));
}

std::string Deg2DDMM(double x) {
    const double d = std::trunc(x);
    return utils::Sprintf("%.8f", 100 * d + 60 * (x - d));
}

int NMEA::ParseText(std::string_view text) {
    IsOK = false;
    const std::string_view s = utils::TrimBlanks(text);
    // Needs "$" first and exactly two characters after the "*", so the shortest accepted text is
    // six characters.
    if (s.size() < 6 || s.front() != '$' || s[s.size() - 3] != '*') return -1;
    NMEAStr = std::string(s);
    CRCCode = std::string(s.substr(s.size() - 2));
    const std::string_view body = s.substr(1, s.size() - 4);
    const auto parts = utils::SplitN(body, ",", 0);
    // Fields past the fifteenth are ignored. On this return, NMEAStr and CRCCode already hold the
    // new sentence while the fields keep their old values.
    if (parts.size() < 15) return -1;
    std::string* const fields[15] = {
        &Type,         &UTCStr,      &B,     &DirB,   &L,       &DirL,
        &Quality,      &NumberOfSVs, &HDOP,  &Height, &HeightU, &HeightGeoid,
        &HeightGeoidU, &DGPSAge,     &SiteNo};
    for (size_t i = 0; i < 15; ++i) *fields[i] = std::string(parts[i]);
    checkIsOK(body);
    return 0;
}

void NMEA::checkIsOK(std::string_view body) {
    // Only the low byte of the parsed hex is compared.
    IsOK =
        CRCCode.size() == 2 && static_cast<uint8_t>(utils::HexToInt(CRCCode) & 0xFF) == CRC(body);
}

std::string NMEA::Encode() const {
    std::string body;
    const std::string* const fields[15] = {
        &Type,         &UTCStr,      &B,     &DirB,   &L,       &DirL,
        &Quality,      &NumberOfSVs, &HDOP,  &Height, &HeightU, &HeightGeoid,
        &HeightGeoidU, &DGPSAge,     &SiteNo};
    for (size_t i = 0; i < 15; ++i) {
        if (i > 0) body += ',';
        body += *fields[i];
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    const uint8_t c = CRC(body);
    std::string out;
    out.reserve(body.size() + 4);
    out += '$';
    out += body;
    out += '*';
    // The high nibble comes first, so a checksum of 0x4B is written "4B".
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
    return out;
}

void NMEA::UpdateUTCTime() {
    const auto f = utils::Time::NowUTC().Broken();
    // Whole seconds only; no fractional part is written.
    UTCStr = utils::Sprintf("%02d%02d%02d", f.hour, f.minute, f.second);
}

void NMEA::SetLat(double deg) {
    if (deg < 0) {
        DirB = "S";
        deg = -deg;
    } else {
        DirB = "N";
    }
    B = Deg2DDMM(deg);
}

void NMEA::SetLng(double deg) {
    if (deg < 0) {
        DirL = "W";
        deg = -deg;
    } else {
        DirL = "E";
    }
    L = Deg2DDMM(deg);
}

double NMEA::GetLat() const { return ddmmToDeg(B, DirB, 'S'); }

double NMEA::GetLng() const { return ddmmToDeg(L, DirL, 'W'); }

}  // namespace gis
