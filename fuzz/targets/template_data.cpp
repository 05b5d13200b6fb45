// A server template as the interface sends it for an application (`templateData`): read with the
// bounded parse and every record's strict reading, then written back as the detail command writes
// it; what was read writes back and reads again the same, with every key in declaration order.
#include "discord_bot/templates/custom_template.hpp"
#include "support/fuzz_support.hpp"

namespace qbh::fuzz {

void target_template_data(Input input) {
  const auto read = discord_bot::read_custom_template(as_text(input));
  if (!read) return;
  const Json written = discord_bot::custom_template_json(*read);
  require(written.is_object() && written.size() == 2 && written.begin().key() == "roles",
          "the template writes back its two lists, roles first");
  const auto again = discord_bot::read_custom_template(written.dump());
  require(again.ok(), "what was read reads again once written");
  require(discord_bot::custom_template_json(*again) == written, "it reads back the same");
}

}  // namespace qbh::fuzz
