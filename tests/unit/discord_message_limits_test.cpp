// Clipping member and peer text to Discord's limits, counted in characters.
#include "core/text_match.hpp"
#include "core/utf8.hpp"
#include "discord/message_limits.hpp"
#include "support/long_text.hpp"

#include <gtest/gtest.h>

namespace qbh::discord {
namespace {

namespace limits = message_limits;

using testing::repeated;

// Counts code points: "ع" is one here but two bytes in UTF-8, so size() would report twice as
// much.
std::size_t chars(const std::string& text) { return text::code_point_count(text); }

TEST(MessageLimits, EachTextIsClippedToItsOwnLimitInCharacters) {
  Embed embed;
  embed.with_title(repeated("ع", 300)).with_description(repeated("é", 5000)).with_footer(repeated("x", 2100));
  embed.with_field(repeated("n", 300), repeated("ق", 1100));
  const Embed fitted = fit_embed(embed);
  // The ellipsis counts towards the limit: 300 letters become 255 plus "…", 256 in all.
  EXPECT_EQ(*fitted.title, repeated("ع", 255) + "…");
  EXPECT_EQ(chars(*fitted.footer), limits::kFooterText);
  EXPECT_EQ(chars(fitted.fields[0].name), limits::kFieldName);
  EXPECT_EQ(fitted.fields[0].value, repeated("ق", 1023) + "…");
  // Clipping each text to its own limit is not enough: 256 + 4096 + 2048 + 256 + 1024 = 7680,
  // still 1680 over the total of 6000. The other texts are expected at their full limits, so the
  // description has to give up the rest.
  EXPECT_LE(embed_text_length(fitted), limits::kEmbedTotal);
  EXPECT_TRUE(utf8::is_valid(*fitted.description));
}

TEST(MessageLimits, AnEmbedWithinEveryLimitIsLeftAlone) {
  Embed embed;
  // Texts exactly at their limits must pass untouched, without an ellipsis. The sum is 256 + 4096
  // + 1 + 1024 + 1 + 1 = 5379, below the total as well.
  embed.with_title(repeated("ع", 256)).with_description(repeated("d", 4096));
  embed.with_field("a", repeated("v", 1024)).with_field("b", "w", true);
  const Embed fitted = fit_embed(embed);
  EXPECT_EQ(fitted.to_json(), embed.to_json());
}

TEST(MessageLimits, AnEmbedOverTheTotalGivesUpDescriptionThenTheLastFields) {
  Embed embed;
  embed.with_title("t").with_description(repeated("d", 1000));
  for (int i = 0; i < 6; ++i) embed.with_field("f", repeated("v", 1000));
  // 1 + 1000 + 6 × 1001 = 7007: 1007 too many, 999 of them the description's, 8 the last field's.
  const Embed fitted = fit_embed(embed);
  EXPECT_EQ(embed_text_length(fitted), limits::kEmbedTotal);
  EXPECT_EQ(chars(*fitted.description), 1U);
  EXPECT_EQ(chars(fitted.fields[5].value), 992U);
  // Cutting starts from the end and stops once enough is gone, so the fields before the last keep
  // their full text.
  EXPECT_EQ(fitted.fields[4].value, repeated("v", 1000));
  EXPECT_EQ(fitted.fields[0].value, repeated("v", 1000));
}

TEST(MessageLimits, ContentIsClippedToTwoThousandCharacters) {
  EXPECT_EQ(fit_content(repeated("ش", 2000)), repeated("ش", 2000));
  // One letter too many costs two, because the ellipsis needs a place: 1999 + 1 = 2000.
  EXPECT_EQ(fit_content(repeated("ش", 2001)), repeated("ش", 1999) + "…");
  EXPECT_EQ(fit_content(""), "");
}

}  // namespace
}  // namespace qbh::discord
