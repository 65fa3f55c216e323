// The pieces of the datagram bounce: a 64-byte datagram bounced between two
// ends on one thread over 127.0.0.1, so that each round trip is two
// datagrams and nothing else -- a plain epoll loop, and two bound nwUDP
// objects in either receive style. Used by udp_bench (Google Benchmark) and
// compare (the performance table).
#pragma once

#include "BounceParts.h"
#include "norvane5/nwUDP.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace udpbounce {

constexpr std::size_t kDatagramSize = 64;
using bounce::kStallMs;  // a bounce that waits this long has stalled (a datagram was lost)
using bounce::PumpUntil;

// Two bound non-blocking datagram sockets on 127.0.0.1 in one
// level-triggered epoll set, recvfrom/sendto. Or, with likeThePlatform,
// read as the library's platform must read: edge-triggered, each read a
// recvmmsg of up to two datagrams, which tells whether the socket's queue
// emptied (a receive notice is re-enabled only when it did not) -- the
// kernel's share of what the library costs over the plain loop.
class EpollBounce {
 public:
  explicit EpollBounce(bool likeThePlatform = false) : likeThePlatform_(likeThePlatform) {}
  ~EpollBounce() {
    for (int fd : {a_, b_, epoll_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  EpollBounce(const EpollBounce&) = delete;
  EpollBounce& operator=(const EpollBounce&) = delete;

  bool Open() {
    a_ = Bound(addressA_);
    b_ = Bound(addressB_);
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    return a_ >= 0 && b_ >= 0 && epoll_ >= 0 && Add(a_) && Add(b_);
  }

  // False when a call failed or the bounce stalled.
  bool Run(int64_t roundTrips) {
    if (!Send(a_, addressB_)) return false;
    epoll_event events[2];
    for (;;) {
      const int n = ::epoll_wait(epoll_, events, 2, kStallMs);
      if (n <= 0) return false;
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        sockaddr_in from{};
        if (Read(fd, from) != static_cast<ssize_t>(kDatagramSize)) return false;
        if (fd == b_) {
          if (!Send(b_, from)) return false;  // back to the sender
          continue;
        }
        if (--roundTrips == 0) return true;
        if (!Send(a_, addressB_)) return false;
      }
    }
  }

 private:
  static int Bound(sockaddr_in& address) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), len) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len) != 0) {
      if (fd >= 0) ::close(fd);
      return -1;
    }
    return fd;
  }
  ssize_t Read(int fd, sockaddr_in& from) {
    if (!likeThePlatform_) {
      socklen_t len = sizeof from;
      return ::recvfrom(fd, buffer_, sizeof buffer_, 0, reinterpret_cast<sockaddr*>(&from), &len);
    }
    sockaddr_in second{};
    mmsghdr messages[2] = {};
    iovec parts[2] = {{buffer_, sizeof buffer_}, {spare_, sizeof spare_}};
    sockaddr_in* senders[2] = {&from, &second};
    for (int i = 0; i < 2; ++i) {
      messages[i].msg_hdr.msg_iov = &parts[i];
      messages[i].msg_hdr.msg_iovlen = 1;
      messages[i].msg_hdr.msg_name = senders[i];
      messages[i].msg_hdr.msg_namelen = sizeof *senders[i];
    }
    const int n = ::recvmmsg(fd, messages, 2, MSG_DONTWAIT, nullptr);
    return n == 1 ? static_cast<ssize_t>(messages[0].msg_len) : -1;  // one in flight: never two
  }
  bool Add(int fd) const {
    epoll_event ev{};
    ev.events = likeThePlatform_ ? EPOLLIN | EPOLLET : EPOLLIN;
    ev.data.fd = fd;
    return ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &ev) == 0;
  }
  bool Send(int fd, const sockaddr_in& to) {
    return ::sendto(fd, buffer_, kDatagramSize, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(kDatagramSize);
  }

  int a_ = -1;
  int b_ = -1;
  int epoll_ = -1;
  sockaddr_in addressA_{};
  sockaddr_in addressB_{};
  bool likeThePlatform_;
  uint8_t buffer_[2048] = {};
  uint8_t spare_[2048] = {};
};

using bounce::Receive;

// Two bound objects, each with the other as its remote end; one datagram in
// flight: the server end sends back whatever it gets, the client end counts
// a round trip per datagram and sends the next.
class LibraryBounce {
 public:
  bool Open(Receive style) {
    client_ = nwUDP::New();
    server_ = nwUDP::New();
    for (const auto& udp : {client_, server_}) {
      udp->UseBuffer(style == Receive::DataArrival);
      udp->wsBind();
      if (udp->SocketHandle() == -1) return false;
      udp->RemoteHost("127.0.0.1");
    }
    // Binding again after RemoteHost: changing it closes the socket.
    client_->wsBind();
    server_->wsBind();
    client_->RemotePort(server_->LocalPort());
    server_->RemotePort(client_->LocalPort());
    if (style == Receive::RawDataStream) {
      subs_.push_back(server_->RawDataStream.Connect([this](nw::ByteArray& bytes, int32_t& amount, std::string&,
                                                            int32_t&) {
        bytes.resize(static_cast<std::size_t>(amount));  // drop the spare zero at the end
        server_->wsSendData(nw::Variant(std::move(bytes)));
      }));
      subs_.push_back(client_->RawDataStream.Connect(
          [this](nw::ByteArray&, int32_t& amount, std::string&, int32_t&) { Arrived(amount); }));
    } else {
      subs_.push_back(server_->DataArrival.Connect([this](int32_t&) {
        server_->wsGetData(serverData_);
        server_->wsSendData(serverData_);
      }));
      subs_.push_back(client_->DataArrival.Connect([this](int32_t&) {
        client_->wsGetData(clientData_);
        Arrived(static_cast<int32_t>(std::get<nw::ByteArray>(clientData_).size()));
      }));
    }
    win::PumpOnce();  // the write notices of the binds
    return client_->SocketHandle() != -1 && server_->SocketHandle() != -1;
  }

  bool Run(int64_t roundTrips) {
    left_ = roundTrips;
    client_->wsSendData(payload_);
    return PumpUntil([this] { return left_ == 0; });
  }

 private:
  void Arrived(int32_t amount) {
    if (amount != static_cast<int32_t>(kDatagramSize)) return;
    if (--left_ > 0) client_->wsSendData(payload_);
  }

  std::shared_ptr<nwUDP> client_;
  std::shared_ptr<nwUDP> server_;
  const nw::Variant payload_ = nw::ByteArray(kDatagramSize, 0x42);
  nw::Variant serverData_ = nw::ByteArray();
  nw::Variant clientData_ = nw::ByteArray();
  int64_t left_ = 0;
  std::vector<nw::Subscription> subs_;
};

}  // namespace udpbounce
