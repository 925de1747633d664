#include "dns/dns_hijack_responder.hpp"

#include "net/ascii_case.hpp"
#include "proto/dns_message.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <algorithm>
#include <cctype>

namespace clash {

namespace {

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool matches(std::string_view pattern, std::string_view name) {
  if (pattern.substr(0, 2) == "+.") {
    const auto base = pattern.substr(2);
    return name == base || ends_with(name, std::string(".") + std::string(base));
  }
  if (pattern.substr(0, 2) == "*.") {
    const auto base = pattern.substr(1);  // ".lan"
    if (!ends_with(name, base) || name.size() == base.size()) return false;
    return name.substr(0, name.size() - base.size()).find('.') == std::string_view::npos;
  }
  return pattern == name;
}

}  // namespace

bool fake_ip_filter_matches(const std::vector<std::string>& filter, std::string_view name) {
  const auto n = ascii_lower(name);
  return std::any_of(filter.begin(), filter.end(), [&](const std::string& p) { return matches(ascii_lower(p), n); });
}

DnsHijackResponder::DnsHijackResponder(std::shared_ptr<FakeIpPool> pool, std::vector<std::string> filter,
                                       Resolve resolve)
    : pool_(std::move(pool)), filter_(std::move(filter)), resolve_(std::move(resolve)) {}

void DnsHijackResponder::set_filter(std::vector<std::string> filter) {
  std::lock_guard lock(mutex_);
  filter_ = std::move(filter);
}

boost::asio::awaitable<std::vector<std::uint8_t>> DnsHijackResponder::answer(std::vector<std::uint8_t> query) {
  std::vector<std::uint8_t> out;
  const auto parsed = proto::parse_dns_message(query);
  if (!parsed || parsed->is_response() || parsed->questions.size() != 1) co_return out;
  const auto& question = parsed->questions.front();
  proto::DnsMessage response;
  response.id = parsed->id;
  // A response, the query's "recursion desired", recursion available.
  response.flags = static_cast<std::uint16_t>(0x8000 | (parsed->flags & 0x0100) | 0x0080);
  response.questions = parsed->questions;
  const bool address_type = question.type == proto::dns_type::a || question.type == proto::dns_type::aaaa;
  bool filtered = false;
  {
    std::lock_guard lock(mutex_);
    filtered = fake_ip_filter_matches(filter_, question.name);
  }
  if (pool_ && !filtered && address_type) {
    if (question.type == proto::dns_type::a) {
      const auto address = pool_->address_for(ascii_lower(question.name));
      proto::DnsRecord record;
      record.name = question.name;
      record.type = proto::dns_type::a;
      record.ttl = fake_ttl;
      record.address = boost::asio::ip::address_v4(address).to_string();
      response.answers.push_back(std::move(record));
    }
  } else if (address_type) {
    const auto addresses = co_await resolve_(question.name);
    for (const auto& a : addresses) {
      if (a.is_v4() != (question.type == proto::dns_type::a)) continue;
      proto::DnsRecord record;
      record.name = question.name;
      record.type = question.type;
      record.ttl = 60;
      record.address = a.to_string();
      response.answers.push_back(std::move(record));
    }
    if (addresses.empty()) response.flags |= proto::dns_rcode::name_error;
  }
  if (!proto::generate_dns_message(response, out)) out.clear();
  co_return out;
}

}  // namespace clash
