// The checks every received ICMP packet passes: hand-made packets, sound
// and malformed, whole IP packets as a raw socket gets them. Each packet is
// handed over in a buffer of exactly its length, so a read beyond it shows
// under AddressSanitizer.

#include "platform/icmp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The lowest byte of these words is the first on the wire, so 0x0900007F stands for the bytes 7F
// 00 00 09. The packet builders and the request both use them in this form and convert nothing.
constexpr uint32_t kDestination = 0x0900007F;  // 127.0.0.9, network byte order
constexpr uint32_t kSelf = 0x0100007F;         // 127.0.0.1
constexpr uint32_t kRouter = 0x0A00007F;       // 127.0.0.10
constexpr uint16_t kId = 0x3412;               // as on the wire
// The tests for an older sequence use 0x4100: on the wire that is 00 41 against 00 42 here, one
// step back in the second byte.
constexpr uint16_t kSeq = 0x4200;
const std::string kData = "Ping data";

// Built on the first call, which comes from a running test, so kData has been constructed by the
// time its pointer is taken.
const win::icmp::EchoRequest& Request() {
  static const win::icmp::EchoRequest request{kDestination, kId, kSeq, reinterpret_cast<const uint8_t*>(kData.data()),
                                              kData.size()};
  return request;
}

// The value is already in wire form, so its low byte goes first: 0x3412 at offset 4 puts 12 into
// b[4] and 34 into b[5]. Both bytes must lie inside b.
void Put16(Bytes& b, size_t at, uint16_t wire) {
  b[at] = static_cast<uint8_t>(wire & 0xFF);
  b[at + 1] = static_cast<uint8_t>(wire >> 8);
}
// Shifting rather than copying memory gives the same bytes on a machine of either byte order.
void Put32(Bytes& b, size_t at, uint32_t wire) {
  for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(wire >> (8 * i));
}

// RFC 1071, written out here on its own.
void SetChecksum(Bytes& m) {
  // The field has to count as zero while the sum is taken. Messages cut and sealed again still
  // carry their earlier checksum, which would otherwise enter the new one. The message must have
  // at least four bytes.
  m[2] = m[3] = 0;
  uint32_t sum = 0;
  // The first byte of each pair is the high one, and an odd last byte is filled up with a zero on
  // its right. An echo of "Ping data" has 8 + 9 = 17 bytes, so its final 'a' counts as 0x6100.
  for (size_t i = 0; i < m.size(); i += 2) sum += static_cast<uint32_t>(m[i] << 8 | (i + 1 < m.size() ? m[i + 1] : 0));
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  // The carries have been folded back in by now. One fold may not be enough: 0x2FFFE gives
  // 0x10000, and only the second fold gives 0x0001. With the complement stored, the whole message
  // sums to 0xFFFF.
  sum = ~sum & 0xFFFF;
  m[2] = static_cast<uint8_t>(sum >> 8);
  m[3] = static_cast<uint8_t>(sum);
}

// Type 8 makes a request and type 0 a reply. The defaults agree with Request(), so a test passes
// just the fields in which its message should differ.
Bytes Echo(uint8_t type, uint16_t id = kId, uint16_t seq = kSeq, const std::string& data = kData, uint8_t code = 0) {
  Bytes m(8 + data.size());
  m[0] = type;
  m[1] = code;
  Put16(m, 4, id);
  Put16(m, 6, seq);
  std::copy(data.begin(), data.end(), m.begin() + 8);
  // Comes last because the sum covers the type, the code, both numbers and the data.
  SetChecksum(m);
  return m;
}

// The defaults describe a packet coming back from the pinged host. The sound packets are checked
// against this ttl and tos, so a change here needs the same change in GivesTheAnswer.
struct IpFields {
  uint32_t from = kDestination;
  uint32_t to = kSelf;
  // May run from 0 to 10, because the header length is stored in four bits: 15 words, or 60 bytes,
  // is the most they can state.
  int optionWords = 0;  // 32-bit words of options (header 20 + 4n bytes)
  uint8_t protocol = 1;
  uint8_t ttl = 61;
  uint8_t tos = 0x10;
};

// Fields not set here, among them the fragment fields and the header's own checksum, stay zero.
Bytes Ip(const Bytes& payload, IpFields f = {}) {
  const size_t header = 20 + 4 * static_cast<size_t>(f.optionWords);
  Bytes p(header + payload.size(), 0);
  // Version 4 in the high half, the header length in 32-bit words in the low half: 20 bytes give
  // 0x45, 60 bytes give 0x4F.
  p[0] = static_cast<uint8_t>(0x40 | (header / 4));
  p[1] = f.tos;
  const size_t total = header + payload.size();
  // The total is an ordinary number, unlike the addresses, so its high byte is written first: 20 +
  // 17 = 37 becomes 00 25.
  p[2] = static_cast<uint8_t>(total >> 8);
  p[3] = static_cast<uint8_t>(total);
  p[8] = f.ttl;
  p[9] = f.protocol;
  Put32(p, 12, f.from);
  Put32(p, 16, f.to);
  for (size_t i = 20; i < header; ++i) p[i] = 1;  // no-operation options
  std::copy(payload.begin(), payload.end(), p.begin() + static_cast<std::ptrdiff_t>(header));
  return p;
}

// An error report of type/code from the router, quoting `quoted`.
Bytes Report(uint8_t type, uint8_t code, const Bytes& quoted) {
  // Type, code, checksum and four bytes left at zero. The quoted packet follows them and so starts
  // at offset 28 of the finished packet.
  Bytes m(8, 0);
  m[0] = type;
  m[1] = code;
  m.insert(m.end(), quoted.begin(), quoted.end());
  SetChecksum(m);
  IpFields f;
  // The outer sender is the router, while the quoted header names the destination. That lets the
  // tests tell whose address an answer gives.
  f.from = kRouter;
  return Ip(m, f);
}

// The request as it left: our IP header (to the destination) and message.
Bytes SentRequest(const Bytes& message = Echo(8), int optionWords = 0) {
  // The addresses are the reverse of the defaults, since a quote shows the packet on its way out.
  IpFields f;
  f.from = kSelf;
  f.to = kDestination;
  f.optionWords = optionWords;
  return Ip(message, f);
}

// Leaves the length and checksum fields as they were, so a shortened packet still claims its old
// size until WithTotal is applied. A length beyond the end lengthens the packet with zeros.
Bytes Cut(Bytes b, size_t length) {
  b.resize(length);
  return b;
}

// Sets the total length field to n (the checksum of IP headers is not checked).
Bytes WithTotal(Bytes b, uint16_t n) {
  b[2] = static_cast<uint8_t>(n >> 8);
  b[3] = static_cast<uint8_t>(n);
  return b;
}

// An answer with its data taken out of the packet.
struct Parsed : win::icmp::EchoAnswer {
  // The inherited data pointer leads into a buffer that Parse frees on return, so the tests must
  // read this copy and not follow the pointer.
  std::string bytes;
};

// Runs the reader on one packet with Request() as the question. The result is empty exactly when
// the reader gave no answer.
std::optional<Parsed> Parse(const Bytes& packet) {
  // Exactly the packet's bytes on the heap, nothing around them.
  const auto copy = std::make_unique<uint8_t[]>(packet.size() + (packet.empty() ? 1 : 0));
  std::copy(packet.begin(), packet.end(), copy.get());
  // An empty packet goes in as a null pointer with length 0, so the reader has to look at the
  // length before it touches a byte.
  const auto answer = win::icmp::ReadIpPacket(packet.empty() ? nullptr : copy.get(), packet.size(), Request());
  if (!answer) return std::nullopt;
  Parsed parsed{*answer, {}};
  // With a null data pointer there is nothing to copy and bytes stays empty.
  if (answer->data != nullptr) {
    // The data has to lie within the received packet. An answer that pointed at the request's own
    // data would hold equal bytes, and comparing the contents alone could not tell the difference.
    EXPECT_GE(answer->data, copy.get());
    EXPECT_LE(answer->data + answer->size, copy.get() + packet.size());
    parsed.bytes.assign(answer->data, answer->data + answer->size);
  }
  return parsed;
}

const uint32_t kOk = win::IP_SUCCESS;
const uint32_t kHost = win::IP_DEST_HOST_UNREACHABLE;

// The packet is a function rather than finished bytes, so it is built inside the running test, and
// afresh on each call.
struct Case {
  std::string name;
  std::function<Bytes()> packet;
  std::optional<uint32_t> status;  // nothing: the packet must be ignored
};

// googletest finds this by argument lookup and shows the name in its messages; without it a Case
// would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Answers to the request, each read whole.
class SoundPacket : public ::testing::TestWithParam<Case> {};
// Packets that are malformed or not about the request.
class IgnoredPacket : public ::testing::TestWithParam<Case> {};

TEST_P(IgnoredPacket, GivesNothing) { EXPECT_FALSE(Parse(GetParam().packet()).has_value()); }

TEST_P(SoundPacket, GivesTheAnswer) {
  const Case& c = GetParam();
  const auto answer = Parse(c.packet());
  ASSERT_TRUE(answer.has_value());
  // The status is read without a check, so a row of the SoundPacket table must have one.
  EXPECT_EQ(answer->status, *c.status);
  EXPECT_EQ(answer->ttl, 61);
  EXPECT_EQ(answer->tos, 0x10);
  if (*c.status == win::IP_SUCCESS) {
    EXPECT_EQ(answer->from, kDestination);
    EXPECT_EQ(answer->bytes, kData);
  } else {
    // A report comes from the router that sent it, not from the host the request was meant for,
    // and it carries no echo data.
    EXPECT_EQ(answer->from, kRouter);
    EXPECT_EQ(answer->size, 0u);
  }
}

// The low half of the first byte counts 32-bit words, so 0x4F gives 60. The packet must not be
// empty.
size_t HeaderOf(const Bytes& p) { return static_cast<size_t>(p[0] & 0x0F) * 4; }
// This is the size the header states, which can be less than p.size(): the padded reply has 43
// bytes and states 37.
size_t TotalOf(const Bytes& p) { return static_cast<size_t>(p[2] << 8 | p[3]); }

// Every packet the table accepts, cut anywhere short of its total length,
// is ignored.
TEST_P(SoundPacket, IgnoresEveryTruncation) {
  const Case& c = GetParam();
  const Bytes packet = c.packet();
  // The header keeps stating the full size, so each of these cuts is shorter than its own claim.
  // The loop ends at that size and not at packet.size(), because a packet that loses only its
  // padding is still whole.
  for (size_t length = 0; length < TotalOf(packet); ++length)
    EXPECT_FALSE(Parse(Cut(packet, length)).has_value()) << "cut to " << length << " bytes";
}

// The same cuts made consistent (total length and checksum fitting the cut
// packet), so that the checks behind the IP header meet the short parts: a
// reply cut anywhere lacks data; a report holds as long as the quoted IP
// header and the first eight bytes of the quoted request are there.
TEST_P(SoundPacket, ConsistentTruncationsKeepOnlyCompleteQuotes) {
  const Case& c = GetParam();
  const Bytes packet = c.packet();
  const size_t header = HeaderOf(packet);
  // Behind the IP header and the eight bytes of the ICMP header. In a reply this is the echo data,
  // and then the iterator goes unused.
  const auto quoted = packet.begin() + static_cast<std::ptrdiff_t>(header + 8);
  // A reply needs all its bytes. A report with a plain quoted header needs 20 + 8 + 20 + 8 = 56,
  // and one whose quoted header has ten option words needs 20 + 8 + 60 + 8 = 96.
  const size_t needed =
      *c.status == kOk ? TotalOf(packet) : header + 8 + HeaderOf(Cut(Bytes(quoted, packet.end()), 20)) + 8;
  // Starts with the IP header complete, since a stated length inside the header would be refused
  // before the ICMP checks are reached.
  for (size_t length = header; length < TotalOf(packet); ++length) {
    Bytes cut = WithTotal(Cut(packet, length), static_cast<uint16_t>(length));
    // SetChecksum writes the message's bytes 2 and 3, so a message of fewer than four bytes is
    // left unsealed.
    if (length >= header + 4) {
      const auto behind = cut.begin() + static_cast<std::ptrdiff_t>(header);
      Bytes message(behind, cut.end());
      SetChecksum(message);
      std::copy(message.begin(), message.end(), behind);
    }
    // Tests the limit from both sides: one byte less than needed must be refused, and from the
    // needed length on the packet must be accepted.
    EXPECT_EQ(Parse(cut).has_value(), length >= needed) << "cut to " << length << " bytes";
  }
}

// These become parts of the test names, so within one table they must differ from each other and
// hold only letters, digits or underscores.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) { return info.param.name; }

// Each row goes through all three SoundPacket tests, so a new one must also withstand both kinds
// of cutting. A quote cut to 28 bytes is the 20-byte header with eight bytes of the message; 30
// bytes add the "Pi" of the data.
INSTANTIATE_TEST_SUITE_P(
    Table, SoundPacket,
    ::testing::Values(
        Case{"EchoReply", [] { return Ip(Echo(0)); }, kOk},
        Case{"EchoReplyWithLongestHeader",
             [] {
               IpFields f;
               f.optionWords = 10;
               return Ip(Echo(0), f);
             },
             kOk},
        Case{"EchoReplyWithPaddingBehind",
             [] {
               Bytes p = Ip(Echo(0));
               // The packet grows to 43 bytes while its header still says 37. A reader that went
               // by the received size would take six EE bytes for echo data.
               p.resize(p.size() + 6, 0xEE);
               return p;
             },
             kOk},
        Case{"HostUnreachable", [] { return Report(3, 1, SentRequest()); }, kHost},
        Case{"ReportQuotingHeaderWithOptions", [] { return Report(3, 1, SentRequest(Echo(8), 10)); }, kHost},
        Case{"ReportQuotingOnlyEightBytes", [] { return Report(11, 0, Cut(SentRequest(), 28)); },
             win::IP_TTL_EXPIRED_TRANSIT},
        Case{"ReportQuotingPartOfTheData", [] { return Report(12, 0, Cut(SentRequest(), 30)); }, win::IP_PARAM_PROBLEM},
        Case{"SourceQuench", [] { return Report(4, 0, SentRequest()); }, win::IP_SOURCE_QUENCH}),
    CaseName);

// Rows that hand changed fields to Echo or Report get a checksum that fits them, so the changed
// field itself has to be what causes the refusal.
INSTANTIATE_TEST_SUITE_P(
    Table, IgnoredPacket,
    ::testing::Values(
        // The IP header.
        Case{"Empty", [] { return Bytes{}; }, std::nullopt},
        Case{"ShortIpHeader", [] { return Cut(Ip(Echo(0)), 19); }, std::nullopt},
        Case{"NotVersion4",
             [] {
               Bytes p = Ip(Echo(0));
               // Version 6, with the length half left at five words.
               p[0] = 0x65;
               return p;
             },
             std::nullopt},
        Case{"HeaderLengthBelow20",
             [] {
               Bytes p = Ip(Echo(0));
               // Four words are 16 bytes, less than the fixed part of an IPv4 header.
               p[0] = 0x44;
               return p;
             },
             std::nullopt},
        Case{"HeaderLengthBeyondPacket",
             [] {
               // The reply has 37 bytes, so this adds three zeros. The header then claims 15
               // words, or 60 bytes, in a packet whose stated and real size are both 40.
               Bytes p = Cut(Ip(Echo(0)), 40);
               p[0] = 0x4F;
               return WithTotal(p, 40);
             },
             std::nullopt},
        Case{"NotIcmp",
             [] {
               IpFields f;
               // UDP's protocol number, in front of what is otherwise a good echo reply.
               f.protocol = 17;
               return Ip(Echo(0), f);
             },
             std::nullopt},
        Case{"TotalLengthBeyondWhatCame",
             [] {
               Bytes p = Ip(Echo(0));
               return WithTotal(p, static_cast<uint16_t>(p.size() + 1));
             },
             std::nullopt},
        Case{"TotalLengthInsideHeader", [] { return WithTotal(Ip(Echo(0)), 12); }, std::nullopt},

        // The ICMP message.
        Case{"TruncatedIcmpHeader",
             [] {
               // The IP header and seven bytes, one short of an ICMP header. The stated total is
               // set to match, so the length check of the IP header does not catch it first.
               Bytes p = Cut(Ip(Echo(0)), 27);
               return WithTotal(p, 27);
             },
             std::nullopt},
        Case{"BadChecksum",
             [] {
               Bytes p = Ip(Echo(0));
               // Offset 22 is the first checksum byte, behind 20 bytes of IP header and the type
               // and code. It is changed after sealing, so nothing corrects it.
               p[22] ^= 0x01;
               return p;
             },
             std::nullopt},
        Case{"EchoRequestNotReply", [] { return Ip(Echo(8)); }, std::nullopt},
        Case{"Redirect", [] { return Report(5, 1, SentRequest()); }, std::nullopt},
        Case{"ReplyWithCode", [] { return Ip(Echo(0, kId, kSeq, kData, 1)); }, std::nullopt},
        Case{"OtherProgramsIdentifier", [] { return Ip(Echo(0, 0x3512)); }, std::nullopt},
        Case{"OlderSequence", [] { return Ip(Echo(0, kId, 0x4100)); }, std::nullopt},
        Case{"OtherData", [] { return Ip(Echo(0, kId, kSeq, "Ping datA")); }, std::nullopt},
        Case{"ShortenedData", [] { return Ip(Echo(0, kId, kSeq, "Ping dat")); }, std::nullopt},
        Case{"LongerData", [] { return Ip(Echo(0, kId, kSeq, kData + "!")); }, std::nullopt},
        Case{"ReplyFromAnotherHost",
             [] {
               IpFields f;
               f.from = kRouter;
               return Ip(Echo(0), f);
             },
             std::nullopt},

        // The packet quoted in an error report.
        Case{"QuotedIpHeaderTruncated", [] { return Report(3, 1, Cut(SentRequest(), 19)); }, std::nullopt},
        Case{"QuotedHeaderLengthBeyondQuote",
             [] {
               Bytes q = Cut(SentRequest(), 36);
               // The quote claims a 60-byte header but has 36 bytes in all. Report seals its
               // message afterwards, so the outer checksum is right.
               q[0] = 0x4F;
               return Report(3, 1, q);
             },
             std::nullopt},
        Case{"QuotedIcmpTruncated", [] { return Report(3, 1, Cut(SentRequest(), 27)); }, std::nullopt},
        Case{"QuotedToAnotherDestination",
             [] {
               IpFields f;
               f.from = kSelf;
               // The message inside is the request itself; only the address it was sent to
               // differs.
               f.to = kRouter;
               return Report(3, 1, Ip(Echo(8), f));
             },
             std::nullopt},
        Case{"QuotedNotIcmp",
             [] {
               IpFields f;
               f.from = kSelf;
               f.to = kDestination;
               // TCP's number. The bytes behind the header would match the request, so the
               // protocol has to be looked at too.
               f.protocol = 6;
               return Report(3, 1, Ip(Echo(8), f));
             },
             std::nullopt},
        Case{"QuotedOtherIdentifier", [] { return Report(3, 1, SentRequest(Echo(8, 0x1111))); }, std::nullopt},
        Case{"QuotedOlderSequence", [] { return Report(3, 1, SentRequest(Echo(8, kId, 0x4100))); }, std::nullopt},
        Case{"QuotedOtherData", [] { return Report(3, 1, SentRequest(Echo(8, kId, kSeq, "Pong data"))); },
             std::nullopt},
        Case{"QuotedReplyNotRequest", [] { return Report(3, 1, SentRequest(Echo(0))); }, std::nullopt}),
    CaseName);

// The datagram socket's form: the message without its IP header, the facts
// of the header told beside it.
TEST(IcmpMessage, ReadsTheReplyWithTheFactsGiven) {
  const Bytes reply = Echo(0);
  // The 7 and 3 differ from the 61 and 0x10 of the packet builder, so finding them in the answer
  // shows that they come from these arguments.
  const auto answer = win::icmp::ReadIcmpMessage(reply.data(), reply.size(), kDestination, 7, 3, Request());
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->status, win::IP_SUCCESS);
  EXPECT_EQ(answer->ttl, 7);
  EXPECT_EQ(answer->tos, 3);
  EXPECT_EQ(answer->from, kDestination);
  for (size_t length = 0; length < reply.size(); ++length)
    EXPECT_FALSE(win::icmp::ReadIcmpMessage(Cut(reply, length).data(), length, kDestination, 7, 3, Request()))
        << "cut to " << length << " bytes";
  EXPECT_FALSE(win::icmp::ReadIcmpMessage(nullptr, 0, kDestination, 7, 3, Request()));
}

// A reply to a multicast group comes from one of its members.
TEST(IcmpMessage, ReplyToMulticastFromAnyMember) {
  // A copy, so the request shared by the other tests keeps its destination.
  win::icmp::EchoRequest group = Request();
  group.destination = 0x010000E0;  // 224.0.0.1
  const Bytes reply = Echo(0);
  EXPECT_TRUE(win::icmp::ReadIcmpMessage(reply.data(), reply.size(), kRouter, 1, 0, group));
  EXPECT_FALSE(win::icmp::ReadIcmpMessage(reply.data(), reply.size(), kRouter, 1, 0, Request()));
}

// What the error queue of a datagram socket brings back: the request's own
// ICMP message, maybe cut.
TEST(IcmpMessage, QuotedRequestIsRecognised) {
  const Bytes request = Echo(8);
  EXPECT_TRUE(win::icmp::IsRequest(request.data(), request.size(), Request()));
  // Eight bytes hold the type, the identifier and the sequence number, which is enough to know the
  // request; with seven the sequence number is incomplete.
  EXPECT_TRUE(win::icmp::IsRequest(request.data(), 8, Request()));
  EXPECT_FALSE(win::icmp::IsRequest(request.data(), 7, Request()));
  EXPECT_FALSE(win::icmp::IsRequest(nullptr, 0, Request()));
  // Differs from the request in its last byte, at offset 16, and therefore in its checksum as
  // well. The first 16 bytes are still accepted below, so a differing checksum must not count
  // against a quote.
  const Bytes other = Echo(8, kId, kSeq, "Ping dat!");
  EXPECT_FALSE(win::icmp::IsRequest(other.data(), other.size(), Request()));
  EXPECT_TRUE(win::icmp::IsRequest(other.data(), 16, Request())) << "the part quoted agrees";
}

// An empty status means that the type is not an error report.
struct Mapping {
  uint8_t type;
  uint8_t code;
  std::optional<uint32_t> status;
};

// Several codes of type 3 share a status: 6, 9 and 11 join code 0 as an unreachable network, while
// 7, 10 and 13 join code 1 as an unreachable host.
TEST(IcmpMessage, ErrorTypesAndCodesMapToStatuses) {
  const Mapping table[] = {
      {3, 0, win::IP_DEST_NET_UNREACHABLE},
      {3, 1, win::IP_DEST_HOST_UNREACHABLE},
      {3, 2, win::IP_DEST_PROT_UNREACHABLE},
      {3, 3, win::IP_DEST_PORT_UNREACHABLE},
      {3, 4, win::IP_PACKET_TOO_BIG},
      {3, 5, win::IP_BAD_ROUTE},
      {3, 6, win::IP_DEST_NET_UNREACHABLE},
      {3, 7, win::IP_DEST_HOST_UNREACHABLE},
      {3, 9, win::IP_DEST_NET_UNREACHABLE},
      {3, 10, win::IP_DEST_HOST_UNREACHABLE},
      {3, 11, win::IP_DEST_NET_UNREACHABLE},
      {3, 13, win::IP_DEST_HOST_UNREACHABLE},
      {4, 0, win::IP_SOURCE_QUENCH},
      {11, 0, win::IP_TTL_EXPIRED_TRANSIT},
      {11, 1, win::IP_TTL_EXPIRED_REASSEM},
      {12, 0, win::IP_PARAM_PROBLEM},
      {0, 0, std::nullopt},
      {5, 0, std::nullopt},
      {8, 0, std::nullopt},
      {13, 0, std::nullopt},
  };
  // The casts to int make the message show numbers; a uint8_t would be written as a character.
  for (const Mapping& m : table)
    EXPECT_EQ(win::icmp::ErrorStatus(m.type, m.code), m.status) << "type " << int(m.type) << " code " << int(m.code);
}

}  // namespace
