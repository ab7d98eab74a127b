// The serial line over pseudo-terminal pairs: the test holds the master side, the line opens the
// slave through a symbolic link that the test can point at a new pair.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>

#include "gnssio/lines.hpp"
#include "line_test_support.hpp"
#include "support/capture_logger.hpp"
#include "support/sync_helpers.hpp"

namespace gnssio {
namespace {

using testing::BinaryPattern;
using testing::Bytes;
using testing::MakeLine;
using testing::ReadBytes;
using testing::RecordingListener;
using testing::TempDir;
using testing::WriteAll;

// A pty pair whose slave is reached through `link`; the master stays with the test.
struct Pty {
    int master = -1;
    explicit Pty(const std::string& link) {
        int slave = -1;
        if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return;
        const std::string name = ::ttyname(slave);
        ::close(slave);
        std::filesystem::remove(link);
        std::filesystem::create_symlink(name, link);
    }
    ~Pty() { Close(); }
    void Close() {
        if (master >= 0) ::close(master);
        master = -1;
    }
};

// pty writes are plain writes; pty reads of a line set raw come back whole.
void MasterWrite(int fd, const std::vector<uint8_t>& data) {
    size_t off = 0;
    while (off < data.size()) {
        const ssize_t n = ::write(fd, data.data() + off, std::min<size_t>(1024, data.size() - off));
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

std::vector<uint8_t> MasterRead(int fd, size_t n) {
    std::vector<uint8_t> out, buf(4096);
    while (out.size() < n) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) break;
        const ssize_t got = ::read(fd, buf.data(), buf.size());
        if (got <= 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + got);
    }
    return out;
}

TEST(CommSerial, RawBytesBothWaysAtTheBaudRateAndReopenAfterTheDeviceWentAway) {
    testsupport::CaptureLoggerScope log;
    TempDir dir;
    const std::string link = dir / "gps";
    auto pty = std::make_unique<Pty>(link);
    ASSERT_GE(pty->master, 0);
    auto line = MakeLine<CommSerial>("com://" + link + ":9600");
    ASSERT_NE(line, nullptr);
    auto events = std::make_shared<RecordingListener>();
    line->AddListener(events);
    ASSERT_FALSE(line->Start());
    ASSERT_TRUE(events->WaitConnects(1));

    termios tio{};
    ASSERT_EQ(::tcgetattr(pty->master, &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B9600));
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);

    // Every byte value, CR, LF, XON/XOFF and ^C among them, passes unchanged both ways.
    const auto in = BinaryPattern(8192, 9);
    MasterWrite(pty->master, in);
    ASSERT_TRUE(events->WaitBytes(in.size()));
    EXPECT_TRUE(events->Data() == in);
    const auto out = BinaryPattern(8192, 10);
    EXPECT_EQ(line->Send(out), static_cast<int>(out.size()));
    EXPECT_TRUE(MasterRead(pty->master, out.size()) == out);

    pty->Close();
    ASSERT_TRUE(events->WaitDisconnects(1));
    EXPECT_EQ(line->Send(Bytes("x")), -1);
    pty = std::make_unique<Pty>(link);  // the device comes back
    ASSERT_TRUE(events->WaitConnects(2));
    EXPECT_EQ(line->Send(Bytes("back")), 4);
    EXPECT_EQ(MasterRead(pty->master, 4), Bytes("back"));
    line->Stop();
    EXPECT_EQ(events->Disconnects(), 2);
    bool said = false;
    for (const auto& t : log->Texts(utils::LogCall::Warnf)) {
        said |= t.find(link + " went away (") != std::string::npos;
    }
    EXPECT_TRUE(said);
}

TEST(CommSerial, WhatCannotWorkIsSaid) {
    testsupport::CaptureLoggerScope log;
    auto badBaud = MakeLine<CommSerial>("com:///dev/null:12345");
    EXPECT_EQ(badBaud->Start().Message(),
              "[com:///dev/null] cannot start: 12345 is not a baud rate this system knows");

    auto notTty = MakeLine<CommSerial>("com:///dev/null:9600");
    ASSERT_FALSE(notTty->Start());
    EXPECT_TRUE(testsupport::Eventually([&] {
        return notTty->LastErr().Message().find("/dev/null is not a serial device") !=
               std::string::npos;
    }));
    EXPECT_EQ(notTty->Send(Bytes("x")), -1);
    notTty->Stop();
}

}  // namespace
}  // namespace gnssio
