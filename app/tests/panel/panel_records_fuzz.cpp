// Panel answers are outside input. Whatever arrives, conversion never crashes,
// a converted record writes back to JSON that converts to the same record, and
// a logged response text holds none of the secret members.
#include "panel/panel_client.hpp"
#include "panel/plan_record.hpp"
#include "panel/subscription_record.hpp"
#include "panel/user_record.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

using Json = nlohmann::ordered_json;

template <class Record>
void round_trip(const Json& payload) {
  const auto record = Record::from_json(payload);
  if (!record) {
    return;
  }
  const Json written = record->to_json();
  const auto again = Record::from_json(written);
  if (!again || again->to_json() != written) __builtin_trap();
}

bool holds_secret(const Json& value) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (key == "auth_data" || key == "token" || key == "subscribe_url" || key == "uuid" || holds_secret(member)) {
        return true;
      }
    }
  } else if (value.is_array()) {
    for (const auto& element : value) {
      if (holds_secret(element)) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const Json payload = Json::parse(text, nullptr, false);
  if (!payload.is_discarded()) {
    round_trip<tavro::UserRecord>(payload);
    round_trip<tavro::SubscriptionRecord>(payload);
    round_trip<tavro::PlanRecord>(payload);
  }
  tavro::HttpResponse response;
  response.body = QByteArray(text.data(), static_cast<qsizetype>(text.size()));
  const std::string logged = tavro::PanelClient::response_text(response).toStdString();
  const Json shown = Json::parse(logged, nullptr, false);
  if (!payload.is_discarded() && payload.is_structured() && !shown.is_discarded() && holds_secret(shown)) {
    __builtin_trap();
  }
  return 0;
}
