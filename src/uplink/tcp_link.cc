/*
 * Carries bytes to and from the TNC over a TCP socket, with waits that a signal can end early. The
 * connector tries the addresses found for the host and hands the first connected socket to a link,
 * which owns it and closes it when destroyed. Both receive calls share one wait and differ in the
 * signal mask they give it. Failures leave their text in the link for the caller to ask for.
 */
#include "uplink/tcp_link.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tovrank::uplink {

namespace {

class TcpLink : public Link {
 public:
  TcpLink(int fd, std::function<bool()> signalled) : fd_(fd), signalled_(std::move(signalled)) {}
  ~TcpLink() override { ::close(fd_); }
  TcpLink(const TcpLink&) = delete;
  TcpLink& operator=(const TcpLink&) = delete;

  int send(std::string_view bytes) override {
    while (!bytes.empty()) {
      // A peer that has closed gives EPIPE here; without MSG_NOSIGNAL the SIGPIPE would by default
      // end the process.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR && !signalled_()) continue;
      if (n < 0) return failed(errno);
      // The kernel may take only part: if it takes 100 of 300 bytes, the loop goes round with the
      // other 200.
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
  }

  // Returns 1 with bytes appended to `into`, 0 when none came in time, -1 with the error text set,
  // or -2 when a signal asks us to stop.
  int receive(std::string& into, int timeout_ms) override {
    // Our signals are let in only inside ppoll, so one that comes just
    // before it still ends the wait.
    sigset_t ours;
    sigemptyset(&ours);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ours, signal);
    sigset_t saved;
    ::sigprocmask(SIG_BLOCK, &ours, &saved);
    // The flag is read with the signals already blocked: one arriving after this test stays
    // pending until ppoll puts the saved mask in place, and then interrupts it.
    const int result = signalled_() ? -2 : wait_and_read(into, timeout_ms, saved);
    ::sigprocmask(SIG_SETMASK, &saved, nullptr);
    return result;
  }

  int receive_after_signal(std::string& into, int timeout_ms) override {
    sigset_t ours;
    sigemptyset(&ours);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ours, signal);
    sigset_t saved;
    ::sigprocmask(SIG_BLOCK, &ours, &saved);
    // The three signals stay blocked during the wait too, so another one can't cut it short; it is
    // delivered once the saved mask is restored.
    sigset_t during = saved;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&during, signal);
    const int result = wait_and_read(into, timeout_ms, during);
    ::sigprocmask(SIG_SETMASK, &saved, nullptr);
    // The stop result, -2, becomes 0 here, as the caller already knows of the signal.
    return result < 0 && result != -1 ? 0 : result;
  }

  std::string error() const override { return error_; }

 private:
  int wait_and_read(std::string& into, int timeout_ms, const sigset_t& during) {
    pollfd watch{fd_, POLLIN, 0};
    // 1500 ms becomes 1 s and 500000000 ns.
    const timespec timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    const int ready = ::ppoll(&watch, 1, &timeout, &during);
    if (ready < 0) {
      // A signal that did not set the flag looks like a timeout, possibly before the full time has
      // passed.
      if (errno == EINTR) return signalled_() ? -2 : 0;
      return failed(errno);
    }
    if (ready == 0) return 0;
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
      into.append(buffer, static_cast<std::size_t>(n));
      return 1;
    }
    if (n == 0) {
      error_ = "connection closed by the TNC";
      return -1;
    }
    if (errno == EINTR) return signalled_() ? -2 : 0;
    return failed(errno);
  }

  int failed(int error) {
    error_ = std::strerror(error);
    return -1;
  }

  int fd_;
  std::function<bool()> signalled_;
  std::string error_;
};

}  // namespace

std::unique_ptr<Link> TcpConnector::connect(const std::string& host, int port, std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  const int looked_up = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (looked_up != 0) {
    error = ::gai_strerror(looked_up);
    return nullptr;
  }
  int fd = -1;
  int last = 0;
  for (addrinfo* at = found; at != nullptr && fd < 0; at = at->ai_next) {
    fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
    if (fd < 0) {
      last = errno;
      continue;
    }
    if (::connect(fd, at->ai_addr, at->ai_addrlen) != 0) {
      last = errno;
      ::close(fd);
      // Back to -1, or the loop would end with a closed descriptor taken for a connection.
      fd = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd < 0) {
    error = std::strerror(last);
    return nullptr;
  }
  // Small frames go at once: each waits for an answer before the next.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return std::make_unique<TcpLink>(fd, signalled_);
}

// Applies to the whole process: a file created with 0666 comes out as 0600.
void restrict_new_files() { ::umask(077); }

}  // namespace tovrank::uplink
