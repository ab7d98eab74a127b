// The RTCM 3 frame assembler: cuts a byte stream into frames and checks their CRC-24Q.
//
// Transport frame (RTCM 10403), bit 0 is the most significant bit of byte 0:
//
//   byte  0        1                2          3 ... 3+len-1          last 3
//       +--------+--------+--------+--------+---------------------+----------------+
//       |  0xD3  |000000LL|LLLLLLLL| message number (12 bits) ...  | CRC-24Q (MSB   |
//       |preamble|reserved + 10-bit| payload of len bytes, 0..1023 | first) of bytes|
//       |        |length  len      | (frame bits 24..35 = number)  | 0 .. 2+len     |
//       +--------+-----------------+-------------------------------+----------------+
//
// A frame is 6 to 1029 bytes long. In an MSM frame, frame bit 78 (payload bit 54) is the
// multiple-message bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rtcm/bit_reader.hpp"  // GetRtcmMsgId
#include "utils/fmt/error.hpp"

namespace gnss {

// Largest payload length and the assembler's buffer capacity (largest frame plus 16).
inline constexpr uint16_t kRtcm3MaxPayload = 1023;
inline constexpr size_t kRtcm3BufCap = 1039;

// Results of Rtcm3RawBuf::InputBuf.
inline constexpr int kRtcm3Pending = 0;    // byte taken, frame not complete
inline constexpr int kRtcm3FrameOk = 1;    // frame complete, CRC matched, OnRtcmBuf called
inline constexpr int kRtcm3BadStart = -1;  // bad preamble or reserved bits; byte dropped
inline constexpr int kRtcm3CrcError = -2;  // frame complete, CRC did not match

// Frame assembler. Fed one byte at a time (InputBuf) or a block at a time (InputBlockBuf, same
// result as InputBuf for each byte, with the payload copied in bulk).
//
// Resynchronisation: a candidate that fails (a 0xD3 followed by non-zero reserved bits, or a whole
// frame whose CRC does not match) gives up only its preamble byte; the search goes on at the byte
// after it, re-examining the bytes the candidate had taken. A false preamble with a plausible
// length therefore never swallows the good frames behind it. A CRC failure is reported (OnErr or
// the warning) once for the candidate that was found in fresh input; candidates found while the
// bytes of a reported failure are re-examined and that fail in turn are dropped without a report,
// since they are not frames: one corrupted frame gives exactly one report.
//
// Ownership of a dispatched frame: OnRtcmBuf receives a view of the assembler's own buffer, valid
// until the hook returns. With NewBufOnReset set, nothing overwrites that view while the hook
// runs, even if the hook feeds more input to this same assembler: a reset during a dispatch moves
// the assembler to a new zero-filled buffer and keeps the old one alive until the outermost
// dispatch returns. Outside a dispatch the buffer is reused, with the bytes of the previous
// attempt zeroed, which is indistinguishable from a fresh zero-filled buffer and costs no
// allocation. A receiver that keeps the frame after the hook returns copies it. With
// NewBufOnReset off, the buffer is reused without zeroing, and a reentrant feed overwrites it.
//
// Skipped bytes: every byte of the stream either ends up in a frame handed to OnRtcmBuf or is
// given up for good (garbage, bad starts, frames whose CRC failed, a frame cut off by
// EndStream). OnSkipped counts the latter, each byte once: the bytes given up before a good
// frame just before that frame is dispatched, the rest at the end of every InputBuf /
// InputBlockBuf call (bytes of the frame still being assembled are not counted yet) and at
// EndStream.
class Rtcm3RawBuf {
public:
    using ErrHook = std::function<bool(int code, const utils::Error& err)>;
    using FrameHook = std::function<void(std::span<const uint8_t> frame)>;
    using SkipHook = std::function<void(uint64_t bytes)>;

    std::string Id;                  // stream name, printed in square brackets
    std::unique_ptr<uint8_t[]> buf;  // kRtcm3BufCap bytes once the first reset has run
    uint16_t size = 0;               // bytes of the current attempt stored in buf
    uint16_t rawlen = 0;             // payload length, known once four bytes are stored
    int Tag = 0;                     // for the owner's use
    int ErrCode = 0;                 // for the owner's use
    bool OutputWarning = false;      // without OnErr, CRC failures are logged as warnings
    bool NewBufOnReset = false;      // see the ownership note above
    std::string LogTypeStr;          // type string of those warnings
    int decode_step = -1;            // -1: reset due before the next byte; 0: assembling
    ErrHook OnErr;                   // CRC failure (code -2); the result is not used
    FrameHook OnRtcmBuf;             // every frame whose CRC matches, preamble to last CRC byte
    SkipHook OnSkipped;              // bytes given up for good (see above); never 0

    Rtcm3RawBuf() = default;
    Rtcm3RawBuf(Rtcm3RawBuf&&) = default;
    Rtcm3RawBuf& operator=(Rtcm3RawBuf&&) = default;

    // One byte: kRtcm3Pending, kRtcm3FrameOk, kRtcm3BadStart or kRtcm3CrcError. After
    // kRtcm3CrcError the candidate's bytes have already been re-examined (frames found in them
    // are dispatched from inside this call).
    int InputBuf(uint8_t b);
    // Every byte of the block in order.
    void InputBlockBuf(std::span<const uint8_t> block);
    void InputBlockBuf(const uint8_t* data, size_t len) { InputBlockBuf({data, len}); }

    // Starts a new frame attempt on an all-zero buffer.
    void Reset();
    // The stream has ended (end of file, connection closed): the frame being assembled can never
    // be completed. Its bytes after the preamble are re-examined for frames it may have hidden
    // (dispatched from inside this call); what still cannot be completed is dropped without a
    // report. The next byte starts a new frame.
    void EndStream();

    // The stored bytes of the current (or just completed) attempt.
    std::span<const uint8_t> GetRawBuf() const { return {buf.get(), buf ? size : size_t{0}}; }
    // The stored bytes, two upper-case hex digits per byte, each followed by `separator`.
    std::string BufAsHexStr(std::string_view separator) const;
    // Frame bit 78 of the buffer: the MSM multiple-message bit (0 for frames under ten bytes).
    uint8_t GetMsmSyncFlag() const;

private:
    // One byte through the state machine, without resynchronisation.
    int step(uint8_t b);
    // Runs p[0..n) through the state machine until a CRC failure (*failed set, the bytes used so
    // far returned) or the end of the range.
    size_t scan(const uint8_t* p, size_t n, bool* failed);
    // After a failed candidate: runs buf[1..size) through the state machine again, the search
    // resuming after the preamble of every candidate that fails among them.
    void rescanHeld();
    int completeFrame();
    // Reports the bytes from settled_ up to `upto` as skipped.
    void settle(uint64_t upto);
    // After a call from outside: everything before the frame being assembled is settled.
    void settleOutside();

    uint64_t off_ = 0;        // stream offset of the next byte
    uint64_t settled_ = 0;    // stream offset up to which every byte is dispatched or skipped
    uint64_t quiet_end_ = 0;  // end offset of the last reported failure
    uint16_t dirty_ = 0;      // bytes of buf that may be non-zero
    int dispatch_depth_ = 0;
    // Buffers of frames still being dispatched; freed when the outermost dispatch returns.
    std::vector<std::unique_ptr<uint8_t[]>> retired_;
};

// An assembler for a stream named `id`, in the reset-due state, without hooks.
Rtcm3RawBuf NewRtcm32RawBuf(std::string id);

// True for the MSM4 messages 1074, 1084, 1094, 1104, 1114, 1124 (every number from 1074 to 1124
// that ends in 4). Asked several times of every frame, hence inline.
inline bool RtcmIsMsm4(uint16_t msgid) { return msgid >= 1074 && msgid <= 1124 && msgid % 10 == 4; }
// True for the MSM7 messages 1077, 1087, 1097, 1107, 1117, 1127.
inline bool RtcmIsMsm7(uint16_t msgid) { return msgid >= 1077 && msgid <= 1127 && msgid % 10 == 7; }

}  // namespace gnss
