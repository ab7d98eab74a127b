#include "rtcm/rtcm3_raw_buf.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "rtcm/crc24q.hpp"
#include "utils/log/log.hpp"
#include "utils/text/strings.hpp"

namespace gnss {
namespace {

constexpr uint8_t kPreamble = 0xD3;
constexpr char kCrcErrFormat[] = "[%s]CRC校验失败,%.8X!=%.8X, rtcmBuf:%s";

std::unique_ptr<uint8_t[]> NewZeroBuf() { return std::make_unique<uint8_t[]>(kRtcm3BufCap); }

// Keeps the dispatch depth right when a hook throws.
class DepthGuard {
public:
    DepthGuard(int& depth, std::vector<std::unique_ptr<uint8_t[]>>& retired)
        : depth_(depth), retired_(retired) {
        ++depth_;
    }
    ~DepthGuard() {
        if (--depth_ == 0) retired_.clear();
    }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    int& depth_;
    std::vector<std::unique_ptr<uint8_t[]>>& retired_;
};

}  // namespace

void Rtcm3RawBuf::Reset() {
    dirty_ = std::max(dirty_, size);
    if (!buf) {
        buf = NewZeroBuf();
        dirty_ = 0;
    } else if (NewBufOnReset) {
        if (dispatch_depth_ > 0) {
            // The frame being dispatched lives in buf; the hook may still be reading it.
            retired_.push_back(std::move(buf));
            buf = NewZeroBuf();
        } else {
            std::memset(buf.get(), 0, dirty_);
        }
        dirty_ = 0;
    }
    size = 0;
    rawlen = 0;
}

inline int Rtcm3RawBuf::step(uint8_t b) {
    if (decode_step == -1) {
        decode_step = 0;
        Reset();
    }
    const uint16_t idx = size;
    buf[size++] = b;
    ++off_;
    switch (idx) {
        case 0:
            if (b != kPreamble) {
                decode_step = -1;
                return kRtcm3BadStart;
            }
            return kRtcm3Pending;
        case 1:
            if (b > 3) {
                decode_step = -1;
                // The byte that refuted the preamble may be the preamble of the real frame.
                if (b == kPreamble) {
                    decode_step = 0;
                    Reset();
                    buf[size++] = b;
                }
                return kRtcm3BadStart;
            }
            return kRtcm3Pending;
        case 3:
            rawlen = static_cast<uint16_t>(((buf[1] << 8) | buf[2]) & 0x3FF);
            return kRtcm3Pending;
        default:
            if (size == rawlen + 6) return completeFrame();
            return kRtcm3Pending;
    }
}

int Rtcm3RawBuf::InputBuf(uint8_t b) {
    const int r = step(b);
    if (r == kRtcm3CrcError) rescanHeld();
    settleOutside();
    return r;
}

void Rtcm3RawBuf::settle(uint64_t upto) {
    if (upto <= settled_) return;
    const uint64_t n = upto - settled_;
    settled_ = upto;
    if (OnSkipped) OnSkipped(n);
}

void Rtcm3RawBuf::settleOutside() {
    // Inside a dispatch a hook fed this assembler again; the outer call settles when it is done.
    if (dispatch_depth_ > 0) return;
    settle(decode_step == 0 ? off_ - size : off_);
}

size_t Rtcm3RawBuf::scan(const uint8_t* p, size_t n, bool* failed) {
    size_t i = 0;
    while (i < n) {
        if (decode_step == 0 && size >= 4) {
            // Length known: the rest of the frame can only be stored, so take it in one copy.
            const size_t need = static_cast<size_t>(rawlen) + 6 - size;
            const size_t take = std::min(need, n - i);
            std::memcpy(buf.get() + size, p + i, take);
            size = static_cast<uint16_t>(size + take);
            off_ += take;
            i += take;
            if (take == need && completeFrame() == kRtcm3CrcError) {
                *failed = true;
                return i;
            }
            continue;
        }
        if (decode_step == -1 && p[i] != kPreamble) {
            // Looking for a preamble: bytes before it would each be rejected on their own; the
            // state afterwards is that of the last one rejected.
            const void* hit = std::memchr(p + i, kPreamble, n - i);
            const size_t at = hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - p) : n;
            off_ += at - i - 1;
            step(p[at - 1]);
            i = at;
            continue;
        }
        if (decode_step == -1 && n - i >= 4 && p[i] == kPreamble && p[i + 1] <= 3) {
            // A preamble with the length after it in this block: the four bytes byte by byte
            // would leave the same state.
            decode_step = 0;
            Reset();
            std::memcpy(buf.get(), p + i, 4);
            size = 4;
            rawlen = static_cast<uint16_t>(((buf[1] << 8) | buf[2]) & 0x3FF);
            off_ += 4;
            i += 4;
            continue;
        }
        if (step(p[i++]) == kRtcm3CrcError) {
            *failed = true;
            return i;
        }
    }
    return n;
}

void Rtcm3RawBuf::InputBlockBuf(std::span<const uint8_t> block) {
    const uint8_t* p = block.data();
    size_t left = block.size();
    while (left > 0) {
        bool failed = false;
        const size_t used = scan(p, left, &failed);
        p += used;
        left -= used;
        if (failed) rescanHeld();
    }
    settleOutside();
}

void Rtcm3RawBuf::EndStream() {
    // A candidate that can never complete gives up its preamble like a failed one; each pass
    // leaves a shorter one, if any.
    while (decode_step == 0 && size > 1) {
        decode_step = -1;
        rescanHeld();
    }
    decode_step = -1;
    settleOutside();
}

void Rtcm3RawBuf::rescanHeld() {
    // A copy on the stack: the next byte resets buf, and a hook may feed this assembler again.
    std::array<uint8_t, kRtcm3BufCap> held;
    const size_t n = static_cast<size_t>(size) - 1;
    std::memcpy(held.data(), buf.get() + 1, n);
    const uint64_t end = off_;
    size_t i = 0;
    while (i < n) {
        off_ = end - (n - i);
        bool failed = false;
        const size_t used = scan(held.data() + i, n - i, &failed);
        if (!failed) break;
        // The candidate that failed began inside this range (the scan started between attempts);
        // the search goes on at the byte after its preamble. The bound only matters when a hook
        // fed more input meanwhile.
        i += used - std::min(static_cast<size_t>(size), used) + 1;
    }
    off_ = end;
}

int Rtcm3RawBuf::completeFrame() {
    const size_t body = static_cast<size_t>(size) - 3;
    const uint8_t* f = buf.get();
    const uint32_t crc = CRC24QBuf(f, body);
    const uint32_t carried =
        (uint32_t{f[body]} << 16) | (uint32_t{f[body + 1]} << 8) | uint32_t{f[body + 2]};
    // Due before the hook runs, so input fed from inside the hook starts a new attempt.
    decode_step = -1;
    if (crc == carried) {
        settle(off_ - size);
        settled_ = off_;
        if (OnRtcmBuf) {
            DepthGuard guard(dispatch_depth_, retired_);
            OnRtcmBuf(std::span<const uint8_t>(f, size));
        }
        return kRtcm3FrameOk;
    }
    // A candidate that began inside the bytes of a reported failure is only a re-examination of
    // those bytes, not a frame of its own.
    if (off_ - size < quiet_end_) return kRtcm3CrcError;
    quiet_end_ = off_;
    const std::string hex = BufAsHexStr("");
    if (OnErr) {
        OnErr(kRtcm3CrcError, utils::Errorf(kCrcErrFormat, Id, crc, carried, hex));
    } else if (OutputWarning) {
        utils::GlobalLogger()->WarnTypef(LogTypeStr, kCrcErrFormat, Id, crc, carried, hex);
    }
    return kRtcm3CrcError;
}

std::string Rtcm3RawBuf::BufAsHexStr(std::string_view separator) const {
    return utils::BufToHexStr(GetRawBuf(), 0, separator);
}

uint8_t Rtcm3RawBuf::GetMsmSyncFlag() const {
    if (!buf) return 0;
    return static_cast<uint8_t>((buf[78 / 8] >> (7 - 78 % 8)) & 1);
}

Rtcm3RawBuf NewRtcm32RawBuf(std::string id) {
    Rtcm3RawBuf r;
    r.Id = std::move(id);
    r.size = 0;
    r.rawlen = 0;
    r.decode_step = -1;
    return r;
}

}  // namespace gnss
