// The "ntripclt://" line against loopback fixture casters: the request of each version byte for
// byte, plain and chunked bodies, TLS with a certificate the test makes, and refusals said once.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "dnet/loopback_server.hpp"
#include "gnssio/lines.hpp"
#include "line_test_support.hpp"
#include "support/capture_logger.hpp"

namespace {

using namespace std::chrono_literals;
using gnssio::testing::Bytes;
using gnssio::testing::MakeLine;
using gnssio::testing::RecordingListener;
using gnssio::testing::TempDir;

// Copies the bytes into a std::string for comparison with expected text.
std::string Str(const std::vector<uint8_t>& v) { return {v.begin(), v.end()}; }

// Counts log lines that contain the needle, each line at most once however often the needle
// appears in it; used to check that a message is said exactly once.
size_t CountContaining(const testsupport::CaptureLogger& log, const std::string& needle) {
    size_t n = 0;
    for (const auto& l : log.Lines()) {
        if (l.text.find(needle) != std::string::npos) ++n;
    }
    return n;
}

// Joins all captured lines with newlines, for printing when a count check fails.
std::string AllText(const testsupport::CaptureLogger& log) {
    std::string out;
    for (const auto& l : log.Lines()) out += l.text + "\n";
    return out;
}

std::shared_ptr<gnssio::CommNtripClient> Client(const std::string& addr, const std::string& conf) {
    // User u, password p and mount MOUNT; the trailing slash ends the mount with nothing after it.
    auto r = gnssio::CreateCommFromCmdLineAndConf("ntripclt://u:p@" + addr + "/MOUNT/", conf);
    EXPECT_FALSE(r.err) << r.err.Message();
    return std::dynamic_pointer_cast<gnssio::CommNtripClient>(r.value);
}

TEST(NtripClientLine, RequestsOfBothVersionsAndPlainOrChunkedBodies) {
    const std::vector<uint8_t> stream = gnssio::testing::BinaryPattern(5000);
    // The body in uneven chunks, with an extension and a trailer.
    std::string chunked;
    // Chunk lengths grow as n = 3n + 1: 1, 4, 13, 40, 121, 364, 1093, 3280. The last is cut to the
    // 84 bytes left of 5000, since the offsets reach 4916, so chunks range from one byte to
    // thousands.
    for (size_t off = 0, n = 1; off < stream.size(); off += n, n = n * 3 + 1) {
        const size_t len = std::min(n, stream.size() - off);
        char size[32];
        // Only the first size line is lowercase hex with an extension; later ones are uppercase,
        // so both hex cases and extension skipping are covered.
        std::snprintf(size, sizeof size, off == 0 ? "%zx;ext=1\r\n" : "%zX\r\n", len);
        chunked += size + std::string(stream.begin() + off, stream.begin() + off + len) + "\r\n";
    }
    // The zero-size last chunk is followed by a trailer header, which must be consumed and not
    // passed on.
    chunked += "0\r\nX-Trailer: 1\r\n\r\n";
    struct Case {
        const char* name;
        int version;
        std::string reply_head;
        std::string body;
        std::string expect;  // what the listener gets
    };
    // For version 1 the listener gets the ICY status line along with the data. Version 2 strips
    // the HTTP head and, when the body is chunked, the framing too.
    const Case cases[] = {
        {"v1 ICY passed on whole", 1, "ICY 200 OK\r\n", Str(stream),
         "ICY 200 OK\r\n" + Str(stream)},
        {"v2 plain", 2, "HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\n\r\n", Str(stream),
         Str(stream)},
        {"v2 chunked", 2,
         "HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\nTransfer-Encoding: chunked\r\n\r\n",
         chunked, Str(stream)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::CaptureLoggerScope log;
        nwtest::LoopbackServer caster;
        auto line = Client(caster.Addr(),
                           utils::Sprintf(R"({"ntrip-version":%d,"useragent":"t/1"})", c.version));
        auto rec = std::make_shared<RecordingListener>();
        line->AddListener(rec);
        ASSERT_FALSE(line->Start());
        // Waits for the full request head, so a partial read is never compared.
        ASSERT_TRUE(caster.WaitContains(0, "\r\n\r\n", 20s));
        // Version 1 sends HTTP/1.0 with no Host header and no space after "User-Agent:". Version 2
        // adds Host, Ntrip-Version and Connection: close. Both carry the Basic credentials built
        // from u and p.
        const std::string want =
            c.version == 1 ? "GET /MOUNT HTTP/1.0\r\nUser-Agent:NTRIP t/1\r\n"
                             "Authorization: Basic dTpw\r\n\r\n"
                           : "GET /MOUNT HTTP/1.1\r\nHost: " + caster.Addr() +
                                 "\r\nNtrip-Version: Ntrip/2.0\r\nUser-Agent: NTRIP t/1\r\n"
                                 "Connection: close\r\nAuthorization: Basic dTpw\r\n\r\n";
        EXPECT_EQ(caster.Received(0), want);
        // The head and the body in pieces that cut through every boundary.
        const std::string all = c.reply_head + c.body;
        // Seven-byte pieces split the status line, header lines, chunk size lines and CR LF pairs
        // at many offsets, so the parser must keep partial state between reads.
        for (size_t off = 0; off < all.size(); off += 7) caster.Send(0, all.substr(off, 7));
        ASSERT_TRUE(rec->WaitBytes(c.expect.size()));
        EXPECT_EQ(Str(rec->Data()), c.expect);
        // One connect event once the stream is accepted, and one disconnect on Stop.
        EXPECT_EQ(rec->Connects(), 1);
        line->Stop();
        EXPECT_EQ(rec->Disconnects(), 1);
    }
}

TEST(NtripClientLine, RefusalsAreSaidOnceInWordsAndRetried) {
    struct Case {
        const char* reply;
        const char* words;
    };
    const Case cases[] = {
        {"HTTP/1.0 401 Unauthorized\r\n\r\n", "refused the login"},
        {"SOURCETABLE 200 OK\r\nContent-Length: 0\r\n\r\nENDSOURCETABLE\r\n",
         "does not serve the mount point \"MOUNT\""},
        {"HTTP/1.1 404 Not Found\r\n\r\n", "does not serve the mount point"},
        {"<html>hello</html>\r\n", "not an NTRIP status line"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        testsupport::CaptureLoggerScope log;
        nwtest::LoopbackServer caster;
        // Each accepted connection gets the fixed reply and a write half-close, so the client sees
        // end of stream right after the reply.
        caster.SetOnAccept([&c](int, nwtest::Sock fd) {
            const std::string r = c.reply;
            (void)dnet::sys::Send(fd, r.data(), r.size());
            gnssio::testing::ShutdownWrite(fd);
        });
        auto line = Client(caster.Addr(), "");
        auto rec = std::make_shared<RecordingListener>();
        line->AddListener(rec);
        ASSERT_FALSE(line->Start());
        // The second try shows that the line keeps trying and keeps quiet about it.
        ASSERT_TRUE(caster.WaitAccepted(2, 30s));
        line->Stop();
        EXPECT_EQ(CountContaining(*log, c.words), 1u) << AllText(*log);
        // A refused connection never counts as connected and passes no bytes on.
        EXPECT_EQ(rec->Connects(), 0);
        EXPECT_TRUE(rec->Data().empty());
    }
}

TEST(NtripClientLine, PositionGoesToTheCasterEveryFewSeconds) {
    nwtest::LoopbackServer caster;
    caster.SetOnAccept(
        [](int, nwtest::Sock fd) { (void)dnet::sys::Send(fd, "ICY 200 OK\r\n", 12); });
    // The text after the mount, "114.5,30.5", is a position the line sends to the caster as GGA
    // sentences.
    auto r = gnssio::CreateCommFromCmdLine("ntripclt://u:p@" + caster.Addr() + "/MOUNT/114.5,30.5");
    ASSERT_FALSE(r.err);
    ASSERT_FALSE(r.value->Start());
    ASSERT_TRUE(caster.WaitContains(0, "$GNGGA", 20s, 2));
    r.value->Stop();
    const std::string got = caster.Received(0);
    // NMEA writes degrees and minutes: 30.5 degrees is 30 degrees 30.0 minutes, "3030.0000", and
    // 114.5 becomes "11430.0000".
    EXPECT_NE(got.find(",3030.0000"), std::string::npos) << got;
    EXPECT_NE(got.find(",11430.0000"), std::string::npos) << got;
}

// A TLS caster on 127.0.0.1 with the given certificate; it serves every connection the same.
class TlsCaster {
public:
    // Loads the PEM certificate chain and key and throws if either fails, so no case runs against
    // a caster without a certificate.
    TlsCaster(const std::string& cert, const std::string& key, std::string reply)
        : reply_(std::move(reply)) {
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1) {
            throw std::runtime_error("TLS fixture: cannot load the certificate");
        }
        server_.SetOnAccept([this](int, nwtest::Sock fd) { serve(fd); });
    }
    ~TlsCaster() { SSL_CTX_free(ctx_); }
    std::string Addr() const { return "127.0.0.1:" + std::to_string(server_.Port()); }
    uint16_t Port() const { return server_.Port(); }
    nwtest::LoopbackServer& Server() { return server_; }

private:
    // Per connection: a TLS handshake on the accepted socket, then a read until the end of the
    // request head, the fixed reply, a TLS close and a socket shutdown. A client that rejects the
    // certificate shows here as a failed handshake, which skips straight to the cleanup.
    void serve(nwtest::Sock fd) {
        // The fixture's reader must not take the handshake's bytes: this runs before it starts.
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, static_cast<int>(fd));
        if (SSL_accept(ssl) == 1) {
            std::string req;
            char buf[1024];
            while (req.find("\r\n\r\n") == std::string::npos) {
                const int n = SSL_read(ssl, buf, sizeof buf);
                if (n <= 0) break;
                req.append(buf, static_cast<size_t>(n));
            }
            SSL_write(ssl, reply_.data(), static_cast<int>(reply_.size()));
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
        dnet::sys::ShutdownBoth(fd);
    }

    nwtest::LoopbackServer server_{false};
    SSL_CTX* ctx_ = nullptr;
    std::string reply_;
};

// A self-signed P-256 certificate for the names given (subjectAltName, as "DNS:a,IP:b"), made
// in process so that no openssl tool is needed; stem.pem and stem.key in dir.
bool MakeCert(const TempDir& dir, const std::string& stem, const std::string& san) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    bool ok = key != nullptr && cert != nullptr;
    if (ok) {
        // A version field of 2 means an X.509 v3 certificate, which the subjectAltName extension
        // needs.
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        // Valid from one hour ago to two days ahead, so small clock differences do not make it not
        // yet valid.
        X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert), 2 * 86400);
        auto* subject = X509_get_subject_name(cert);  // wincrypt.h takes the type's name
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(stem.c_str()), -1, -1, 0);
        // With the issuer equal to the subject and the signature made with its own key below, the
        // certificate is self-signed; it is trusted only when it is itself in the client's store.
        X509_set_issuer_name(cert, subject);
        X509_set_pubkey(cert, key);
        X509V3_CTX v3;
        X509V3_set_ctx_nodb(&v3);
        X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, san.c_str());
        ok = ext != nullptr && X509_add_ext(cert, ext, -1) == 1 &&
             X509_sign(cert, key, EVP_sha256()) > 0;
        // OpenSSL free functions accept null, so this also runs when the extension was not made.
        X509_EXTENSION_free(ext);
    }
    if (ok) {
        BIO* pem = BIO_new_file((dir / (stem + ".pem")).c_str(), "w");
        BIO* k = BIO_new_file((dir / (stem + ".key")).c_str(), "w");
        // Writes the certificate and an unencrypted private key; a failed open or write makes the
        // result false.
        ok = pem != nullptr && k != nullptr && PEM_write_bio_X509(pem, cert) == 1 &&
             PEM_write_bio_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
        BIO_free(pem);
        BIO_free(k);
    }
    // The certificate and key are freed on every path, including when either failed to be made.
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

TEST(NtripClientLine, TlsChecksTheCertificateAndTheName) {
    TempDir dir;
    if (!MakeCert(dir, "good", "DNS:localhost,IP:127.0.0.1") ||
        !MakeCert(dir, "other", "DNS:caster.example")) {
        GTEST_SKIP() << "OpenSSL cannot make a test certificate here";
    }
    const std::string body = "\xD3\x00\x00\x47\xEA\x4B";
    struct Case {
        const char* name;
        std::string cert;     // what the caster shows
        std::string trusted;  // the store the client trusts
        std::string host;
        const char* conf;
        const char* words;  // "" : works
    };
    // In "untrusted certificate" the caster shows good while the client trusts only other, so the
    // chain check fails on a self-signed certificate; tls-insecure lets the same pair through with
    // a notice.
    const Case cases[] = {
        {"trusted, name by address", "good", "good", "127.0.0.1", R"({"tls":1})", ""},
        {"trusted, name by DNS", "good", "good", "localhost", R"({"tls":1,"ntrip-version":2})", ""},
        {"wrong host name", "other", "other", "127.0.0.1", R"({"tls":1})",
         "certificate of 127.0.0.1 refused: IP address mismatch"},
        {"wrong DNS name", "other", "other", "localhost", R"({"tls":1})",
         "certificate of localhost refused: hostname mismatch"},
        {"untrusted certificate", "good", "other", "127.0.0.1", R"({"tls":1})",
         "certificate of 127.0.0.1 refused: self-signed certificate"},
        {"untrusted but insecure on purpose", "good", "other", "127.0.0.1",
         R"({"tls":1,"tls-insecure":1})", ""},
    };
    // OpenSSL's default trust store follows SSL_CERT_FILE, so its previous value is saved and
    // restored after the cases.
    const char* prev = std::getenv("SSL_CERT_FILE");
    const std::string saved = prev ? prev : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::CaptureLoggerScope log;
        // Each case points the trust store at one certificate file before the client is made.
        gnssio::testing::SetEnvVar("SSL_CERT_FILE", (dir / (c.trusted + ".pem")).c_str());
        TlsCaster caster(dir / (c.cert + ".pem"), dir / (c.cert + ".key"),
                         "HTTP/1.1 200 OK\r\n\r\n" + body);
        auto line = Client(c.host + ":" + std::to_string(caster.Port()), c.conf);
        auto rec = std::make_shared<RecordingListener>();
        line->AddListener(rec);
        ASSERT_FALSE(line->Start());
        // Empty words means the connection must work: the body arrives and the use of TLS is
        // logged once.
        if (std::string(c.words).empty()) {
            ASSERT_TRUE(rec->WaitBytes(body.size()));
            EXPECT_EQ(Str(rec->Data()).substr(0, body.size()), body);
            EXPECT_EQ(CountContaining(*log, "over TLS"), 1u);
        } else {
            // A refusal must be retried (a second accept) yet logged only once, and no bytes reach
            // the listener.
            ASSERT_TRUE(caster.Server().WaitAccepted(2, 30s));
            EXPECT_EQ(CountContaining(*log, c.words), 1u) << AllText(*log);
            EXPECT_TRUE(rec->Data().empty());
        }
        if (std::string(c.conf).find("insecure") != std::string::npos) {
            EXPECT_EQ(CountContaining(*log, "are not checked"), 1u);
        }
        line->Stop();
    }
    // Restores the saved value, or unsets the variable when it was not set before.
    gnssio::testing::SetEnvVar("SSL_CERT_FILE", prev ? saved.c_str() : nullptr);
}

}  // namespace
