// "multichannel://": several lines used as numbered channels.
#include <mutex>
#include <vector>

#include "gnssio/forward_listener.hpp"
#include "gnssio/lines.hpp"
#include "gnssio/registry.hpp"
#include "utils/fmt/fmt.hpp"
#include "utils/log/log.hpp"

namespace gnssio {

struct CommMultiChannel::Impl {
    std::mutex mu;
    bool started = false;  // guarded by mu
    // The channels that started, with their listeners; guarded by mu.
    std::vector<std::pair<const Channel*, std::shared_ptr<detail::ForwardListener>>> running;
};

CommMultiChannel::CommMultiChannel(std::string scheme, Settings s)
    : CommLine(std::move(scheme)), s_(std::move(s)), impl_(std::make_unique<Impl>()) {}

CommMultiChannel::~CommMultiChannel() { Stop(); }

utils::Error CommMultiChannel::Start() {
    auto& m = *impl_;
    std::lock_guard lk(m.mu);
    if (m.started) return {};
    const std::string who = utils::Sprintf("[multichannel://%s]", s_.Caption);
    for (const auto& ch : s_.Channels) {
        if (!ch.Line) continue;
        auto f = std::make_shared<detail::ForwardListener>();
        f->connect = [this](I_Comm*) { fireConnect(); };
        f->disconnect = [this](I_Comm*) { fireDisconnect(); };
        f->receive = [this, sn = ch.Sn](I_Comm* line, std::span<const uint8_t> d) {
            forEachListener([this, sn, line, d](const std::shared_ptr<I_CommListener>& l) {
                if (auto* mc = dynamic_cast<I_MultiChannelListener*>(l.get())) {
                    mc->OnChannelReceive(line, sn, d);
                } else {
                    l->OnReceive(this, d);
                }
            });
        };
        ch.Line->AddListener(f);
        if (auto err = ch.Line->Start()) {
            ch.Line->RemoveListener(f);
            utils::GlobalLogger()->Warnf("%s channel[%d][%s] cannot start: %s", who, ch.Sn,
                                         ch.Caption, err.Message());
            continue;
        }
        m.running.emplace_back(&ch, std::move(f));
    }
    if (m.running.empty()) {
        auto err = s_.Channels.empty()
                       ? utils::Errorf("%s cannot start: it has no channel", who)
                       : utils::Errorf("%s cannot start: none of its %d channels could", who,
                                       s_.Channels.size());
        setLastErr(err);
        return err;
    }
    m.started = true;
    return {};
}

void CommMultiChannel::Stop() {
    auto& m = *impl_;
    decltype(m.running) running;
    {
        std::lock_guard lk(m.mu);
        if (!m.started) return;
        m.started = false;
        running.swap(m.running);
    }
    for (auto& [ch, f] : running) {
        ch->Line->Stop();
        ch->Line->RemoveListener(f);
    }
}

int CommMultiChannel::Send(std::span<const uint8_t> data) {
    auto& m = *impl_;
    std::vector<const Channel*> targets;
    {
        std::lock_guard lk(m.mu);
        for (const auto& r : m.running) targets.push_back(r.first);
    }
    if (targets.empty()) {
        return refuseSend(
            utils::Errorf("[multichannel://%s] not started: nothing is sent", s_.Caption));
    }
    bool any = false;
    for (const auto* ch : targets) any |= ch->Line->Send(data) >= 0;
    return any ? static_cast<int>(data.size()) : -1;
}

}  // namespace gnssio
