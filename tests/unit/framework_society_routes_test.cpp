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
      {"history", "GET", "/api/society/police/transactions", std::nullopt, 200,
       R"({"total":2,"transactions":[{"account_name":"police","amount":-100,"balance_after":0,"citizenid":"C1","created_at":"<int>","id":1,"reason":"fuel"},{"account_name":"police","amount":40,"balance_after":40,"citizenid":"C2","created_at":"<int>","id":2,"reason":"society_update"}]})"},
      {"history page", "GET", "/api/society/police/transactions?limit=1&offset=1", std::nullopt, 200, "...{\"total\":2,\"transactions\":[{"},
      {"nobody's history", "GET", "/api/society/mechanic/transactions", std::nullopt, 200, R"({"total":0,"transactions":[]})"},
      {"reset without balance", "POST", "/api/society", R"({"name":"police","label":"LSPD","balance":"500"})", 201,
       R"({"balance":0,"label":"LSPD","name":"police","updated_at":"<int>"})"},
      {"history kept", "GET", "/api/society/police/transactions?limit=abc", std::nullopt, 200, "...{\"total\":2,"},
  });
}

TEST(FrameworkSocietyRoutes, BalanceOutsideSixtyFourBitsIsRefusedAndNothingWritten) {
  FrameworkApiHarness api;
  api.run({
      {"rich", "POST", "/api/society", R"({"name":"bank","label":"Bank","balance":9223372036854775000})", 201, "...{"},
      {"overflow", "PUT", "/api/society/bank", R"({"amount":1000,"citizenid":"C1"})", 400,
       R"({"error":"Society balance out of range: 9223372036854775000 and 1000 together do not fit a signed 64-bit integer"})"},
      {"up to the largest", "PUT", "/api/society/bank", R"({"amount":807,"citizenid":"C1"})", 200,
       R"({"amount":807,"balance":9223372036854775807,"name":"bank","reason":"society_update"})"},
  });
  api.sql("INSERT INTO framework_society_accounts (name, label, balance) VALUES ('debt', 'Debt', -9223372036854775807)");
  api.run({{"underflow", "PUT", "/api/society/debt", R"({"amount":-2,"citizenid":"C1"})", 400,
            "...{\"error\":\"Society balance out of range: "}});
  EXPECT_EQ(api.column("SELECT count(*) FROM framework_society_transactions"), std::vector<std::string>{"1"});
  EXPECT_EQ(api.column("SELECT balance FROM framework_society_accounts WHERE name = 'debt'"),
            std::vector<std::string>{"-9223372036854775807"});
}

TEST(FrameworkSocietyRoutes, FailedHistoryRowLeavesTheBalance) {
  FrameworkApiHarness api;
  api.post("/api/society", R"({"name":"police","label":"Police","balance":100})");
  api.sql("CREATE TRIGGER no_history BEFORE INSERT ON framework_society_transactions BEGIN SELECT RAISE(ABORT, 'disk says no'); END");
  api.run({{"history insert fails", "PUT", "/api/society/police", R"({"amount":5,"citizenid":"C1"})", 500,
            R"({"error":"Failed to log society transaction: disk says no"})"}});
  EXPECT_EQ(api.column("SELECT balance FROM framework_society_accounts"), std::vector<std::string>{"100"});
}

TEST(FrameworkSocietyRoutes, ConcurrentChangesOfOneAccountAllCount) {
  FrameworkApiHarness api;
  api.post("/api/society", R"({"name":"police","label":"Police","balance":0})");
  constexpr int kClients = 8;
  constexpr int kChanges = 1000;
  std::atomic<int> next{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      for (int i = next++; i < kChanges; i = next++) {
        // Deposits of 1 to 3 and every tenth a withdrawal of 1: the sum is known, and no change
        // can be refused, since the balance only falls by 1 after at least nine deposits.
        const int amount = i % 10 == 9 ? -1 : 1 + i % 3;
        const auto answer = api.put("/api/society/police", R"({"amount":)" + std::to_string(amount) + R"(,"citizenid":"C)" +
                                                               std::to_string(i) + "\"}");
        if (answer.status != 200) ++refused;
      }
    });
  }
  for (auto& client : clients) client.join();
  std::int64_t expected = 0;
  for (int i = 0; i < kChanges; ++i) expected += i % 10 == 9 ? -1 : 1 + i % 3;
  EXPECT_EQ(refused, 0);
  EXPECT_EQ(api.get("/api/society/police").json()["balance"], expected);
  EXPECT_EQ(api.column("SELECT count(*) FROM framework_society_transactions"), std::vector<std::string>{"1000"});
  // Every history row continues from the one before it.
  EXPECT_EQ(api.column("SELECT count(*) FROM framework_society_transactions t JOIN framework_society_transactions p "
                       "ON p.id = t.id - 1 WHERE t.balance_after != p.balance_after + t.amount"),
            std::vector<std::string>{"0"});
}

}  // namespace
