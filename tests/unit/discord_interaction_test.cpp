// A submitted modal as INTERACTION_CREATE delivers it: the form's id and its text inputs' values,
// in action rows or in the newer label components.
#include "discord/interaction.hpp"

#include <gtest/gtest.h>

namespace qbh::discord {
namespace {

// Wraps one form's data in a full guild interaction of type 5, so the cases below differ in
// nothing but that object. The parameter is taken by value: passing a case from the table copies
// it, and the move empties only the copy.
Json submitted(Json data) {
  return {{"id", "9"}, {"application_id", "2"}, {"type", 5}, {"token", "t"}, {"guild_id", "3"},
          {"member", {{"user", {{"id", "5"}, {"username", "m"}}}, {"roles", Json::array()}}},
          {"message", {{"id", "11"}, {"channel_id", "4"}, {"content", ""}}},
          {"data", std::move(data)}};
}

TEST(DiscordInteraction, ModalSubmissionsCarryTheirValues) {
  struct Case {
    const char* name;
    Json data;
    // In document order across all rows, since the vectors of pairs are compared whole. An input
    // without a value is still listed, with an empty string, while other component types are left
    // out.
    std::vector<std::pair<std::string, std::string>> values;
  } cases[] = {
      {"action rows",
       Json::parse(R"({"custom_id":"form","components":[
           {"type":1,"components":[{"type":4,"custom_id":"answer","value":"the Engine"}]},
           {"type":1,"components":[{"type":4,"custom_id":"note","value":""}]}]})"),
       {{"answer", "the Engine"}, {"note", ""}}},
      {"labels",
       Json::parse(R"({"custom_id":"form","components":[{"type":18,"component":{"type":4,"custom_id":"answer","value":"x"}}]})"),
       {{"answer", "x"}}},
      {"other fields and a missing value",
       Json::parse(R"({"custom_id":"form","components":[
           {"type":1,"components":[{"type":3,"custom_id":"menu","values":["a"]},{"type":4,"custom_id":"answer"}]},
           "junk", {"type":1,"components":"junk"}]})"),
       {{"answer", ""}}},
      {"no fields", Json::parse(R"({"custom_id":"form"})"), {}},
  };
  for (const auto& c : cases) {
    auto interaction = Interaction::from_json(submitted(c.data));
    // The text after << is evaluated only when the assertion fails, so error() is not asked for on
    // a good result.
    ASSERT_TRUE(interaction) << c.name << ": " << interaction.error();
    ASSERT_TRUE(interaction->modal) << c.name;
    EXPECT_FALSE(interaction->component) << c.name;
    EXPECT_EQ(interaction->modal->custom_id, "form") << c.name;
    EXPECT_EQ(interaction->modal->values, c.values) << c.name;
  }
  auto one = Interaction::from_json(submitted(cases[0].data));
  ASSERT_TRUE(one);
  // A null pointer means the form has no such input, which keeps it apart from an input left
  // empty. ASSERT stops the test here because the next line dereferences the pointer.
  ASSERT_NE(one->modal->value("answer"), nullptr);
  EXPECT_EQ(*one->modal->value("answer"), "the Engine");
  EXPECT_EQ(one->modal->value("missing"), nullptr);

  EXPECT_FALSE(Interaction::from_json(submitted(Json::parse(R"({"components":[]})"))));  // no form id
}

}  // namespace
}  // namespace qbh::discord
