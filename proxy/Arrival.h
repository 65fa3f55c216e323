// The bytes of one data event of the attached TCP object, as a proxy
// object's negotiation takes them: from the front, one reply at a time,
// and what is left behind the last reply passed on to the caller.
//
// From RawDataStream the bytes are the event's first bAmount elements. From
// DataArrival they wait in the TCP object's buffer and are taken with its
// wsGetData, never more than the reply needs, so the data behind the last
// reply stays there for the caller's own wsGetData.
#pragma once

#include "norvane5/Boolean.h"
#include "norvane5/ByteArray.h"
#include "norvane5/Event.h"
#include "norvane5/nwTCP.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace nw::proxy {

class Arrival {
 public:
  Arrival(ByteArray& bReadA, int32_t& bAmount, Boolean& IsOOB);
  Arrival(std::shared_ptr<nwTCP> tcp, int32_t& BytesTotal);

  // The event's receive style: RawDataStream (with its IsOOB), or DataArrival.
  bool Raw() const { return bReadA_ != nullptr; }
  Boolean OutOfBand() const { return isOOB_ != nullptr ? *isOOB_ : Boolean(false); }
  // Everything there is (an empty array when nothing came).
  ByteArray TakeAll();
  // Takes what the reply still misses, as the reply's own gatherer tells
  // it (Complete, Missing, Append); true once it is complete.
  template <class Reply>
  bool Fill(Reply& reply) {
    while (!reply.Complete()) {
      const ByteArray more = Take(reply.Missing());
      if (more.empty()) return false;
      reply.Append(more);
    }
    return true;
  }
  // Raises what is left as the proxy's own event: the TCP event's own
  // arguments when nothing was taken, otherwise the rest (nothing when no
  // byte is left).
  void PassOn(Event<int32_t>& DataArrival, Event<ByteArray, int32_t, Boolean>& RawDataStream);

 private:
  static constexpr std::size_t kAll = static_cast<std::size_t>(-1);
  ByteArray Take(std::size_t count);

  // RawDataStream
  ByteArray* bReadA_ = nullptr;
  int32_t* bAmount_ = nullptr;
  Boolean* isOOB_ = nullptr;
  std::size_t size_ = 0;  // bytes of data in bReadA
  // DataArrival
  std::shared_ptr<nwTCP> tcp_;
  int32_t* bytesTotal_ = nullptr;
  bool drained_ = false;  // a take found fewer bytes than it asked for

  std::size_t taken_ = 0;
};

}  // namespace nw::proxy
