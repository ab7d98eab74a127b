// "nmeagetter://": the inner line's stream cut into NMEA sentences.
#include "gnssio/forward_listener.hpp"
#include "gnssio/lines.hpp"

namespace gnssio {

namespace {
constexpr int kChecksumDigits = 2;
}

CommNMEAGetter::CommNMEAGetter(std::string scheme, std::shared_ptr<I_Comm> inner)
    : CommLayer(std::move(scheme), std::move(inner)), pack_(kPackSize) {
    pack_.SetSEBuf("$", "*");
}

CommNMEAGetter::~CommNMEAGetter() { Stop(); }

void CommNMEAGetter::onInner(std::span<const uint8_t> data) {
    // Sentences are delivered after the lock is released; the packer's buffer is copied out.
    std::vector<std::vector<uint8_t>> sentences;
    {
        std::lock_guard lk(packMu_);
        size_t off = 0;
        auto take = [&] {
            const auto frame = pack_.GetRawBuf().first(static_cast<size_t>(pack_.GetSize()));
            sentences.emplace_back(frame.begin(), frame.end());
            pack_.Reset();
        };
        if (tailLeft_ > 0) {
            const int n = pack_.ForceAppend(data, tailLeft_);
            off += static_cast<size_t>(n);
            tailLeft_ -= n;
            if (tailLeft_ == 0 || pack_.GetSize() >= pack_.GetMaxSize()) {
                tailLeft_ = 0;
                take();
            }
        }
        while (off < data.size()) {
            const int st = pack_.InputBuf(data.subspan(off));
            off += static_cast<size_t>(pack_.GetDecodeL());
            if (st == 0) break;
            if (st != 1) {
                pack_.Reset();
                continue;
            }
            const int n = pack_.ForceAppend(data.subspan(off), kChecksumDigits);
            off += static_cast<size_t>(n);
            if (n < kChecksumDigits && pack_.GetSize() < pack_.GetMaxSize()) {
                tailLeft_ = kChecksumDigits - n;  // the digits come with the next block
                break;
            }
            take();
        }
    }
    for (const auto& s : sentences) fireReceive(s);
}

utils::Error CommNMEAGetter::Start() {
    if (forward_) return {};
    auto f = std::make_shared<detail::ForwardListener>();
    f->connect = [this](I_Comm*) { fireConnect(); };
    f->disconnect = [this](I_Comm*) {
        {
            // A sentence cut by a lost connection is not finished by the next one.
            std::lock_guard lk(packMu_);
            pack_.Reset();
            tailLeft_ = 0;
        }
        fireDisconnect();
    };
    f->receive = [this](I_Comm*, std::span<const uint8_t> d) { onInner(d); };
    Inner()->AddListener(f);
    if (auto err = Inner()->Start()) {
        Inner()->RemoveListener(f);
        setLastErr(err);
        return err;
    }
    forward_ = std::move(f);
    return {};
}

void CommNMEAGetter::Stop() {
    if (!forward_) return;
    Inner()->Stop();
    Inner()->RemoveListener(forward_);
    forward_.reset();
}

int CommNMEAGetter::Send(std::span<const uint8_t> data) { return Inner()->Send(data); }

}  // namespace gnssio
