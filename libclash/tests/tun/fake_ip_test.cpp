#include "dns/dns_hijack_responder.hpp"
#include "dns/fake_ip_pool.hpp"
#include "proto/dns_message.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <set>

namespace clash {
namespace {

using Address4 = FakeIpPool::Address4;
namespace asio = boost::asio;

std::string text(const Address4& a) { return asio::ip::address_v4(a).to_string(); }

TEST(FakeIpPool, GivesEachNameItsOwnAddressAndLeadsBack) {
  FakeIpPool pool("198.18.0.0/16", {"198.18.0.0/30"});
  const auto a = pool.address_for("a.example");
  const auto b = pool.address_for("b.example");
  EXPECT_NE(a, b);
  EXPECT_EQ(pool.address_for("a.example"), a);
  EXPECT_TRUE(pool.contains(a));
  EXPECT_EQ(pool.name_for(b), "b.example");
  EXPECT_FALSE(pool.name_for({198, 18, 9, 9}));
  // The device's own network is never handed out.
  EXPECT_EQ(text(a), "198.18.0.4");
}

TEST(FakeIpPool, AFlushForgetsEveryNameAndGivesFreshAddresses) {
  FakeIpPool pool("198.18.0.0/16");
  const auto a = pool.address_for("a.example");
  pool.address_for("b.example");
  pool.clear();
  EXPECT_EQ(pool.size(), 0u);
  EXPECT_FALSE(pool.name_for(a)) << "a flushed address leads nowhere";
  const auto again = pool.address_for("a.example");
  EXPECT_NE(again, a) << "a program's cached answer must not lead to the name's new address";
  EXPECT_EQ(pool.name_for(again), "a.example");
  EXPECT_EQ(pool.size(), 1u);
}

TEST(FakeIpPool, PastCapacityTheLeastRecentlyUsedNameGivesWay) {
  FakeIpPool pool("10.0.0.0/24", {}, 3);
  const auto a = pool.address_for("a");
  pool.address_for("b");
  pool.address_for("c");
  pool.name_for(a);  // a used again: b is now the oldest
  const auto d = pool.address_for("d");
  EXPECT_EQ(pool.size(), 3u);
  EXPECT_EQ(pool.name_for(a), "a");
  EXPECT_EQ(pool.name_for(d), "d");
  EXPECT_EQ(pool.address_for("c"), pool.address_for("c"));
  std::set<std::string> names;
  for (const auto& n : {"a", "c", "d"}) names.insert(*pool.name_for(pool.address_for(n)));
  EXPECT_EQ(names.size(), 3u);
}

TEST(FakeIpPool, ASmallRangeRecyclesItsAddresses) {
  // A /29 has six host addresses.
  FakeIpPool pool("10.9.0.0/29");
  std::set<Address4> given;
  for (int i = 0; i < 20; ++i) given.insert(pool.address_for("n" + std::to_string(i)));
  EXPECT_EQ(given.size(), 6u);
  EXPECT_FALSE(given.count({10, 9, 0, 0}));
  EXPECT_FALSE(given.count({10, 9, 0, 7}));
  EXPECT_EQ(pool.name_for(pool.address_for("n19")), "n19");
}

TEST(FakeIpPool, HoldsAtMostTheDefaultCapacity) {
  FakeIpPool pool("10.0.0.0/8");
  const auto first = pool.address_for("name-0");
  for (std::size_t i = 1; i <= FakeIpPool::default_capacity; ++i) pool.address_for("name-" + std::to_string(i));
  EXPECT_EQ(pool.size(), FakeIpPool::default_capacity);
  // The newest name took the address of the oldest.
  EXPECT_EQ(pool.name_for(first), "name-" + std::to_string(FakeIpPool::default_capacity));
}

TEST(FakeIpFilter, MatchesByPattern) {
  const std::vector<std::string> filter{"+.example.com", "*.lan", "exact.test"};
  const struct {
    const char* name;
    bool matched;
  } cases[] = {{"example.com", true},   {"a.b.example.com", true}, {"EXAMPLE.com", true}, {"notexample.com", false},
               {"printer.lan", true},   {"a.printer.lan", false},  {"lan", false},        {"exact.test", true},
               {"a.exact.test", false}};
  for (const auto& c : cases) EXPECT_EQ(fake_ip_filter_matches(filter, c.name), c.matched) << c.name;
}

class DnsHijack : public ::testing::Test {
 protected:
  proto::DnsMessage ask(DnsHijackResponder& responder, const std::string& name, std::uint16_t type) {
    std::vector<std::uint8_t> query;
    EXPECT_TRUE(proto::generate_dns_query(0x4242, name, type, query));
    auto future = asio::co_spawn(io, responder.answer(query), asio::use_future);
    io.run();
    io.restart();
    const auto bytes = future.get();
    auto parsed = proto::parse_dns_message(bytes);
    EXPECT_TRUE(parsed);
    return parsed.value_or(proto::DnsMessage{});
  }

  asio::io_context io;
  std::vector<std::string> asked;
  DnsHijackResponder::Resolve real = [this](std::string name) -> asio::awaitable<std::vector<asio::ip::address>> {
    asked.push_back(name);
    co_return std::vector<asio::ip::address>{asio::ip::make_address("203.0.113.7"),
                                             asio::ip::make_address("2001:db8::7")};
  };
};

TEST_F(DnsHijack, FakeIpAnswersNamesFromThePoolAndFilteredNamesForReal) {
  auto pool = std::make_shared<FakeIpPool>("198.18.0.0/16");
  DnsHijackResponder responder(pool, {"+.real.test"}, real);
  const auto fake = ask(responder, "app.test", proto::dns_type::a);
  EXPECT_EQ(fake.id, 0x4242);
  ASSERT_EQ(fake.answers.size(), 1u);
  EXPECT_EQ(fake.answers[0].ttl, DnsHijackResponder::fake_ttl);
  EXPECT_EQ(pool->name_for(asio::ip::make_address_v4(fake.answers[0].address).to_bytes()), "app.test");
  EXPECT_TRUE(asked.empty()) << "a fake answer needs no real resolution";

  const auto filtered = ask(responder, "www.real.test", proto::dns_type::a);
  ASSERT_EQ(filtered.answers.size(), 1u);
  EXPECT_EQ(filtered.answers[0].address, "203.0.113.7");
  EXPECT_EQ(asked, std::vector<std::string>{"www.real.test"});

  // No fake IPv6: applications take the fake IPv4 address.
  EXPECT_TRUE(ask(responder, "app.test", proto::dns_type::aaaa).answers.empty());
}

TEST_F(DnsHijack, RedirHostAnswersEveryNameForReal) {
  DnsHijackResponder responder(nullptr, {}, real);
  const auto v4 = ask(responder, "app.test", proto::dns_type::a);
  ASSERT_EQ(v4.answers.size(), 1u);
  EXPECT_EQ(v4.answers[0].address, "203.0.113.7");
  const auto v6 = ask(responder, "app.test", proto::dns_type::aaaa);
  ASSERT_EQ(v6.answers.size(), 1u);
  EXPECT_EQ(v6.answers[0].address, "2001:db8::7");
}

TEST_F(DnsHijack, LeavesWhatIsNoQueryUnanswered) {
  DnsHijackResponder responder(nullptr, {}, real);
  const std::vector<std::uint8_t> garbage{1, 2, 3};
  auto future = asio::co_spawn(io, responder.answer(garbage), asio::use_future);
  io.run();
  EXPECT_TRUE(future.get().empty());
}

}  // namespace
}  // namespace clash
