/*
 * Tests the monitor records and the monitor center through their public counters and calls.
 * MonitorSpeedNTimeRec counts events in atomic counters and turns the count since the last mark
 * into a per-second rate on each Calcu. MonitorSpeedSizeRec does the same for both a call count
 * and a byte size. MonitorCenter keys records by AnyKey and keeps one per key. It stamps each
 * addition with a number that keeps growing across every center in the process.
 */
#include "utils/container/monitor.hpp"

#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace utils {
namespace {

TEST(MonitorSpeedNTimeRec, ConcurrentRaisesAllCount) {
    MonitorSpeedNTimeRec m("push");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            // Four threads add 250 each; the total is exactly 4 * 250 = 1000 only because
            // fetch_add is atomic.
            for (int i = 0; i < 250; ++i) m.CurrN.fetch_add(1);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(m.CurrN.load(), 1000);
    // No Calcu has run, so the rate part is still 0 while the count shows 1000.
    EXPECT_EQ(m.SpeedInfo(), "0(s) 1000");
}

TEST(MonitorSpeedNTimeRec, CalcuAndReset) {
    MonitorSpeedNTimeRec m("pop");
    m.Delta(30);
    // The 30 counted since the last mark over 2 seconds give 30 / 2 = 15 per second, and the mark
    // LastN moves to 30.
    m.Calcu(2.0);
    EXPECT_EQ(m.LastSpeed.load(), 15);
    EXPECT_EQ(m.LastN.load(), 30);
    m.Delta(5);
    m.Calcu(0);  // no time passed: the mark moves, the rate stays
    EXPECT_EQ(m.LastSpeed.load(), 15);
    EXPECT_EQ(m.LastN.load(), 35);
    // SpeedInfo prints the last rate with "(s)" and then the current count.
    EXPECT_EQ(m.SpeedInfo(), "15(s) 35");

    std::vector<std::pair<std::string, int64_t>> figures;
    // The callback gets the record itself as const IMonitorRec* inside std::any, then the record's
    // Id, then each figure's name and int64 value, "n" before "speed".
    m.GetInfo([&](const std::any& rec, const std::string& id, const std::string& name,
                  const std::any& value) {
        EXPECT_EQ(std::any_cast<const IMonitorRec*>(rec), &m);
        EXPECT_EQ(id, "pop");
        figures.emplace_back(name, std::any_cast<int64_t>(value));
    });
    EXPECT_EQ(figures, (std::vector<std::pair<std::string, int64_t>>{{"n", 35}, {"speed", 15}}));

    // Reset zeroes every counter but keeps the Id.
    m.Reset();
    EXPECT_EQ(m.CurrN.load(), 0);
    EXPECT_EQ(m.LastN.load(), 0);
    EXPECT_EQ(m.LastSpeed.load(), 0);
    EXPECT_EQ(m.Id, "pop");
}

TEST(MonitorSpeedSizeRec, CountsCalcuAndReset) {
    MonitorSpeedSizeRec m("io");
    // Each DeltaBuf call counts one call and adds its byte count: two calls, 100 + 300 = 400
    // bytes.
    m.DeltaBuf(100);
    m.DeltaBuf(300);
    EXPECT_EQ(m.CurrN.load(), 2);
    EXPECT_EQ(m.CurrSize.load(), 400);
    // Before any Calcu the calculation text is empty.
    EXPECT_EQ(m.LastSpeedCalcuInfo(), "");
    // 400 bytes over 4 seconds is 100 per second; 2 calls over 4 seconds is 0.5, which becomes 1.
    m.Calcu(4.0);
    EXPECT_EQ(m.LastSpeedSize.load(), 100);
    EXPECT_EQ(m.LastSpeedN.load(), 1);  // 0.5 rounds away from zero
    EXPECT_EQ(m.LastSize.load(), 400);
    EXPECT_EQ(m.LastN.load(), 2);
    // Each total is followed by its increase since the previous mark and its rate, then the
    // elapsed time with three decimals.
    EXPECT_EQ(m.LastSpeedCalcuInfo(), "n:2(+2) 1/s, size:400(+400) 100/s, in 4.000s");

    std::vector<std::string> names;
    m.GetInfo([&](const std::any&, const std::string&, const std::string& name, const std::any&) {
        names.push_back(name);
    });
    EXPECT_EQ(names, (std::vector<std::string>{"n", "speed-n", "size", "speed-size"}));

    m.Reset();
    for (auto* c :
         {&m.CurrSize, &m.LastSize, &m.LastSpeedSize, &m.CurrN, &m.LastN, &m.LastSpeedN}) {
        EXPECT_EQ(c->load(), 0);
    }
    EXPECT_EQ(m.Id, "io");
    // Reset leaves the text of the last Calcu in place.
    EXPECT_EQ(m.LastSpeedCalcuInfo(), "n:2(+2) 1/s, size:400(+400) 100/s, in 4.000s");
}

TEST(MonitorCenter, SameIdKeepsOnlyTheLatestAndNumbersKeepRising) {
    MonitorCenter c;
    auto a = std::make_shared<MonitorSpeedNTimeRec>("a");
    auto b = std::make_shared<MonitorSpeedNTimeRec>("b");
    auto io = std::make_shared<MonitorSpeedSizeRec>("io");
    c.AddMonitorRec("1_task_io", a);
    // Other tests may already have taken numbers, so later numbers are only checked relative to
    // this one.
    const uint32_t first = c.Get("1_task_io")->addsn;
    EXPECT_GE(first, 1u);
    c.AddMonitorRec("1_task_size", io);
    // A second record under an existing key replaces the first and gets a fresh number, first + 2.
    // The other key keeps first + 1, and Count stays 2.
    c.AddMonitorRec("1_task_io", b);
    EXPECT_EQ(c.Count(), 2u);
    auto e = c.Get("1_task_io");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->rec, b);
    EXPECT_EQ(e->sn, 0);
    EXPECT_EQ(e->id, AnyKey("1_task_io"));
    EXPECT_EQ(e->addsn, first + 2);
    EXPECT_EQ(c.Get("1_task_size")->addsn, first + 1);

    // List orders entries by their addition number, so io (first + 1) comes before b (first + 2).
    auto list = c.List();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]->rec, io);
    EXPECT_EQ(list[1]->rec, b);

    c.RemoveMonitorRec("1_task_size");
    EXPECT_EQ(c.Get("1_task_size"), nullptr);
    list = c.List();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]->rec, b);

    // Numbers are process-wide: another center goes on from here.
    MonitorCenter other;
    // A separate center continues from the shared counter, so its first addition gets first + 3.
    other.AddMonitorRec(1, a);
    EXPECT_EQ(other.Get(1)->addsn, first + 3);
}

TEST(MonitorCenter, DefaultCenterIsOne) {
    // DefaultMonitorCenter returns the same object on every call.
    EXPECT_EQ(&DefaultMonitorCenter(), &DefaultMonitorCenter());
}

}  // namespace
}  // namespace utils
