// One NMEA 0183 GGA sentence held as its 15 text fields. Fields are written back exactly as
// stored; only the setters below produce text of their own.
//
//   $GPGGA,083600,3130.00000000,N,12115.00000000,E,1,08,1.0,10.0,M,0.0,M,2.0,0000*4B
//    ^Type ^UTCStr ^B           ^DirB ^L        ^DirL ...                ^DGPSAge ^SiteNo ^CRCCode
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace gis {

// XOR of all bytes; 0 for none. The bytes covered by a sentence's checksum are those between
// "$" and "*", both excluded.
uint8_t CRC(std::span<const uint8_t> buf);
uint8_t CRC(std::string_view buf);

// Degrees and minutes text of x >= 0: 100 * whole degrees + minutes, 8 decimals
// (31.5 -> "3130.00000000").
std::string Deg2DDMM(double x);

struct NMEA {
    std::string Type;          // 0: talker and sentence type, without "$"
    std::string UTCStr;        // 1: hhmmss
    std::string B;             // 2: latitude, ddmm.mmmm
    std::string DirB;          // 3: "N" or "S"
    std::string L;             // 4: longitude, dddmm.mmmm
    std::string DirL;          // 5: "E" or "W"
    std::string Quality;       // 6
    std::string NumberOfSVs;   // 7
    std::string HDOP;          // 8
    std::string Height;        // 9
    std::string HeightU;       // 10
    std::string HeightGeoid;   // 11
    std::string HeightGeoidU;  // 12
    std::string DGPSAge;       // 13: age of the differential data
    std::string SiteNo;        // 14: reference station id
    std::string CRCCode;       // checksum characters of the last parsed sentence
    std::string NMEAStr;       // last parsed sentence, trimmed
    bool IsOK = false;         // the last parsed sentence had a matching checksum

    // 0 when the text has a sentence frame and at least 15 fields, else -1. The checksum
    // verdict goes to IsOK, never to the result.
    int ParseText(std::string_view text);
    // "$" + the 15 fields joined by "," + "*" + two upper-case hex digits; no line end.
    std::string Encode() const;
    // UTCStr = the current UTC time as hhmmss.
    void UpdateUTCTime();
    void SetLat(double deg);
    void SetLng(double deg);
    // Signed decimal degrees to 9 places; 0 when the field is not a decimal number.
    double GetLat() const;
    double GetLng() const;

    void checkIsOK(std::string_view body);
};

}  // namespace gis
