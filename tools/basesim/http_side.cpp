/*
 * Serves the unit's HTTP pages from its bind address and port. Open creates the listener and Start
 * runs AcceptLoop on its own thread. AcceptLoop gives each accepted connection a thread that runs
 * Serve and then closes the socket. Serve reads the request head, logs it and answers by path,
 * with the archive reply shaped by the configured fault. Stop, which the destructor also calls,
 * sets m_stop, joins every thread and closes the listener. Every wait polls in 100 ms steps, so
 * stopping takes effect within about that time.
 */
#include "tools/basesim/http_side.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

namespace quorvex::basesim {
namespace {

// The cap is checked before each read of up to 1024 bytes, so a head can grow to 9215 bytes.
constexpr std::size_t kMaxRequest = 8192;

// A negative length leaves out Content-Length. Every reply says Connection: close, so a client can
// read a body without a length until the socket closes.
std::string Head(int status, const char* reason, const std::string& type, long long length) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Type: " + type + "\r\n";
  if (length >= 0) head += "Content-Length: " + std::to_string(length) + "\r\n";
  return head + "Connection: close\r\n\r\n";
}

}  // namespace

// These are the fault names accepted, including "none".
bool IsHttpFault(const std::string& fault) {
  return fault == "none" || fault == "no-length" || fault == "zero-length" || fault == "page-404" ||
         fault == "short-body" || fault == "slow-body" || fault == "huge-length" ||
         fault == "stall";
}

HttpSide::HttpSide(const UnitConfig& unit, EventSink events) : m_unit(unit), m_events(std::move(events)) {}

HttpSide::~HttpSide() { Stop(); }

bool HttpSide::Open(std::string* error) {
  m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(m_unit.httpPort);
  const int one = 1;
  ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // inet_pton returns 1 only for a valid dotted IPv4 address.
  if (m_listen < 0 || ::inet_pton(AF_INET, m_unit.bindAddress.c_str(), &a.sin_addr) != 1 ||
      ::bind(m_listen, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 8) != 0) {
    *error = "http listen " + m_unit.bindAddress + ":" + std::to_string(m_unit.httpPort) + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

// Start must follow a successful Open, since the loop polls m_listen.
void HttpSide::Start() { m_acceptor = std::thread([this] { AcceptLoop(); }); }

void HttpSide::Stop() {
  m_stop.store(true);
  // The acceptor is joined first, so no connection thread can be added after the list is swapped
  // out below.
  if (m_acceptor.joinable()) m_acceptor.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    connections.swap(m_connections);
  }
  for (std::thread& t : connections) t.join();
  if (m_listen >= 0) ::close(m_listen);
  m_listen = -1;
}

void HttpSide::AcceptLoop() {
  while (!m_stop.load()) {
    pollfd p{m_listen, POLLIN, 0};
    // The 100 ms timeout lets the loop see m_stop.
    if (::poll(&p, 1, 100) <= 0) continue;
    const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lock(m_mutex);
    // Connection threads are kept until Stop joins them. Each thread closes its own descriptor
    // after Serve returns.
    m_connections.emplace_back([this, fd] {
      Serve(fd);
      ::close(fd);
    });
  }
}

// Partial sends are repeated until all bytes have gone. MSG_NOSIGNAL turns a closed peer into an
// error instead of SIGPIPE. The result is false on error or when stopped midway.
bool HttpSide::SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size() && !m_stop.load()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return sent == bytes.size();
}

std::string HttpSide::ReadFile(const std::string& name) const {
  std::ifstream in(m_unit.httpRoot + "/" + name, std::ios::binary);
  // A missing file and an empty file both come back as an empty string.
  if (!in) return {};
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

void HttpSide::Serve(int fd) {
  std::string request;
  char buffer[1024];
  // Reading stops at the blank line that ends the head, at the size cap, or on stop.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequest && !m_stop.load()) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // If the peer closes or the read fails, nothing is answered.
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  // Without a CRLF, the whole buffer is taken as the request line.
  const std::size_t lineEnd = request.find("\r\n");
  std::istringstream line(request.substr(0, lineEnd));
  std::string method, target, version;
  // Fields that are missing stay empty, so a malformed line ends in the 405 below.
  line >> method >> target >> version;
  const std::string path = target.substr(0, target.find('?'));  // the page's query carries its key
  m_events("http unit=" + m_unit.bindAddress + " " + method + " " + path);
  // The stall is checked before the method and path, so every request on a stalling unit hangs.
  if (m_unit.httpFault == "stall") {
    // A server that took the request and never answers any of it.
    while (!m_stop.load()) {
      pollfd p{fd, POLLIN, 0};
      // The wait ends only when the peer closes or errs, or on stop.
      if (::poll(&p, 1, 100) > 0 && ::recv(fd, buffer, sizeof buffer, 0) <= 0) break;
    }
    return;
  }
  if (method != "GET") {
    SendAll(fd, Head(405, "Method Not Allowed", "text/plain", 0));
    return;
  }
  if (path == "/peerscope.zip") {
    ServeArchive(fd);
  } else if (path == "/version.ini") {
    const std::string body = ReadFile("version.ini");
    // An empty or missing version file gives 404.
    if (body.empty()) {
      SendAll(fd, Head(404, "Not Found", "text/plain", 0));
    } else {
      SendAll(fd, Head(200, "OK", "text/plain", static_cast<long long>(body.size())) + body);
    }
  } else if (path == "/lookback/key") {
    // With "no-marker" the JSON reports code 503, yet the HTTP status stays 200.
    const std::string body = m_unit.keyReply == "no-marker"
                                 ? std::string(R"({"code":503,"data":")") + m_unit.keyToken + "\"}"
                                 : std::string(R"({"code":200,"data":")") + m_unit.keyToken + "\"}";
    SendAll(fd, Head(200, "OK", "application/json", static_cast<long long>(body.size())) + body);
  } else if (path == "/desktop_share.html") {
    const std::string body = "<html><head><title>Local display</title></head><body></body></html>";
    SendAll(fd, Head(200, "OK", "text/html", static_cast<long long>(body.size())) + body);
  } else {
    const std::string body = "<html><head><title>404 Not Found</title></head></html>";
    SendAll(fd, Head(404, "Not Found", "text/html", static_cast<long long>(body.size())) + body);
  }
}

void HttpSide::ServeArchive(int fd) {
  const std::string& fault = m_unit.httpFault;
  const std::string body = ReadFile("peerscope.zip");
  // This is the real file's size, announced even by the faults that send less.
  const auto size = static_cast<long long>(body.size());
  if (fault == "no-length") {
    // With no Content-Length, the body ends only where the connection closes.
    SendAll(fd, Head(200, "OK", "application/zip", -1) + body);
  } else if (fault == "zero-length") {
    SendAll(fd, Head(200, "OK", "application/zip", 0));
  } else if (fault == "page-404") {
    // An error page served with status 200, as some web servers do.
    const std::string page = "<html><head><title>404 Not Found</title></head><body>no such file</body></html>";
    SendAll(fd, Head(200, "OK", "text/html", static_cast<long long>(page.size())) + page);
  } else if (fault == "huge-length") {
    // Announces 3 GiB, more than a viewer bundle can be, and sends the archive.
    SendAll(fd, Head(200, "OK", "application/zip", 3LL << 30) + body);
  } else if (fault == "short-body") {
    // The full size is announced but half the body is sent, for example 500 of 1000 bytes.
    SendAll(fd, Head(200, "OK", "application/zip", size) + body.substr(0, body.size() / 2));
  } else if (fault == "slow-body") {
    // 1 KiB every 50 ms until the client goes away or the simulator stops.
    if (!SendAll(fd, Head(200, "OK", "application/zip", size))) return;
    // Each step sends 1024 bytes, the last one shorter. A 10 KiB archive takes ten steps, about
    // 500 ms.
    for (std::size_t at = 0; at < body.size() && !m_stop.load(); at += 1024) {
      if (!SendAll(fd, body.substr(at, 1024))) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  } else {
    // "none" and any other value send the archive whole.
    SendAll(fd, Head(200, "OK", "application/zip", size) + body);
  }
  // The event is logged even when sending failed, and it reports the file's size, not the bytes
  // sent.
  m_events("http unit=" + m_unit.bindAddress + " archive fault=" + fault + " size=" + std::to_string(size));
}

}  // namespace quorvex::basesim
