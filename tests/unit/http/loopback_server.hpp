#pragma once
// A one-connection HTTP test server on 127.0.0.1 that reads one request and answers with
// scripted raw bytes, then closes, resets or holds the connection as told.

#ifndef _WIN32
#include <linux/sockios.h>
#include <sys/ioctl.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "test_os.hpp"

namespace nurv::testing_support {

namespace os = nurv::test::os;

enum class AfterReply {
  Close,  // orderly close (FIN)
  Reset,  // abortive close (RST) once the reply has been taken in by the peer
  Hold,   // keep the connection open until the server is destroyed
};

class LoopbackServer {
 public:
  LoopbackServer(std::string reply, AfterReply after = AfterReply::Close)
      : reply_(std::move(reply)), after_(after) {
    listener_ = os::listen_loopback(0, 4, port_);
    if (listener_ == os::kNoSocket) throw std::runtime_error("test server cannot listen");
    thread_ = std::thread([this] { serve(); });
  }

  ~LoopbackServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    os::interrupt_listener(listener_);
    thread_.join();
    os::release_listener(listener_);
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
    const os::Socket connection = os::accept_connection(listener_);
    if (connection == os::kNoSocket) return;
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
      os::set_abortive_close(connection);
    } else if (after_ == AfterReply::Hold) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_; });
    }
    os::close(connection);
  }

  // Reads the header block and a body of Content-Length bytes.
  static std::string read_request(os::Socket connection) {
    std::string received;
    char buffer[4096];
    std::size_t wanted = std::string::npos;
    while (received.size() < wanted) {
      const long got = os::receive_some(connection, buffer, sizeof buffer);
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

  static void send_all(os::Socket connection, std::string_view data) {
    os::send_all(connection, data);
  }

  // Waits until the peer has acknowledged every byte sent, so that a reset cannot discard
  // reply bytes still queued here.
  static void wait_until_taken_in(os::Socket connection) {
#ifdef _WIN32
    // Winsock cannot tell how much is still queued; loopback delivery is quick.
    (void)connection;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
#else
    for (int i = 0; i < 3000; ++i) {
      int queued = 0;
      if (::ioctl(connection, SIOCOUTQ, &queued) != 0 || queued == 0) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
#endif
  }

  std::string reply_;
  AfterReply after_;
  os::Socket listener_ = os::kNoSocket;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  bool replied_ = false;
  std::string request_;
};

// A port on which nothing listens, held for as long as the returned object lives (as a
// temporary, until the end of the statement that uses its port).
inline os::ReservedPort unused_port() {
  return os::ReservedPort();
}

}  // namespace nurv::testing_support
