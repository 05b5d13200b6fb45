/*
 * Drives the secure store and the OAuth sign-in commands by name with JSON arguments, as a caller
 * of the command layer does. The store tests compare the answers with the raw ".auth" file,
 * covering protected values, the older base64-only form, and files that are damaged or unreadable.
 * The OAuth tests also look into the shared OAuthState, where the pending state and the PKCE
 * verifier stay between commands. Browser launches go to a FakeOpener, which must exist before the
 * command runs.
 */
#include "commands/auth/oauth.hpp"
#include "commands/auth/oauth_state.hpp"
#include "core/encoding.hpp"
#include "support/fake_opener.hpp"
#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace qbh {
namespace {

namespace stdfs = std::filesystem;
using qbh::testing::mode_of;
using testing::read_text;
using testing::write_text;

// Gives the plain form of a stored value. Tests use it to write such files by hand and to show
// that newly written values are more than base64.
std::string base64_of(const std::string& text) { return encoding::base64_encode(encoding::as_bytes(text)); }


class SecureStore : public ::testing::Test {
 protected:
  stdfs::path auth_file() { return app.xdg().app_data_dir() / ".auth"; }
  nlohmann::json stored() { return nlohmann::json::parse(read_text(auth_file())); }
  // A failed command is reported here without ending the test, and null is returned. A caller that
  // expects null therefore still fails, through this check.
  Json ok(const std::string& name, const Json& args = Json::object()) {
    auto result = app.call(name, args);
    EXPECT_TRUE(result.ok()) << name << ": " << result.error();
    return result.ok() ? *result : Json();
  }
  testing::TestApp app;
};

TEST_F(SecureStore, FreshInstallationReadsEmptyAndWritesNothing) {
  EXPECT_TRUE(ok("secure_store_get", {{"key", "anything"}}).is_null());
  EXPECT_TRUE(ok("get_tokens").is_null());
  EXPECT_EQ(ok("has_tokens"), false);
  EXPECT_TRUE(stdfs::is_directory(app.xdg().app_data_dir()));
  EXPECT_FALSE(stdfs::exists(auth_file()));
  // Deleting from a store that has no file yet succeeds and must not create one.
  EXPECT_TRUE(ok("secure_store_delete", {{"key", "absent"}}).is_null());
  EXPECT_FALSE(stdfs::exists(auth_file()));
}

TEST_F(SecureStore, TokensRoundTripProtectedOnDisk) {
  EXPECT_TRUE(ok("save_tokens", {{"accessToken", "acc-1"}, {"refreshToken", "ref-1"}}).is_null());
  // Saving takes camelCase argument names, but the answer uses the snake_case keys under which the
  // tokens lie in the store.
  EXPECT_EQ(ok("get_tokens"), (Json{{"access_token", "acc-1"}, {"refresh_token", "ref-1"}}));
  EXPECT_EQ(ok("has_tokens"), true);

  // Compact, sorted, values protected: neither token is readable from the file.
  const std::string text = read_text(auth_file());
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_LT(text.find("access_token"), text.find("refresh_token"));
  EXPECT_EQ(text.find(base64_of("acc-1")), std::string::npos);
  EXPECT_EQ(text.find("acc-1"), std::string::npos);
  EXPECT_EQ(mode_of(auth_file()), 0600U);
  EXPECT_EQ(mode_of(app.xdg().app_data_dir()), 0700U);

  // An unrelated key shows that clear_tokens removes just the two token members: three are stored
  // before it, one after.
  ok("secure_store_set", {{"key", "other"}, {"value", "kept"}});
  EXPECT_TRUE(ok("clear_tokens").is_null());
  EXPECT_TRUE(ok("get_tokens").is_null());
  EXPECT_EQ(ok("has_tokens"), false);
  const auto after = stored();
  EXPECT_EQ(after.size(), 1U);
  EXPECT_TRUE(after.contains("other"));
}

TEST_F(SecureStore, OneTokenAloneIsNoSignIn) {
  // The token commands and the general store commands share the same keys, so this sets up half a
  // sign-in. Both tokens are needed before either token command reports one.
  ok("secure_store_set", {{"key", "access_token"}, {"value", "only"}});
  EXPECT_TRUE(ok("get_tokens").is_null());
  EXPECT_EQ(ok("has_tokens"), false);
}

TEST_F(SecureStore, DeviceIdIsCreatedOnceAndKept) {
  const auto first = ok("get_or_create_device_id");
  const auto second = ok("get_or_create_device_id");
  ASSERT_TRUE(first.is_string());
  EXPECT_EQ(first.get<std::string>().size(), 36U);
  EXPECT_EQ(first, second);
  EXPECT_EQ(ok("secure_store_get", {{"key", "device_id"}}), first);
}

TEST_F(SecureStore, PlainFormIsReadAndOtherMembersSurviveWrites) {
  // The two tokens are in plain base64 and "counter" is not a string at all. Reading has to accept
  // plain values beside protected ones, and a member of another type reads as null but must not be
  // dropped.
  write_text(auth_file(), nlohmann::json{{"access_token", base64_of("legacy-acc")},
                                         {"refresh_token", base64_of("legacy-ref")},
                                         {"counter", 42}}
                              .dump());
  EXPECT_EQ(ok("get_tokens"), (Json{{"access_token", "legacy-acc"}, {"refresh_token", "legacy-ref"}}));
  EXPECT_TRUE(ok("secure_store_get", {{"key", "counter"}}).is_null());

  ok("secure_store_set", {{"key", "fresh"}, {"value", "new-value"}});
  const auto after = stored();
  EXPECT_EQ(after["counter"], 42);
  // Writing one key leaves the others in the form they had: the old token stays plain base64, and
  // only the new value is protected.
  EXPECT_EQ(after["access_token"], base64_of("legacy-acc"));
  EXPECT_NE(after["fresh"], base64_of("new-value"));
  EXPECT_EQ(ok("secure_store_get", {{"key", "fresh"}}), "new-value");
  EXPECT_EQ(ok("secure_store_get", {{"key", "access_token"}}), "legacy-acc");
}

TEST_F(SecureStore, UndecodableMembersFailWithTheirCause) {
  // The first value has characters outside the base64 alphabet, so decoding stops there. The
  // second decodes well, but the byte 0xFF can't occur in UTF-8, so it fails one step later with a
  // different cause.
  write_text(auth_file(), nlohmann::json{{"bad_base64", "!!not base64!!"}, {"bad_utf8", base64_of("\xff\xfe")}}.dump());
  auto bad_base64 = app.call("secure_store_get", {{"key", "bad_base64"}});
  ASSERT_FALSE(bad_base64.ok());
  EXPECT_EQ(bad_base64.error().rfind("Failed to decode: ", 0), 0U) << bad_base64.error();
  auto bad_utf8 = app.call("secure_store_get", {{"key", "bad_utf8"}});
  ASSERT_FALSE(bad_utf8.ok());
  EXPECT_EQ(bad_utf8.error().rfind("Invalid UTF-8: ", 0), 0U) << bad_utf8.error();
}

TEST_F(SecureStore, DamagedFileReadsEmptyAndIsKeptAsideOnWrite) {
  // One text is cut off in the middle of a string. The other is well-formed but nests 400,000
  // arrays, enough to exhaust the stack of a parser that recurses without a limit; it has to count
  // as damaged too.
  const std::vector<std::string> damaged = {
      "{\"access_token\": \"trunc",
      "{\"access_token\": " + std::string(400'000, '[') + std::string(400'000, ']') + "}",
  };
  for (const auto& content : damaged) {
    SCOPED_TRACE(content.substr(0, 20));
    testing::TestApp fresh;
    const auto file = fresh.xdg().app_data_dir() / ".auth";
    write_text(file, content);
    auto read = fresh.call("secure_store_get", {{"key", "access_token"}});
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_TRUE(read->is_null());
    ASSERT_TRUE(fresh.call("secure_store_set", {{"key", "k"}, {"value", "v"}}).ok());
    EXPECT_EQ(nlohmann::json::parse(read_text(file)).size(), 1U);
    bool kept = false;
    for (const auto& entry : stdfs::directory_iterator(fresh.xdg().app_data_dir())) {
      if (entry.path().filename().string().rfind(".auth.damaged-", 0) == 0) kept = read_text(entry.path()) == content;
    }
    EXPECT_TRUE(kept);
  }
}

TEST_F(SecureStore, DamagedFilesWithinOneSecondEachKeepTheirOwnCopy) {
  const std::vector<std::string> damaged = {"{\"first\": ", "[\"second\""};
  for (const auto& text : damaged) {
    // The second round damages the file that the first round's write had just repaired, so two
    // copies are set aside in quick succession and need different names.
    write_text(auth_file(), text);
    ok("secure_store_set", {{"key", "k"}, {"value", "v"}});
  }
  std::vector<std::string> kept;
  for (const auto& entry : stdfs::directory_iterator(app.xdg().app_data_dir())) {
    if (entry.path().filename().string().rfind(".auth.damaged-", 0) == 0) kept.push_back(read_text(entry.path()));
  }
  // Folder iteration has no fixed order, so the copies are sorted before comparing; '[' (0x5B)
  // comes before '{' (0x7B).
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<std::string>{"[\"second\"", "{\"first\": "}));
}

TEST_F(SecureStore, UnreadableFileReadsEmptyButIsNeverReplaced) {
  // A folder in place of the file can't be read, not even by root.
  stdfs::create_directories(auth_file() / "inside");
  EXPECT_TRUE(ok("secure_store_get", {{"key", "access_token"}}).is_null());
  // Reading may answer as if the store were empty, but a write built on that answer would lose
  // whatever is there. Set and delete therefore fail, unlike with a damaged file, whose content
  // can be copied aside first.
  auto write = app.call("secure_store_set", {{"key", "k"}, {"value", "v"}});
  EXPECT_FALSE(write.ok());
  auto remove = app.call("secure_store_delete", {{"key", "k"}});
  EXPECT_FALSE(remove.ok());
  EXPECT_TRUE(stdfs::is_directory(auth_file() / "inside"));
}

TEST(Pkce, Rfc7636AppendixBPair) {
  EXPECT_EQ(auth::pkce_challenge_for("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(OAuth, StateAndChallengeAreFreshAndKept) {
  testing::TestApp app;
  auto state1 = app.call("generate_oauth_state");
  auto state2 = app.call("generate_oauth_state");
  ASSERT_TRUE(state1.ok() && state2.ok());
  const std::string s = state1->get<std::string>();
  ASSERT_EQ(s.size(), 36U);
  EXPECT_EQ(s[8], '-');
  EXPECT_EQ(s[13], '-');
  EXPECT_EQ(s[18], '-');
  EXPECT_EQ(s[23], '-');
  EXPECT_EQ(s[14], '4');
  EXPECT_NE(*state1, *state2);

  // This is a reference to the live state, so the checks after clear_oauth_state see its effect.
  // The second generated state has replaced the first.
  auto& oauth = app.handle().get<auth::OAuthState>();
  EXPECT_EQ(oauth.pending_state.copy(), state2->get<std::string>());

  auto challenge1 = app.call("generate_pkce_challenge");
  auto challenge2 = app.call("generate_pkce_challenge");
  ASSERT_TRUE(challenge1.ok() && challenge2.ok());
  EXPECT_EQ((*challenge1)["code_challenge_method"], "S256");
  EXPECT_FALSE(challenge1->contains("code_verifier"));
  const std::string c = (*challenge2)["code_challenge"].get<std::string>();
  // A SHA-256 hash has 32 bytes, or 256 bits; at 6 bits per character that takes 43 base64url
  // characters without padding.
  EXPECT_EQ(c.size(), 43U);
  EXPECT_EQ(c.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
  EXPECT_NE((*challenge1)["code_challenge"], (*challenge2)["code_challenge"]);
  // The kept verifier is the one behind the last challenge.
  const auto verifier = oauth.pkce_verifier.copy();
  ASSERT_TRUE(verifier.has_value());
  EXPECT_EQ(verifier->size(), 43U);
  EXPECT_EQ(auth::pkce_challenge_for(*verifier), c);

  auto cleared = app.call("clear_oauth_state");
  ASSERT_TRUE(cleared.ok());
  EXPECT_TRUE(cleared->is_null());
  EXPECT_FALSE(oauth.pending_state.has_value());
  EXPECT_FALSE(oauth.pkce_verifier.has_value());
}

TEST(OAuth, BrowserGetsTheAddressAsOneArgument) {
  testing::TestApp app;
  testing::FakeOpener opener;
  // The address holds characters a shell would act on: &, $(), ;, quotes, | and a space. Passed
  // through a shell it would be split or run; it has to arrive whole as a single argument.
  const std::string url = "https://sign-in.example/auth?a=1&b=$(touch /tmp/x);c='d' \"e\" f|g";
  auto result = app.call("open_oauth_browser", {{"url", url}});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(opener.arguments(), std::vector<std::string>{url});
}

TEST(OAuth, FailedLaunchIsAnError) {
  testing::TestApp app;
  testing::FakeOpener opener(4);
  auto result = app.call("open_oauth_browser", {{"url", "https://x.example/"}});
  EXPECT_FALSE(result.ok());
}

}  // namespace
}  // namespace qbh
