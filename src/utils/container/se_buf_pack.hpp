// SEBufPack cuts frames that begin with a fixed start marker and end with a fixed end marker (an
// NMEA sentence from "$" to "*") out of a byte stream fed in pieces. It only copies and checks;
// hunting for the next start marker is the caller's job:
//
//   SEBufPack pack(1024);
//   pack.SetSEBuf("$", "*");
//   size_t off = 0;
//   while (off < buf.size()) {
//       const int st = pack.InputBuf(buf.subspan(off));
//       off += pack.GetDecodeL();
//       if (st == 0) break;                        // need more bytes
//       if (st == 1) {                             // "$...*" complete
//           off += pack.ForceAppend(buf.subspan(off), 2);  // the checksum digits
//           deliver(pack.GetRawBuf().first(pack.GetSize()));
//       }
//       pack.Reset();                              // after 1, -1 (not a frame), -2 (full)
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace utils {

class SEBufPack {
public:
    // A packer whose frames hold at most max_size bytes; markers are set with SetSEBuf.
    explicit SEBufPack(int max_size);

    // Stores copies of both markers.
    void SetSEBuf(std::span<const uint8_t> start, std::span<const uint8_t> end);
    void SetSEBuf(std::string_view start, std::string_view end);
    // Starts a new frame.
    void Reset();
    // Feeds the first length bytes of buf (all of it when length <= 0 or beyond its end). 1: the
    // end marker was just completed and the frame is the first GetSize() bytes of GetRawBuf(); 0:
    // every byte consumed, frame not complete; -1: a byte at a start-marker position differs (not a
    // frame); -2: the frame buffer filled before the end marker. GetDecodeL() tells how many bytes
    // were consumed. Feeding without both markers set is a programming error (Panic).
    int InputBuf(std::span<const uint8_t> buf, int length = 0);
    // Appends up to count bytes of buf to the frame without marker checks (fewer when the
    // buffer fills or buf ends); returns how many were appended.
    int ForceAppend(std::span<const uint8_t> buf, int count);

    int GetSize() const { return size; }
    int GetDecodeL() const { return decodeL; }
    std::span<const uint8_t> GetRawBuf() const { return rawBuf; }
    int GetMaxSize() const { return maxSize; }

    // For the owner's use; the packer never changes it.
    int TagCounter = 0;

private:
    std::vector<uint8_t> matchStart;
    std::vector<uint8_t> matchEnd;
    std::vector<uint8_t> rawBuf;
    int maxSize = 0;
    int cacheSize = 0;  // cleared by Reset, not otherwise used
    int size = 0;
    int decodeL = 0;
    int decodeStep = 0;  // cleared by Reset, not otherwise used
    int decodeEndMatchIdx = 0;
};

}  // namespace utils
