// Where a request ends, as HTTP/1.1 (RFC 9112) says it: a head that two readers could take
// differently is refused with 400 and its connection ended, and a client that sends its request
// and then stops sending (a half-close, as `nc -N` does) still gets its answer.
#include <sys/socket.h>

#include <string>
#include <vector>

#include "shell/loopback_fixture.h"

namespace sarovel::shell {
namespace {

class LoopbackFraming : public LoopbackTest {
 protected:
  // A call of app_ready (which sets the probe flag) with the page's headers and `framing`
  // (header lines, each ended by CRLF) for its body `body`.
  std::string call(const std::string& framing, const std::string& body,
                   const std::string& version = "HTTP/1.1") const {
    return "POST /ipc/app_ready " + version + "\r\nHost: " + host_ + "\r\nOrigin: " + origin_ +
           "\r\nX-Sarovel-Session: " + session_ + "\r\nContent-Type: application/json\r\n" +
           framing + "\r\n" + body;
  }
};

// What the connection received until the server closed it, or nullopt when it did not.
std::optional<std::string> until_closed(RawConnection& c) {
  std::string got;
  if (!c.closed_by_server(20s, &got)) return std::nullopt;
  return got;
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(LoopbackFraming, AnAmbiguousBodyLengthIsRefusedAndEndsTheConnection) {
  // Each head is followed by bytes that a reader who takes the other length would read as a
  // second request: another app_ready call.
  const std::string smuggled = call("Content-Length: 2\r\n", "{}");
  struct Case {
    const char* what;
    std::string framing;
    std::string body;
    std::string version = "HTTP/1.1";
  };
  const std::vector<Case> cases = {
      {"a length and chunks", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", "0\r\n\r\n"},
      {"chunks and a length", "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n", "0\r\n\r\n"},
      {"two different lengths", "Content-Length: 2\r\nContent-Length: 0\r\n", "{}"},
      {"two lengths in one field", "Content-Length: 2, 0\r\n", "{}"},
      {"a length that is not a number", "Content-Length: +2\r\n", "{}"},
      {"a coding that does not end in chunks", "Transfer-Encoding: chunked, gzip\r\n",
       "2\r\n{}\r\n0\r\n\r\n"},
      {"a coding the server does not know", "Transfer-Encoding: identity\r\n", ""},
      {"chunks named twice", "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n",
       "2\r\n{}\r\n0\r\n\r\n"},
      {"white space before a colon", "Content-Length : 2\r\n", "{}"},
      {"a folded line", "X-Note: a\r\n Content-Length: 2\r\n", "{}"},
      {"chunks in HTTP/1.0", "Transfer-Encoding: chunked\r\n", "2\r\n{}\r\n0\r\n\r\n", "HTTP/1.0"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    RawConnection c(port());
    ASSERT_TRUE(c.send_all(call(k.framing, k.body, k.version) + smuggled));
    auto got = until_closed(c);
    ASSERT_TRUE(got) << "the connection stayed open";
    EXPECT_EQ(got->rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << *got;
    EXPECT_EQ(count(*got, "HTTP/1.1 "), 1u) << *got;
    EXPECT_FALSE(flag_->get()) << "a refused head ran its command";
  }
}

TEST_F(LoopbackFraming, AnUnambiguousLengthIsServed) {
  struct Case {
    const char* what;
    std::string framing;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"one length", "Content-Length: 2\r\n", "{}"},
      {"the same length twice", "Content-Length: 2\r\nContent-Length: 2\r\n", "{}"},
      {"chunks", "Transfer-Encoding: chunked\r\n", "2\r\n{}\r\n0\r\n\r\n"},
      {"chunks, named in capitals", "Transfer-Encoding: CHUNKED\r\n",
       "1\r\n{\r\n1\r\n}\r\n0\r\n\r\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    RawConnection c(port());
    ASSERT_TRUE(c.send_all(call(k.framing + "Connection: close\r\n", k.body)));
    auto got = until_closed(c);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << *got;
    EXPECT_EQ(got->substr(got->size() - 4), "null") << *got;
  }
}

TEST_F(LoopbackFraming, AClientThatStopsSendingGetsItsAnswersThenTheEnd) {
  const std::string page =
      "GET / HTTP/1.1\r\nHost: " + host_ + "\r\nCookie: " + cookie_ + "\r\n\r\n";
  struct Case {
    const char* what;
    std::string requests;
    std::vector<std::string> answers;  // how each answer begins, in order
  };
  const std::vector<Case> cases = {
      // a command's answer comes later, written by the connection's reader
      {"a command", good_call(), {"HTTP/1.1 200 OK"}},
      // an asset is answered by the worker that read the request
      {"a page", page, {"HTTP/1.1 200 OK"}},
      {"two requests sent together", good_call() + page, {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK"}},
      {"a refused request",
       "POST /ipc/app_ready HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n",
       {"HTTP/1.1 403 Forbidden"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    RawConnection c(port());
    ASSERT_TRUE(c.send_all(k.requests));
    ASSERT_EQ(::shutdown(c.fd(), SHUT_WR), 0);
    auto got = until_closed(c);
    ASSERT_TRUE(got) << "the connection stayed open";
    ASSERT_EQ(count(*got, "HTTP/1.1 "), k.answers.size()) << *got;
    std::size_t at = 0;
    for (const auto& answer : k.answers) {
      at = got->find("HTTP/1.1 ", at);
      EXPECT_EQ(got->compare(at, answer.size(), answer), 0) << got->substr(at, 80);
      ++at;
    }
  }
  // The page's command ran, and its answer was the command's own.
  EXPECT_TRUE(flag_->get());
}

}  // namespace
}  // namespace sarovel::shell
