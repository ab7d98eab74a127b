/*
 * Checks dnet::DialTCP and the connection it returns against a LoopbackServer. It covers the exact
 * error texts for a bad network, a bad address and a refused port, a write-then-read round trip,
 * EOF after an orderly server close, and Close from another thread waking a blocked Read. It also
 * checks that the socket is close-on-exec and is closed once its last holder is dropped. Every
 * wait on the server uses its condition-based Wait helpers with a 5 s limit, never a sleep.
 */
#include "dnet/socket.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "dnet/loopback_server.hpp"
#include "dnet/os_probe.hpp"

namespace {

using namespace std::chrono_literals;

TEST(DialTCP, AddressErrors) {
    // Bound once and then released, so nothing listens on this port and the last case's dial is
    // refused.
    const uint16_t port = nwtest::UnusedLoopbackPort();
    struct Case {
        int line;
        std::string network, address, err;
    };
    const Case cases[] = {
        {__LINE__, "udp", "127.0.0.1:1", "dial udp 127.0.0.1:1: unknown network udp"},
        {__LINE__, "tcp", "127.0.0.1", "dial tcp: address 127.0.0.1: missing port in address"},
        {__LINE__, "tcp", "", "dial tcp: address : missing port in address"},
        {__LINE__, "tcp", "127.0.0.1:" + std::to_string(port),
         "dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: Connection refused"},
    };
    for (const auto& c : cases) {
        // Tags any failure with the source line of the case that produced it.
        SCOPED_TRACE(c.line);
        auto r = dnet::DialTCP(c.network, c.address);
        EXPECT_EQ(r.value, nullptr);
        EXPECT_EQ(r.err.String(), c.err);
    }
}

TEST(DialTCP, ReadWriteAndEnds) {
    nwtest::LoopbackServer srv;
    auto r = dnet::DialTCP("tcp", srv.Addr());
    ASSERT_FALSE(r.err) << r.err.String();
    auto conn = r.value;
    EXPECT_EQ(conn->RemoteAddr(), srv.Addr());
    EXPECT_EQ(conn->LocalAddr().rfind("127.0.0.1:", 0), 0u);
    // Send and CloseConn look up connection 0 with at(), which throws until the acceptor has
    // recorded it, so this wait must come first.
    ASSERT_TRUE(srv.WaitAccepted(1, 5s));

    const std::string msg = "hello";
    auto w = conn->Write(std::span(reinterpret_cast<const uint8_t*>(msg.data()), msg.size()));
    EXPECT_FALSE(w.err);
    EXPECT_EQ(w.value, msg.size());
    // The server's reader thread records bytes on its own, so Received(0) is only compared once
    // all 5 bytes have arrived.
    ASSERT_TRUE(srv.WaitBytes(0, msg.size(), 5s));
    EXPECT_EQ(srv.Received(0), msg);

    ASSERT_TRUE(srv.Send(0, "abc"));
    uint8_t buf[16];
    auto rd = conn->Read(buf);
    ASSERT_FALSE(rd.err);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), rd.value), "abc");

    // An orderly close by the peer reads as EOF.
    srv.CloseConn(0);
    rd = conn->Read(buf);
    EXPECT_EQ(rd.err.String(), "EOF");
}

TEST(TcpConn, CloseFromAnotherThreadWakesARead) {
    nwtest::LoopbackServer srv;
    auto r = dnet::DialTCP("tcp", srv.Addr());
    ASSERT_FALSE(r.err);
    auto conn = r.value;
    const std::string want = "read tcp " + conn->LocalAddr() + "->" + conn->RemoteAddr() +
                             ": use of closed network connection";
    utils::Error readErr;
    // The server never sends anything here, so this Read can only end when Close on the main
    // thread wakes it.
    std::thread reader([&] {
        uint8_t buf[16];
        readErr = conn->Read(buf).err;
    });
    ASSERT_TRUE(srv.WaitAccepted(1, 5s));
    conn->Close();
    conn->Close();  // idempotent
    reader.join();
    EXPECT_EQ(readErr.String(), want);
    const uint8_t b = 1;
    EXPECT_EQ(conn->Write(std::span(&b, 1)).err.String(), "write tcp " + conn->LocalAddr() + "->" +
                                                              conn->RemoteAddr() +
                                                              ": use of closed network connection");
    // The server's reader sets peerClosed once its Recv returns 0 or less after the client socket
    // is gone.
    EXPECT_TRUE(srv.WaitPeerClosed(0, 5s));
}

TEST(TcpConn, DescriptorIsCloseOnExecAndReleasedWithLastHolder) {
    nwtest::LoopbackServer srv;
    auto r = dnet::DialTCP("tcp", srv.Addr());
    ASSERT_FALSE(r.err);
    ASSERT_TRUE(srv.WaitAccepted(1, 5s));
    // The newest descriptor of this process is the client's socket.
    EXPECT_EQ(nwtest::NewestSocketToPortClosesOnExec(srv.Port()), 1);
    // No Close is called: dropping the only reference must release the descriptor, and the server
    // sees that as a peer close.
    r.value.reset();
    EXPECT_TRUE(srv.WaitPeerClosed(0, 5s));
}

}  // namespace
