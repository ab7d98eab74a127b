// Internal to gnssio: a listener that hands an inner line's events to functions of the layer
// over it.
#pragma once

#include <functional>
#include <span>

#include "gnssio/comm.hpp"

namespace gnssio::detail {

class ForwardListener final : public I_CommListener {
public:
    std::function<void(I_Comm*)> connect, disconnect;
    std::function<void(I_Comm*, std::span<const uint8_t>)> receive;

    void OnConnect(I_Comm* line) override {
        if (connect) connect(line);
    }
    void OnDisconnect(I_Comm* line) override {
        if (disconnect) disconnect(line);
    }
    void OnReceive(I_Comm* line, std::span<const uint8_t> data) override {
        if (receive) receive(line, data);
    }
};

}  // namespace gnssio::detail
