#include "panel/plan_record.hpp"
#include "panel/subscription_record.hpp"
#include "panel/user_record.hpp"

#include <gtest/gtest.h>

namespace tavro {
namespace {

using Json = nlohmann::ordered_json;

struct ConversionCase {
  const char* name;
  const char* payload;
  bool converts;
};

class SubscriptionConversion : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(SubscriptionConversion, TypesAreStrict) {
  const auto& c = GetParam();
  QString error;
  const auto record = SubscriptionRecord::from_json(Json::parse(c.payload), &error);
  EXPECT_EQ(record.has_value(), c.converts) << error.toStdString();
  EXPECT_EQ(error.isEmpty(), c.converts);
}

INSTANTIATE_TEST_SUITE_P(
    Records, SubscriptionConversion,
    ::testing::Values(
        ConversionCase{"integers_and_texts", R"({"u":100,"d":0,"email":"a@b.c","subscribe_url":"x"})", true},
        ConversionCase{"empty_object", R"({})", true},
        ConversionCase{"nulls", R"({"u":null,"email":null,"plan":null})", true},
        ConversionCase{"integer_as_text", R"({"u":"100"})", false},
        ConversionCase{"integer_as_real", R"({"transfer_enable":10.0})", false},
        ConversionCase{"integer_as_fraction", R"({"d":1.5})", false},
        ConversionCase{"integer_as_bool", R"({"reset_day":true})", false},
        ConversionCase{"text_as_number", R"({"subscribe_url":5})", false},
        ConversionCase{"text_as_object", R"({"email":{}})", false},
        ConversionCase{"integer_beyond_64_bits", R"({"u":18446744073709551615})", false},
        ConversionCase{"plan_any_value", R"({"plan":[1,"two",3.5]})", true},
        ConversionCase{"not_an_object", R"([1,2])", false},
        ConversionCase{"extra_members_of_any_type", R"({"surprise":1.5,"other":{"u":"x"}})", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Records, MissingAndNullLeaveFieldsAbsent) {
  const auto user = UserRecord::from_json(Json::parse(R"({"email":null,"transfer_enable":5})"));
  ASSERT_TRUE(user);
  EXPECT_FALSE(user->email);
  EXPECT_FALSE(user->avatar_url);
  EXPECT_EQ(user->transfer_enable, 5);

  const auto bad_user = UserRecord::from_json(Json::parse(R"({"transfer_enable":1.5})"));
  EXPECT_FALSE(bad_user);
}

TEST(Records, PlanObjectIsKeptWhole) {
  const auto sub = SubscriptionRecord::from_json(
      Json::parse(R"({"plan":{"name":"Standard","zeta":1.0,"alpha":[1,{"uuid":"k"}]}})"));
  ASSERT_TRUE(sub && sub->plan);
  EXPECT_EQ(sub->plan->dump(), R"({"name":"Standard","zeta":1.0,"alpha":[1,{"uuid":"k"}]})");
  EXPECT_EQ(sub->plan_name(), QStringLiteral("Standard"));

  const auto no_plan = SubscriptionRecord::from_json(Json::parse(R"({"plan":null})"));
  ASSERT_TRUE(no_plan);
  EXPECT_FALSE(no_plan->plan);
  EXPECT_FALSE(no_plan->plan_name());
}

TEST(Records, ToJsonListsFieldsInOrderWithNulls) {
  const auto sub = SubscriptionRecord::from_json(
      Json::parse(R"({"uuid":"u1","token":"t","plan":{"name":"P"},"u":2,"d":1,"extra":3})"));
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->to_json().dump(),
            R"({"d":1,"u":2,"email":null,"expired_at":null,"plan":{"name":"P"},"plan_id":null,)"
            R"("reset_day":null,"subscribe_url":null,"token":"t","transfer_enable":null,"uuid":"u1"})");

  const auto user = UserRecord::from_json(Json::parse(R"({"last_login_at":9,"email":"e"})"));
  ASSERT_TRUE(user);
  EXPECT_EQ(user->to_json().dump(),
            R"({"email":"e","transfer_enable":null,"created_at":null,"expired_at":null,)"
            R"("commission_balance":null,"plan_id":null,"uuid":null,"avatar_url":null,"last_login_at":9})");
}

TEST(Records, PlanDropsUnlistedMembers) {
  const auto plan = PlanRecord::from_json(
      Json::parse(R"({"id":3,"name":"Pack","device_limit":2,"tags":["x"],"onetime_price":4500})"));
  ASSERT_TRUE(plan);
  const Json written = plan->to_json();
  EXPECT_EQ(written.size(), 21u);
  EXPECT_FALSE(written.contains("device_limit"));
  EXPECT_FALSE(written.contains("tags"));
  EXPECT_EQ(written.begin().key(), "capacity_limit");
  EXPECT_EQ(written["onetime_price"], 4500);
  EXPECT_EQ(plan->name, QStringLiteral("Pack"));
}

}  // namespace
}  // namespace tavro
