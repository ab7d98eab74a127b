#include "main/wiring.hpp"

#include <chrono>
#include <utility>
#include <vector>

#include "utils/task/time_wheel.hpp"

namespace {

bool msgIdPasses(int64_t filter, uint16_t msgid) {
    return filter == 0 || msgid == static_cast<uint16_t>(static_cast<uint64_t>(filter) & 0xFFFF);
}

}  // namespace

gnss::GnssRtcmAnalyzer::PrintHook MsgIdFilter(int64_t filter) {
    return [filter](uint16_t msgid, uint32_t, int, const std::string&) {
        return msgIdPasses(filter, msgid);
    };
}

std::shared_ptr<gnss::ReportSink> MsgIdFilterSink(int64_t filter,
                                                  std::shared_ptr<gnss::ReportSink> next) {
    return std::make_shared<gnss::FilterSink>(
        [filter](const gnss::ReportLine& l) { return msgIdPasses(filter, l.msgid); },
        std::move(next));
}

std::shared_ptr<CorrectionStream> RunCorrectionStream(const std::string& rtcmsrc,
                                                      int64_t msgidFilter) {
    auto s = std::make_shared<CorrectionStream>();
    s->source = gnss::ParseNtripClientConnectString(rtcmsrc);

    s->analyzer = gnss::NewGnssRtcmAnalyzer("test");
    s->analyzer->Sink = MsgIdFilterSink(msgidFilter, std::make_shared<gnss::LoggerSink>());

    s->client = gnss::NewNtripClient();
    s->client->SetRemoteAddress(s->source.Addr);
    s->client->SetRequestMountPoint(s->source.MountPoint);
    s->client->SetNtripClientUser(s->source.User, s->source.Pass);
    // The client is stopped before the analyzer goes away (members die in reverse order), so
    // the receive loop never sees a dangling analyzer.
    gnss::GnssRtcmAnalyzer* analyzer = s->analyzer.get();
    s->client->SetOnRecvBuffer([analyzer](gnss::NtripClient*, std::span<const uint8_t> block) {
        analyzer->InputBuf(block);
    });
    // A connection's stream ends with it: a frame it cut off can never be completed, and the next
    // connection's first bytes must start a new frame rather than be joined to it.
    s->client->eventOnDisconnected = [analyzer](gnss::NtripClient*) {
        analyzer->rtcmRaw.EndStream();
    };
    s->client->eventOnConnected = [analyzer](gnss::NtripClient*) { analyzer->rtcmRaw.EndStream(); };

    std::weak_ptr<CorrectionStream> weak = s;
    utils::AddTaskAfterInterval(
        std::string(), std::chrono::seconds(1), std::chrono::seconds(5), [weak] {
            auto live = weak.lock();
            if (!live) return false;
            std::string gga = live->source.MakeNowNMEA() + "\r\n\r\n";
            live->client->TcpClient->PostSendBuffer(std::vector<uint8_t>(gga.begin(), gga.end()));
            return true;
        });

    s->client->LogTypeStr = "TEST";
    s->client->Open();
    return s;
}
