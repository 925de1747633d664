#include "route/geoip_database.hpp"

#include <maxminddb.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <iostream>

namespace clash {

struct GeoIpDatabase::Impl {
  MMDB_s db{};
  bool ipv6_tree = false;
};

GeoIpDatabase::GeoIpDatabase(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

GeoIpDatabase::~GeoIpDatabase() {
  MMDB_close(&impl_->db);
}

std::shared_ptr<const GeoIpDatabase> GeoIpDatabase::open(const std::filesystem::path& path) {
  std::string error;
  auto db = open(path, error);
  if (!db) {
    std::clog << "clash: GEOIP rules disabled: " << error << '\n';
  }
  return db;
}

std::shared_ptr<const GeoIpDatabase> GeoIpDatabase::open(const std::filesystem::path& path, std::string& error) {
  auto impl = std::make_unique<Impl>();
  const int status = MMDB_open(path.c_str(), MMDB_MODE_MMAP, &impl->db);
  if (status != MMDB_SUCCESS) {
    error = "cannot open country database " + path.string() + ": " + MMDB_strerror(status);
    return nullptr;
  }
  impl->ipv6_tree = impl->db.metadata.ip_version == 6;
  return std::shared_ptr<const GeoIpDatabase>(new GeoIpDatabase(std::move(impl)));
}

namespace {

std::optional<std::string> read_code(MMDB_entry_s* entry, const char* const* path) {
  MMDB_entry_data_s data{};
  if (MMDB_aget_value(entry, &data, path) != MMDB_SUCCESS || !data.has_data ||
      data.type != MMDB_DATA_TYPE_UTF8_STRING || data.data_size == 0 || data.data_size > 8) {
    return std::nullopt;
  }
  std::string code(data.utf8_string, data.data_size);
  for (auto& c : code) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return code;
}

}  // namespace

std::optional<std::string> GeoIpDatabase::country(const boost::asio::ip::address& address) const {
  sockaddr_storage storage{};
  auto v4_address = address;
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    v4_address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  }
  if (v4_address.is_v4()) {
    auto* sa = reinterpret_cast<sockaddr_in*>(&storage);
    sa->sin_family = AF_INET;
    const auto bytes = v4_address.to_v4().to_bytes();
    std::memcpy(&sa->sin_addr, bytes.data(), bytes.size());
  } else {
    if (!impl_->ipv6_tree) {
      return std::nullopt;
    }
    auto* sa = reinterpret_cast<sockaddr_in6*>(&storage);
    sa->sin6_family = AF_INET6;
    const auto bytes = address.to_v6().to_bytes();
    std::memcpy(&sa->sin6_addr, bytes.data(), bytes.size());
  }
  int mmdb_error = MMDB_SUCCESS;
  auto result = MMDB_lookup_sockaddr(&impl_->db, reinterpret_cast<const sockaddr*>(&storage), &mmdb_error);
  if (mmdb_error != MMDB_SUCCESS || !result.found_entry) {
    return std::nullopt;
  }
  static const char* const top_level[] = {"country_code", nullptr};
  static const char* const maxmind[] = {"country", "iso_code", nullptr};
  if (auto code = read_code(&result.entry, top_level)) {
    return code;
  }
  return read_code(&result.entry, maxmind);
}

}  // namespace clash
