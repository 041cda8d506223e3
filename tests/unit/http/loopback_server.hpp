#pragma once
// A one-connection HTTP test server on 127.0.0.1 that reads one request and answers with
// scripted raw bytes, then closes, resets or holds the connection as told.

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace nurv::testing_support {

enum class AfterReply {
  Close,  // orderly close (FIN)
  Reset,  // abortive close (RST) once the reply has been taken in by the peer
  Hold,   // keep the connection open until the server is destroyed
};

class LoopbackServer {
 public:
  LoopbackServer(std::string reply, AfterReply after = AfterReply::Close)
      : reply_(std::move(reply)), after_(after) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("test server cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~LoopbackServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  std::uint16_t port() const { return port_; }

  // The request bytes received, once the reply has been sent.
  std::string request() {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return replied_; });
    return request_;
  }

 private:
  void serve() {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    std::string received = read_request(connection);
    send_all(connection, reply_);
    {
      std::lock_guard lock(mutex_);
      request_ = std::move(received);
      replied_ = true;
    }
    changed_.notify_all();
    if (after_ == AfterReply::Reset) {
      wait_until_taken_in(connection);
      const linger abort{1, 0};
      ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    } else if (after_ == AfterReply::Hold) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_; });
    }
    ::close(connection);
  }

  // Reads the header block and a body of Content-Length bytes.
  static std::string read_request(int connection) {
    std::string received;
    char buffer[4096];
    std::size_t wanted = std::string::npos;
    while (received.size() < wanted) {
      const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      received.append(buffer, static_cast<std::size_t>(got));
      const std::size_t end = received.find("\r\n\r\n");
      if (wanted == std::string::npos && end != std::string::npos) {
        std::size_t body = 0;
        const std::size_t at = received.find("Content-Length: ");
        if (at != std::string::npos && at < end) body = std::stoul(received.substr(at + 16));
        wanted = end + 4 + body;
      }
    }
    return received;
  }

  static void send_all(int connection, std::string_view data) {
    while (!data.empty()) {
      const ssize_t sent = ::send(connection, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
  }

  // Waits until the peer has acknowledged every byte sent, so that a reset cannot discard
  // reply bytes still queued here.
  static void wait_until_taken_in(int connection) {
    for (int i = 0; i < 3000; ++i) {
      int queued = 0;
      if (::ioctl(connection, SIOCOUTQ, &queued) != 0 || queued == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  std::string reply_;
  AfterReply after_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool replied_ = false;
  std::string request_;
};

// A port on which nothing listens (bound once, then released).
inline std::uint16_t unused_port() {
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

}  // namespace nurv::testing_support
