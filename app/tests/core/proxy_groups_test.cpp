#include "core/proxy_groups.hpp"

#include <gtest/gtest.h>

#include "qt_print.hpp"

namespace tavro {
namespace {

// Names deliberately out of alphabetical order: the JSON text's order must win.
const QByteArray document = R"({"proxies":{
  "Proxy":{"type":"Selector","name":"Proxy","now":"n2","all":["n1","n2"]},
  "GLOBAL":{"type":"Selector","name":"GLOBAL","now":"Proxy","all":["DIRECT","Proxy"]},
  "Auto":{"type":"URLTest","name":"Auto","now":"n1","all":["n1","n2"]},
  "Apps":{"type":"Selector","name":"Apps","now":"n1","all":["n1","DIRECT"]},
  "n1":{"type":"Shadowsocks","name":"n1"}}})";

struct ModeCase {
  const char* name;
  std::optional<QString> mode;
  QStringList groups;
  std::optional<QString> selected;
};

class SelectorGroupsTest : public testing::TestWithParam<ModeCase> {};

TEST_P(SelectorGroupsTest, ListsGroupsAndSelectedNodeForMode) {
  const auto groups = ProxyGroups::parse(document);
  ASSERT_TRUE(groups);
  EXPECT_EQ(groups->selector_groups(GetParam().mode), GetParam().groups);
  EXPECT_EQ(groups->selected_node(GetParam().mode), GetParam().selected);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SelectorGroupsTest,
    testing::Values(ModeCase{"rule", QStringLiteral("rule"), {"Proxy", "Apps"}, QStringLiteral("n1")},
                    ModeCase{"global", QStringLiteral("global"), {"GLOBAL"}, QStringLiteral("Proxy")},
                    ModeCase{"no_mode_is_direct", std::nullopt, {"Proxy", "Apps"}, QStringLiteral("n1")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProxyGroups, KeepsTextOrderAndRefusesNonObjects) {
  const auto groups = ProxyGroups::parse(document);
  ASSERT_TRUE(groups);
  EXPECT_EQ(groups->names(), (QStringList{"Proxy", "GLOBAL", "Auto", "Apps", "n1"}));
  EXPECT_FALSE(ProxyGroups::parse("[1]"));
  EXPECT_FALSE(ProxyGroups::parse("not json"));
}

TEST(ProxyGroups, SelectedNodeNeedsAGroupWithATextNow) {
  const auto no_groups = ProxyGroups::parse(R"({"proxies":{"n":{"type":"Direct"}}})");
  const auto no_now = ProxyGroups::parse(R"({"proxies":{"P":{"type":"Selector","name":"P","now":3}}})");
  ASSERT_TRUE(no_groups && no_now);
  EXPECT_FALSE(no_groups->selected_node(QStringLiteral("rule")));
  EXPECT_FALSE(no_now->selected_node(QStringLiteral("rule")));
}

}  // namespace
}  // namespace tavro
