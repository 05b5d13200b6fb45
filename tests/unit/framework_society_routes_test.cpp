/*
 * Tests the society accounts and their history over HTTP, with the table contents checked by SQL.
 * The common rule is that a balance and its history row change together: a refused or failed
 * change leaves both as they were, and an accepted one adds one row with the balance that follows
 * from it. The tests approach this from several sides, through the limits of the 64-bit range, an
 * insert made to fail by a trigger, and many clients changing one account at once. Posting an
 * existing name resets that account but keeps its history.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/framework_api.hpp"

namespace {

using qbh::testing::FrameworkApiHarness;

TEST(FrameworkSocietyRoutes, AccountsOverLoopback) {
  FrameworkApiHarness api;
  // A balance may be created negative, but a change must not end below zero. From 100, -101 is
  // refused and -100 leaves exactly 0. From -100, a deposit of 50 would leave -50 and is refused
  // too. The history then holds ids 1 and 2 only, so the refused changes wrote no rows. The last
  // POST of police replaces the label and sets the missing balance to 0, and both history rows
  // remain.
  api.run({
      {"none yet", "GET", "/api/society", std::nullopt, 200, R"({"accounts":[]})"},
      {"no name", "POST", "/api/society", R"({"label":"Police"})", 400, R"({"error":"Missing 'name'"})"},
      {"no label", "POST", "/api/society", R"({"name":"police"})", 400, R"({"error":"Missing 'label'"})"},
      {"create", "POST", "/api/society", R"({"name":"police","label":"Police","balance":100})", 201,
       R"({"balance":100,"label":"Police","name":"police","updated_at":"<int>"})"},
      {"create another", "POST", "/api/society", R"({"name":"ambulance","label":"EMS","balance":-100})", 201,
       R"({"balance":-100,"label":"EMS","name":"ambulance","updated_at":"<int>"})"},
      {"listed by name", "GET", "/api/society", std::nullopt, 200,
       R"({"accounts":[{"balance":-100,"label":"EMS","name":"ambulance","updated_at":"<int>"},{"balance":100,"label":"Police","name":"police","updated_at":"<int>"}]})"},
      {"unknown account", "GET", "/api/society/mechanic", std::nullopt, 404, R"({"error":"Society account not found: mechanic"})"},
      {"fraction written as 10.0", "PUT", "/api/society/police", R"({"amount":10.0,"citizenid":"C1"})", 400, R"({"error":"Missing or invalid 'amount'"})"},
      {"amount in a string", "PUT", "/api/society/police", R"({"amount":"10","citizenid":"C1"})", 400, R"({"error":"Missing or invalid 'amount'"})"},
      {"no citizenid", "PUT", "/api/society/police", R"({"amount":10})", 400, R"({"error":"Missing 'citizenid'"})"},
      {"change of nobody", "PUT", "/api/society/mechanic", R"({"amount":10,"citizenid":"C1"})", 404, R"({"error":"Society account not found: mechanic"})"},
      {"too much", "PUT", "/api/society/police", R"({"amount":-101,"citizenid":"C1"})", 400, R"({"error":"Insufficient society funds"})"},
      {"down to zero", "PUT", "/api/society/police", R"({"amount":-100,"citizenid":"C1","reason":"fuel"})", 200,
       R"({"amount":-100,"balance":0,"name":"police","reason":"fuel"})"},
      {"default reason", "PUT", "/api/society/police", R"({"amount":40,"citizenid":"C2","reason":5})", 200,
       R"({"amount":40,"balance":40,"name":"police","reason":"society_update"})"},
      {"negative account refuses a deposit that leaves it below zero", "PUT", "/api/society/ambulance", R"({"amount":50,"citizenid":"C1"})", 400,
       R"({"error":"Insufficient society funds"})"},
      {"history, newest first", "GET", "/api/society/police/transactions", std::nullopt, 200,
       R"({"total":2,"transactions":[{"account_name":"police","amount":40,"balance_after":40,"citizenid":"C2","created_at":"<int>","id":2,"reason":"society_update"},{"account_name":"police","amount":-100,"balance_after":0,"citizenid":"C1","created_at":"<int>","id":1,"reason":"fuel"}]})"},
      {"history page", "GET", "/api/society/police/transactions?limit=1&offset=1", std::nullopt, 200, "...{\"total\":2,\"transactions\":[{"},
      {"nobody's history", "GET", "/api/society/mechanic/transactions", std::nullopt, 200, R"({"total":0,"transactions":[]})"},
      {"reset without balance", "POST", "/api/society", R"({"name":"police","label":"LSPD"})", 201,
       R"({"balance":0,"label":"LSPD","name":"police","updated_at":"<int>"})"},
      {"history kept", "GET", "/api/society/police/transactions?limit=abc", std::nullopt, 200, "...{\"total\":2,"},
  });
}

// A balance that is given must be an integer: anything else used to reset an existing account to 0.
TEST(FrameworkSocietyRoutes, GivenBalanceMustBeAnInteger) {
  struct Case {
    const char* name;
    const char* balance;  // the member's JSON text; nullptr: no member
    int status;
    const char* stored;   // the balance afterwards
  };
  // The refused cases expect the 500 the account started with. The two numbers just outside the
  // range differ by one from the smallest and largest values accepted at the end of the table.
  const std::vector<Case> cases = {
      {"digits in a string", R"("1000000")", 400, "500"},
      {"a fraction", "1.5", 400, "500"},
      {"a whole number written with a fraction", "7.0", 400, "500"},
      {"an exponent", "1e3", 400, "500"},
      {"2^63", "9223372036854775808", 400, "500"},
      {"below -2^63", "-9223372036854775809", 400, "500"},
      {"true", "true", 400, "500"},
      {"an object", R"({"amount":1})", 400, "500"},
      {"null resets", "null", 201, "0"},
      {"missing resets", nullptr, 201, "0"},
      {"the smallest", "-9223372036854775808", 201, "-9223372036854775808"},
      {"the largest", "9223372036854775807", 201, "9223372036854775807"},
  };
  FrameworkApiHarness api;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The account and its one history row are rebuilt for each case, so no result depends on the
    // case before. updated_at is set to 1, a value the clock will not produce, which makes any
    // write to the row visible.
    api.sql("DELETE FROM framework_society_accounts; DELETE FROM framework_society_transactions;"
            "INSERT INTO framework_society_accounts (name, label, balance, updated_at) VALUES ('police', 'Police', 500, 1);"
            "INSERT INTO framework_society_transactions (account_name, citizenid, amount, reason, balance_after) "
            "VALUES ('police', 'C1', 500, 'opening', 500)");
    std::string body = R"({"name":"police","label":"LSPD")";
    // The body is put together as text so that forms like 7.0, 1e3 or 2^63 reach the server
    // exactly as written. A nullptr leaves the member out, which is a different request from
    // sending null.
    if (c.balance != nullptr) body += std::string(R"(,"balance":)") + c.balance;
    body += "}";
    const auto answer = api.post("/api/society", body);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (c.status == 400) {
      EXPECT_EQ(answer.body, R"({"error":"Missing or invalid 'balance'"})");
      // The request carried the label LSPD. Finding Police and the time 1 still there shows that
      // the refusal came before anything was written, not just that the balance was spared.
      EXPECT_EQ(api.column("SELECT label || ' ' || updated_at FROM framework_society_accounts"), std::vector<std::string>{"Police 1"});
    } else {
      // Comparing the written digits keeps the largest and smallest integers exact, with no
      // conversion in between that could round them.
      EXPECT_EQ(answer.json()["balance"].dump(), c.stored);
    }
    EXPECT_EQ(api.column("SELECT balance FROM framework_society_accounts"), std::vector<std::string>{c.stored});
    // The opening row must survive both outcomes, and a reset must not add a history row of its
    // own.
    EXPECT_EQ(api.column("SELECT count(*) FROM framework_society_transactions"), std::vector<std::string>{"1"});
  }
}

// Changes within one second: the history still lists the newest first, the paging stays exact.
TEST(FrameworkSocietyRoutes, HistoryOfOneSecondIsNewestFirst) {
  FrameworkApiHarness api;
  api.post("/api/society", R"({"name":"police","label":"Police"})");
  for (int i = 1; i <= 5; ++i) {
    // The account starts at 0 and receives 1 to 5 in turn, so the change with amount i gets
    // history id i.
    ASSERT_EQ(api.put("/api/society/police", R"({"amount":)" + std::to_string(i) + R"(,"citizenid":"C1"})").status, 200);
  }
  // Giving all rows the same time leaves the id as what decides between them, however long the
  // requests above took.
  api.sql("UPDATE framework_society_transactions SET created_at = 1700000000");
  // Returns the ids of one page in the order of the reply, so that order and page limits are
  // checked in one comparison.
  const auto ids = [&](const std::string& query) {
    std::vector<std::int64_t> found;
    const auto page = api.get("/api/society/police/transactions" + query).json();
    for (const auto& row : page["transactions"]) {
      found.push_back(row["id"].get<std::int64_t>());
    }
    return found;
  };
  EXPECT_EQ(ids(""), (std::vector<std::int64_t>{5, 4, 3, 2, 1}));
  // From 5, 4, 3, 2, 1 the offset skips 5 and 4, and the limit then takes 3 and 2.
  EXPECT_EQ(ids("?limit=2&offset=2"), (std::vector<std::int64_t>{3, 2}));
}

TEST(FrameworkSocietyRoutes, BalanceOutsideSixtyFourBitsIsRefusedAndNothingWritten) {
  FrameworkApiHarness api;
  // The largest signed 64-bit integer ends in 5807. A balance ending in 5000 plus 1000 would pass
  // it, while adding 807 reaches it exactly and must be accepted. The message names both operands,
  // not a sum that does not fit.
  api.run({
      {"rich", "POST", "/api/society", R"({"name":"bank","label":"Bank","balance":9223372036854775000})", 201, "...{"},
      {"overflow", "PUT", "/api/society/bank", R"({"amount":1000,"citizenid":"C1"})", 400,
       R"({"error":"Society balance out of range: 9223372036854775000 and 1000 together do not fit a signed 64-bit integer"})"},
      {"up to the largest", "PUT", "/api/society/bank", R"({"amount":807,"citizenid":"C1"})", 200,
       R"({"amount":807,"balance":9223372036854775807,"name":"bank","reason":"society_update"})"},
  });
  // The balance is one above the smallest 64-bit integer, so -2 would go one below the range. The
  // reply must speak of the range and not of insufficient funds, although the result would be
  // negative as well.
  api.sql("INSERT INTO framework_society_accounts (name, label, balance) VALUES ('debt', 'Debt', -9223372036854775807)");
  api.run({{"underflow", "PUT", "/api/society/debt", R"({"amount":-2,"citizenid":"C1"})", 400,
            "...{\"error\":\"Society balance out of range: "}});
  // Only the accepted change of 807 has a row. The overflow and the underflow were refused without
  // leaving a trace in the history.
  EXPECT_EQ(api.column("SELECT count(*) FROM framework_society_transactions"), std::vector<std::string>{"1"});
  EXPECT_EQ(api.column("SELECT balance FROM framework_society_accounts WHERE name = 'debt'"),
            std::vector<std::string>{"-9223372036854775807"});
}

TEST(FrameworkSocietyRoutes, FailedHistoryRowLeavesTheBalance) {
  FrameworkApiHarness api;
  api.post("/api/society", R"({"name":"police","label":"Police","balance":100})");
  // The trigger aborts the insert of the history row while updates of the account still work, so
  // the failure hits just one half of the change.
  api.sql("CREATE TRIGGER no_history BEFORE INSERT ON framework_society_transactions BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  api.run({{"history insert fails", "PUT", "/api/society/police", R"({"amount":5,"citizenid":"C1"})", 500,
            R"({"error":"Failed to log society transaction: disk says no"})"}});
  // A balance of 105 here would mean that the update was kept without its history row. The two
  // writes must succeed or be undone together.
  EXPECT_EQ(api.column("SELECT balance FROM framework_society_accounts"), std::vector<std::string>{"100"});
}

TEST(FrameworkSocietyRoutes, ConcurrentChangesOfOneAccountAllCount) {
  FrameworkApiHarness api;
  api.post("/api/society", R"({"name":"police","label":"Police","balance":0})");
  constexpr int kClients = 8;
  constexpr int kChanges = 1000;
  // All clients draw their change numbers from this one counter, so each number below kChanges is
  // sent exactly once, however the threads are scheduled.
  std::atomic<int> next{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    // The threads use the harness and both counters by reference, so they have to be joined before
    // this function leaves its scope.
    clients.emplace_back([&] {
      for (int i = next++; i < kChanges; i = next++) {
        // Deposits of 1 to 3 and every tenth a withdrawal of 1: the sum is known, and no change
        // can be refused, since the balance only falls by 1 after at least nine deposits.
        const int amount = i % 10 == 9 ? -1 : 1 + i % 3;
        const auto answer = api.put("/api/society/police", R"({"amount":)" + std::to_string(amount) + R"(,"citizenid":"C)" +
                                                               std::to_string(i) + "\"}");
        // Failures are only counted here and judged after the join, in the main thread.
        if (answer.status != 200) ++refused;
      }
    });
  }
  // The checks below read final values, so no client may still be sending.
  for (auto& client : clients) client.join();
  std::int64_t expected = 0;
  // Repeats the formula of the clients without any concurrency. The 900 deposits add up to 1800
  // and the 100 withdrawals take 100, which makes 1700.
  for (int i = 0; i < kChanges; ++i) expected += i % 10 == 9 ? -1 : 1 + i % 3;
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(api.get("/api/society/police").json()["balance"], expected);
  // Together with the balance this rules out a change that counted but was not recorded, and one
  // that was recorded twice.
  EXPECT_EQ(api.column("SELECT count(*) FROM framework_society_transactions"), std::vector<std::string>{"1000"});
  // Every history row continues from the one before it.
  EXPECT_EQ(api.column("SELECT count(*) FROM framework_society_transactions t JOIN framework_society_transactions p "
                       "ON p.id = t.id - 1 WHERE t.balance_after != p.balance_after + t.amount"),
            std::vector<std::string>{"0"});
}

}  // namespace
