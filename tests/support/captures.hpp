// The real RTCM 3 captures beside the project (../shared/testdata/rtcm3, described by the README
// there). A fresh clone has none: tests that need them skip.
#pragma once

#include <filesystem>

namespace nwtest {

inline const std::filesystem::path kCaptureDir = NW_SOURCE_DIR "/../shared/testdata/rtcm3";

inline constexpr const char* kCaptureNames[] = {
    "gnss-converters_switch-legacy-msm-legacy-msm.rtcm",
    "gnss-converters_missing-gps.rtcm",
    "gnss-converters_trimble.rtcm",
    "gnss-converters_javad.rtcm",
    "gnss-converters_week-rollover-STR17.rtcm3",
    "gnss-converters_week-rollover-STR24.rtcm3",
    "RTKLIB_GMSD7_20121014.rtcm3",
    "gpsd_rtcm3.2.log",
    "pyrtcm_pygpsdata-NTRIP-USCL00CHL0.log",
    "pyrtcm_pygpsdata-MIXED-RTCM3BADCRC.log",
};

}  // namespace nwtest
