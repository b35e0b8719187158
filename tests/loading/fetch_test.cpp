// The document fetch through libcurl: file addresses, failures, and
// credentials that are used but never shown.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "harnolfees/control.hpp"
#include "support/test_http_server.hpp"

namespace harnolfees::testing {
namespace {

std::string FetchFailure(const std::string& url, NetworkTimeouts timeouts = {}) {
  try {
    MakeCurlFetcher(timeouts)->Fetch(url);
  } catch (const ControlError& e) {
    EXPECT_EQ(e.number(), errc::kDocument);
    return e.description();
  }
  ADD_FAILURE() << "the fetch of " << url << " did not fail";
  return {};
}

// Documents over http, one for each center asked for, are what every
// scenario loads (load_failures serves a document for each center).
TEST(CurlFetch, ReadsFileAddresses) {
  const std::string file = std::string(HARNOLFEES_TEST_DATA_DIR) + "/load_t16.xml";
  EXPECT_EQ(MakeCurlFetcher()->Fetch("file://" + file), ReadTestData("load_t16.xml"));
}

// A status other than 200 and a refused connection: the load_http_error and
// load_failures scenarios.
TEST(CurlFetch, FailuresSayWhatFailedAndNameTheAddress) {
  TestHttpServer server;
  const std::string page = server.BaseUrl() + "TermFeesAX.asp?Center=12";

  server.SetDocument("");
  std::string said = FetchFailure(page);
  EXPECT_NE(said.find("empty reply"), std::string::npos) << said;

  said = FetchFailure("file:///nonexistent/harnolfees/TermFeesAX.asp?Center=12");
  EXPECT_NE(said.find("file:///nonexistent/harnolfees/TermFeesAX.asp?Center=12"), std::string::npos)
      << said;

  said = FetchFailure("ftp://127.0.0.1/TermFeesAX.asp?Center=12");
  EXPECT_NE(said.find("only http, https and file"), std::string::npos) << said;
}

TEST(CurlFetch, AStalledServerTimesOutAfterTheConfiguredTime) {
  FaultyServer stalled(FaultMode::Silent);  // accepts, then says nothing
  const auto start = std::chrono::steady_clock::now();
  std::string said =
      FetchFailure(stalled.BaseUrl() + "TermFeesAX.asp?Center=12",
                   {std::chrono::milliseconds(2000), std::chrono::milliseconds(300)});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_NE(said.find("timed out"), std::string::npos) << said;
  EXPECT_NE(said.find("total time-out 300 ms"), std::string::npos) << said;
  EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(CurlFetch, CredentialsAreUsedButNeverShown) {
  TestHttpServer server;
  const std::string plain = server.BaseUrl();
  const std::string secretUrl = "http://operator:s3cr3t-Pa55@" + plain.substr(7);
  server.SetDocument("<TermFees/>");
  EXPECT_EQ(MakeCurlFetcher()->Fetch(secretUrl + "TermFeesAX.asp?Center=12"), "<TermFees/>");

  server.SetDocument("denied", 401);
  std::string said = FetchFailure(secretUrl + "TermFeesAX.asp?Center=12");
  EXPECT_EQ(said.find("s3cr3t"), std::string::npos) << said;
  EXPECT_EQ(said.find("operator"), std::string::npos) << said;
  EXPECT_NE(said.find(plain + "TermFeesAX.asp?Center=12"), std::string::npos) << said;

  // An '@' in the path is not a credential.
  said = FetchFailure(secretUrl + "mail@box/TermFeesAX.asp?Center=12");
  EXPECT_NE(said.find(plain + "mail@box/TermFeesAX.asp?Center=12"), std::string::npos) << said;
  EXPECT_EQ(said.find("s3cr3t"), std::string::npos) << said;

  const std::string closed =
      "http://operator:s3cr3t-Pa55@127.0.0.1:" + std::to_string(UnusedLoopbackPort()) + "/";
  said = FetchFailure(closed + "TermFeesAX.asp?Center=12");
  EXPECT_EQ(said.find("s3cr3t"), std::string::npos) << said;
}

TEST(CurlFetch, TheDocumentIsCappedInTheBytesItUnpacksToWithOrWithoutALength) {
  constexpr std::size_t kCap = 1024 * 1024;
  const std::string big = "<TermFees>" + std::string(8 * kCap, ' ') + "</TermFees>";
  std::string packed;
  httplib::detail::gzip_compressor gzip;
  ASSERT_TRUE(gzip.compress(big.data(), big.size(), true, [&](const char* data, std::size_t n) {
    packed.append(data, n);
    return true;
  }));
  ASSERT_LT(packed.size(), 64 * 1024u);
  httplib::Server server;
  // A small gzip reply with its length, and a large one without a length.
  server.Get("/bomb/TermFeesAX.asp", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(packed, "application/octet-stream");
  });
  server.Get("/long/TermFeesAX.asp", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/octet-stream", [&](std::size_t offset, httplib::DataSink& sink) {
          const std::size_t n = std::min<std::size_t>(64 * 1024, big.size() - offset);
          sink.write(big.data() + offset, n);
          if (offset + n == big.size()) sink.done();
          return true;
        });
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string base = LoopbackUrl(port);

  for (const std::string kind : {"bomb", "long"}) {
    std::string said;
    try {
      MakeCurlFetcher({}, kCap)->Fetch(base + kind + "/TermFeesAX.asp?Center=12");
      ADD_FAILURE() << kind << ": the fetch did not fail";
    } catch (const ControlError& e) {
      said = e.description();
    }
    EXPECT_NE(said.find("the document is larger than 1 MB"), std::string::npos) << said;
  }
  server.stop();
  serving.join();
}

}  // namespace
}  // namespace harnolfees::testing
