// The built-in guild layouts: what every consumer relies on of all three, a few rows checked by hand
// against the layouts as they were designed, and the lookup by id.
#include "discord_bot/services/server_templates.hpp"

#include "core/text_match.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

namespace bot = qbh::discord_bot;

// Only two code point ranges count as emoji here: 0x2300 to 0x27BF and 0x1F000 to 0x1FAFF. The
// scroll of "📜-rules" is 0x1F4DC and passes, while a star at 0x2B50 would fail, so a layout that
// uses an emoji outside both ranges needs this check widened first. The variation selector 0xFE0F
// is in neither range.
bool is_emoji(char32_t c) { return (c >= 0x2300 && c <= 0x27BF) || (c >= 0x1F000 && c <= 0x1FAFF); }

// "emoji, separator, rest": the emoji may carry its variation selector; the rest is not empty.
bool starts_with_emoji_then(std::string_view name, char32_t separator) {
  // Working on code points rather than bytes lets one index step over a whole emoji, which takes
  // several bytes in UTF-8.
  const auto points = qbh::text::code_points(name);
  std::size_t at = 0;
  // The empty test comes first, so the first point is read only when there is one; the increment
  // then leaves the index on whatever follows the emoji.
  if (points.empty() || !is_emoji(points[at++])) return false;
  // "🛡️ Admin" decodes to 0x1F6E1, 0xFE0F, a space and five letters. The selector is skipped here,
  // so the index is 2 and points at the space.
  if (at < points.size() && points[at] == 0xFE0F) ++at;
  // The bound asks for one point beyond the separator, which also makes the read of the separator
  // valid. "👑 " has two points and an index of 1, and 2 < 2 is false, so a name that ends at its
  // separator is refused.
  return at + 1 < points.size() && points[at] == separator;
}

// Throwing on an unknown id ends the calling test with the id in the message, so callers can use
// the reference without a null check of their own.
const bot::ServerTemplate& get(std::string_view id) {
  const auto* found = bot::find_server_template(id);
  if (found == nullptr) throw std::runtime_error("no template " + std::string(id));
  return *found;
}

using Overwrite = std::tuple<std::string, std::uint64_t, std::uint64_t>;
// Turns an overwrite list into plain tuples that a test can compare with a literal list in one
// step. The order is kept, so a comparison fails on a swapped pair as well as on a wrong value.
std::vector<Overwrite> overwrites(std::span<const bot::TemplatePermission> permissions) {
  std::vector<Overwrite> out;
  for (const auto& p : permissions) out.emplace_back(std::string(p.role_ref), p.allow, p.deny);
  return out;
}

// Walks each template from roles to categories to channels, gathering ids, role references and
// purposes on the way and comparing the totals at the end. The role references are collected
// before the first overwrite list is checked, because those lists may only point at them.
TEST(ServerTemplates, InvariantsHoldForAllThree) {
  // These are the values one entry may hold. 0x300C00 includes both 0x400 and 0x800, so a private
  // place gives its roles back the bit taken from "everyone" along with the others.
  const std::set<std::uint64_t> known_bits{0x400, 0x800, 0x300C00};
  std::set<std::string_view> ids;
  std::vector<std::string> order;
  for (const auto& t : bot::server_templates()) {
    SCOPED_TRACE(std::string(t.id));
    order.emplace_back(t.id);
    // The insertion reports false when the id is already in the set, so a repeated id fails here,
    // apart from the check on the order below.
    EXPECT_TRUE(ids.insert(t.id).second);
    EXPECT_FALSE(t.name_ar.empty() || t.name_en.empty() || t.description_ar.empty() || t.description_en.empty());

    // The set starts empty for each template: "owner" may stand in all three, but only once within
    // one.
    std::set<std::string_view> refs;
    for (const auto& role : t.roles) {
      EXPECT_TRUE(refs.insert(role.ref_id).second) << role.ref_id;
      EXPECT_TRUE(starts_with_emoji_then(role.name_ar, U' ')) << role.name_ar;
      EXPECT_TRUE(starts_with_emoji_then(role.name_en, U' ')) << role.name_en;
      // A colour has to fit in 24 bits, eight each for red, green and blue.
      EXPECT_LE(role.color, 0xFFFFFFU);
    }

    // An overwrite list is one of two patterns: a read-only place (only "everyone" denied 0x800), or
    // a private place ("everyone" denied 0x400 first, then roles allowed 0x300C00, nothing denied).
    const auto check_overwrites = [&](std::span<const bot::TemplatePermission> list, const std::string& where) {
      // An empty list passes without a check, which is how a category or channel without
      // overwrites of its own is accepted.
      for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& p = list[i];
        // A reference has to be "everyone" or a role of this same template; the id of a role that
        // exists only in another layout fails.
        EXPECT_TRUE(p.role_ref == bot::kEveryoneRoleRef || refs.count(p.role_ref) == 1) << where << ": " << p.role_ref;
        // Allow and deny are joined before the lookup, so an entry that sets neither fails too,
        // since 0 is not among the known values.
        EXPECT_TRUE(known_bits.count(p.allow | p.deny) == 1) << where;
        if (p.role_ref == bot::kEveryoneRoleRef) {
          // Demanding index 0 also rules out a second "everyone" entry further down the list.
          EXPECT_EQ(i, 0U) << where;
          EXPECT_EQ(p.allow, 0U) << where;
          EXPECT_TRUE(p.deny == 0x800 || p.deny == 0x400) << where;
          if (p.deny == 0x800) {
            EXPECT_EQ(list.size(), 1U) << where;
          } else {
            // A place closed to "everyone" must open for at least one role, or no entry in its
            // list would let anybody in.
            EXPECT_GT(list.size(), 1U) << where;
          }
        } else {
          EXPECT_EQ(p.allow, 0x300C00U) << where;
          EXPECT_EQ(p.deny, 0U) << where;
          // Together with the check above, this forces a list that names roles to begin with
          // "everyone". If a role stood first, its own deny would have to be 0 and 0x400 at the
          // same time.
          EXPECT_EQ(list[0].deny, 0x400U) << where;
        }
      }
    };

    // Purposes are counted over the whole template rather than per category, as a purpose may sit
    // in any of them.
    std::map<std::string_view, int> purposes;
    // Counted by walking the layout, so that the result of channel_count can be compared with a
    // number it did not produce itself.
    std::size_t channels = 0;
    for (const auto& category : t.categories) {
      EXPECT_TRUE(starts_with_emoji_then(category.name_ar, U' ')) << category.name_ar;
      EXPECT_TRUE(starts_with_emoji_then(category.name_en, U' ')) << category.name_en;
      check_overwrites(category.permissions, std::string(category.name_en));
      for (const auto& channel : category.channels) {
        ++channels;
        const std::string where(channel.name_en);
        EXPECT_TRUE(starts_with_emoji_then(channel.name_ar, U'-')) << channel.name_ar;
        EXPECT_TRUE(starts_with_emoji_then(channel.name_en, U'-')) << where;
        // Channel names join their words with dashes where category names use spaces, so a single
        // space anywhere in either language is an error.
        EXPECT_EQ(channel.name_ar.find(' '), std::string_view::npos) << channel.name_ar;
        EXPECT_EQ(channel.name_en.find(' '), std::string_view::npos) << where;
        check_overwrites(channel.permissions, where);
        if (channel.channel_type == bot::kVoiceChannel) {
          // Voice channels carry no topic and no purpose; the other two channel types must have a
          // topic that is not empty in both languages.
          EXPECT_FALSE(channel.topic_ar || channel.topic_en || channel.purpose) << where;
        } else {
          EXPECT_TRUE(channel.channel_type == bot::kTextChannel || channel.channel_type == bot::kAnnouncementChannel)
              << where;
          EXPECT_TRUE(channel.topic_ar && !channel.topic_ar->empty() && channel.topic_en && !channel.topic_en->empty())
              << where;
        }
        // A purpose not met before starts at 0 in the map, so its first channel makes it 1 and a
        // second one makes it 2.
        if (channel.purpose) ++purposes[*channel.purpose];
      }
    }
    EXPECT_EQ(channels, bot::channel_count(t));
    std::map<std::string_view, int> each_once;
    for (const auto purpose : bot::kChannelPurposes) each_once[purpose] = 1;
    // Comparing whole maps catches three mistakes at once: a purpose without a channel is absent
    // on the left, one used twice has the count 2, and one that is not in kChannelPurposes is an
    // extra key.
    EXPECT_EQ(purposes, each_once);
  }
  // The vector fixes the sequence as well as the set, so a new, removed or moved template fails
  // here.
  EXPECT_EQ(order, (std::vector<std::string>{"rp-basic", "rp-advanced", "rp-minimal"}));
}

// The totals are written out as numbers, so a row lost from a layout shows up even when everything
// left still keeps the invariants.
TEST(ServerTemplates, SummaryCounts) {
  using Counts = std::tuple<std::size_t, std::size_t, std::size_t>;
  // The three numbers are roles, categories and channels, in that order.
  const std::vector<std::pair<std::string_view, Counts>> cases{
      {"rp-basic", {8, 8, 23}}, {"rp-advanced", {19, 11, 50}}, {"rp-minimal", {4, 3, 9}}};
  for (const auto& [id, counts] : cases) {
    const auto& t = get(id);
    EXPECT_EQ(Counts(bot::role_count(t), bot::category_count(t), bot::channel_count(t)), counts) << id;
  }
}

// Literal values at fixed positions. Inserting or moving a role, category or channel shifts the
// indexes used below, so they have to be updated along with the layout.
TEST(ServerTemplates, RowsCheckedByHand) {
  // The index counts from zero and is used without a bounds check, so it must stay below the role
  // counts of 8, 19 and 4 expected in SummaryCounts.
  struct RoleRow {
    std::string_view template_id;
    std::size_t index;
    std::string_view ref_id, name_ar, name_en;
    std::uint32_t color;
  };
  // The first and last role of each template are among the rows: member is at 7 of 8, 18 of 19 and
  // 3 of 4.
  const std::vector<RoleRow> roles{
      {"rp-basic", 0, "owner", "👑 المالك", "👑 Owner", 0xE74063},
      {"rp-basic", 1, "admin", "🛡️ المشرف", "🛡️ Admin", 0xFF3722},
      {"rp-basic", 7, "member", "👤 عضو", "👤 Member", 0x60850B},
      {"rp-advanced", 0, "owner", "👑 المالك", "👑 Owner", 0xE74063},
      {"rp-advanced", 18, "member", "👤 عضو", "👤 Member", 0x60850B},
      {"rp-minimal", 0, "owner", "👑 المالك", "👑 Owner", 0xE74063},
      {"rp-minimal", 1, "admin", "🎖️ المشرف", "🎖️ Admin", 0x2183B3},
      {"rp-minimal", 3, "member", "👤 عضو", "👤 Member", 0x60850B},
  };
  for (const auto& row : roles) {
    const auto& role = get(row.template_id).roles[row.index];
    EXPECT_EQ(role.ref_id, row.ref_id) << row.template_id << " " << row.index;
    EXPECT_EQ(role.name_ar, row.name_ar) << row.template_id << " " << row.index;
    EXPECT_EQ(role.name_en, row.name_en) << row.template_id << " " << row.index;
    EXPECT_EQ(role.color, row.color) << row.template_id << " " << row.index;
  }

  // The same Arabic name in two categories of one template: names are not keys.
  const auto& advanced = get("rp-advanced");
  const auto& pd = advanced.categories[5];
  const auto& ems = advanced.categories[6];
  EXPECT_EQ(pd.name_en, "👮 Police Department");
  EXPECT_EQ(ems.name_en, "🚑 EMS Department");
  EXPECT_EQ(pd.channels[0].name_ar, "📋-الإعلانات");
  // The English names do differ, because each carries the prefix of its department.
  EXPECT_EQ(pd.channels[0].name_en, "📋-pd-announcements");
  EXPECT_EQ(ems.channels[0].name_ar, "📋-الإعلانات");
  EXPECT_EQ(ems.channels[0].name_en, "📋-ems-announcements");
  EXPECT_EQ(pd.channels[0].topic_en, "Internal PD announcements — patrol schedules, new policies, and alerts");
  EXPECT_EQ(ems.channels[0].topic_ar, "إعلانات قسم الإسعاف — جداول المناوبات، بروتوكولات جديدة، وتحديثات");

  // One overwrite list of each pattern.
  const auto& basic = get("rp-basic");
  EXPECT_EQ(basic.categories[0].name_ar, "📢 الإعلانات");
  EXPECT_EQ(overwrites(basic.categories[0].permissions), (std::vector<Overwrite>{{"everyone", 0, 0x800}}));
  EXPECT_EQ(basic.categories[3].name_en, "🎭 Roleplay");
  EXPECT_EQ(overwrites(basic.categories[3].permissions),
            (std::vector<Overwrite>{{"everyone", 0, 0x400},
                                    {"whitelisted", 0x300C00, 0},
                                    {"moderator", 0x300C00, 0},
                                    {"admin", 0x300C00, 0},
                                    {"owner", 0x300C00, 0}}));
  // The same private pattern with two more roles, staff and senior_mod. Their places in the list
  // count, as the comparison follows the order.
  EXPECT_EQ(overwrites(advanced.categories[4].permissions),
            (std::vector<Overwrite>{{"everyone", 0, 0x400},
                                    {"whitelisted", 0x300C00, 0},
                                    {"staff", 0x300C00, 0},
                                    {"moderator", 0x300C00, 0},
                                    {"senior_mod", 0x300C00, 0},
                                    {"admin", 0x300C00, 0},
                                    {"owner", 0x300C00, 0}}));
  const auto& minimal = get("rp-minimal");
  const auto& rules = minimal.categories[0].channels[0];
  EXPECT_EQ(rules.name_ar, "📜-القوانين");
  // Having no purpose here is allowed: the invariants only ask that each purpose sits on exactly
  // one channel of the template, not on this one.
  EXPECT_EQ(rules.purpose, std::nullopt);
  // 2048 is 0x800, the read-only pattern.
  EXPECT_EQ(overwrites(rules.permissions), (std::vector<Overwrite>{{"everyone", 0, 2048}}));
  // Here the channel itself is read-only and its category has no overwrites, whereas rp-basic puts
  // the same pattern on the category.
  EXPECT_TRUE(minimal.categories[0].permissions.empty());
  const auto& voice = minimal.categories[0].channels[3];
  EXPECT_EQ(voice.name_ar, "🔊-صوتي");
  EXPECT_EQ(voice.channel_type, "voice");
  EXPECT_TRUE(voice.permissions.empty());

  // One topic pair of each template, and a purpose with it.
  const auto& punishments = basic.categories[7].channels[1];
  EXPECT_EQ(punishments.name_en, "📝-punishment-log");
  EXPECT_EQ(punishments.purpose, "logsChannelId");
  EXPECT_EQ(punishments.topic_ar, "سجل العقوبات الإدارية — بان، كيك، تحذيرات، مع الأسباب");
  EXPECT_EQ(punishments.topic_en, "Admin punishment log — bans, kicks, warnings, with reasons");
  const auto& commands = advanced.categories[1].channels[4];
  EXPECT_EQ(commands.name_ar, "🤖-أوامر-البوت");
  EXPECT_EQ(commands.topic_ar, "استخدم أوامر البوت هنا — /status /players وغيرها بدون إزعاج القنوات الأخرى");
  EXPECT_EQ(commands.topic_en, "Use bot commands here — /status /players and more without cluttering other channels");
  EXPECT_EQ(rules.topic_ar, "قوانين السيرفر — اقرأها قبل اللعب");
  EXPECT_EQ(rules.topic_en, "Server rules — read before playing");

  EXPECT_EQ(basic.name_ar, "سيرفر RP أساسي");
  EXPECT_EQ(advanced.description_en, "Advanced template with all departments, organizations, and gangs");
  EXPECT_EQ(minimal.description_ar, "قالب بسيط للمجتمعات الصغيرة");
}

// Ids are compared whole and byte for byte. The refused ones cover another letter case, a space at
// either end, a mere prefix, the empty text and a trailing line break.
TEST(ServerTemplates, FindsOnlyExactIds) {
  for (const std::string_view id : {"rp-basic", "rp-advanced", "rp-minimal"}) {
    const auto* found = bot::find_server_template(id);
    // This has to stop the test on null, because the next line reads through the pointer.
    ASSERT_NE(found, nullptr) << id;
    EXPECT_EQ(found->id, id);
  }
  for (const std::string_view id : {"RP-BASIC", "rp-basic ", " rp-basic", "rp", "", "rp-basic\n"}) {
    EXPECT_EQ(bot::find_server_template(id), nullptr) << "'" << id << "'";
  }
  // A text that only matches through its first bytes is no match either.
  EXPECT_EQ(bot::find_server_template(std::string_view("rp-basic\0x", 10)), nullptr);
}

TEST(ServerTemplates, LanguageAndChannelTypes) {
  const auto& channel = get("rp-basic").categories[0].channels[0];
  EXPECT_EQ(bot::template_name(channel, bot::TemplateLanguage::arabic), "📜-القوانين");
  EXPECT_EQ(bot::template_name(channel, bot::TemplateLanguage::english), "📜-rules");
  // The topic is compared with the channel's own field, so this shows which language is picked and
  // not what the text says.
  EXPECT_EQ(bot::template_topic(channel, bot::TemplateLanguage::english), channel.topic_en);
  EXPECT_EQ(bot::template_topic(channel, bot::TemplateLanguage::arabic), channel.topic_ar);

  // 5, 2 and 0 are Discord's numbers for announcement, voice and text channels. The match is
  // exact, and whatever is not recognised becomes a text channel: "Voice" with a capital gives 0,
  // and so do "category" and the empty text.
  const std::vector<std::pair<std::string_view, int>> types{
      {"announcement", 5}, {"voice", 2}, {"text", 0}, {"Voice", 0}, {"category", 0}, {"", 0}};
  for (const auto& [type, expected] : types) EXPECT_EQ(bot::discord_channel_type(type), expected) << type;
}

}  // namespace
