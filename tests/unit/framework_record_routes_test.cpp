/*
 * Covers the routes that keep records: group grants, the event log and money transactions. Each
 * test starts its own harness, sends its requests in order and then checks the replies, or the
 * rows themselves where a reply says only that it succeeded. The paging tests set the timestamps
 * by SQL, because rows written through the API would mostly share a second and leave the order by
 * time untested or unclear.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/framework_api.hpp"

namespace {

using qbh::testing::FrameworkApiHarness;

constexpr const char* kSuccess = R"({"success":true})";

TEST(FrameworkRecordRoutes, GroupsOverLoopback) {
  FrameworkApiHarness api;
  // A grant is identified by license and group name together. Granting it again replaces the row:
  // granted_by goes from console to null, because the number 3 is not a string. The encoded
  // license%3A1 must be decoded to license:1 before the lookup, or the revoke would report success
  // and leave the row in place.
  api.run({
      {"none yet", "GET", "/api/groups", std::nullopt, 200, "[]"},
      {"no license", "POST", "/api/groups", R"({"group_name":"admin"})", 400, R"({"error":"Missing 'license' field"})"},
      {"no group", "POST", "/api/groups", R"({"license":"license:1"})", 400, R"({"error":"Missing 'group_name' field"})"},
      {"grant", "POST", "/api/groups", R"({"license":"license:1","group_name":"admin","granted_by":"console"})", 201, kSuccess},
      {"grant again without granted_by", "POST", "/api/groups", R"({"license":"license:1","group_name":"admin","granted_by":3})", 201, kSuccess},
      {"one row, replaced", "GET", "/api/groups", std::nullopt, 200,
       R"([{"granted_at":"<int>","granted_by":null,"group_name":"admin","license":"license:1"}])"},
      {"revoke what is not there", "DELETE", "/api/groups/license:1/mod", std::nullopt, 200, kSuccess},
      {"revoke, parameters decoded", "DELETE", "/api/groups/license%3A1/admin", std::nullopt, 200, kSuccess},
      {"gone", "GET", "/api/groups", std::nullopt, 200, "[]"},
      {"the list has no DELETE", "DELETE", "/api/groups", std::nullopt, 405, ""},
  });
}

TEST(FrameworkRecordRoutes, EventLogOverLoopback) {
  FrameworkApiHarness api;
  // The source of the second accepted event is a number, which does not refuse the event but
  // leaves the column NULL. The data member may be of different kinds and is stored as JSON text.
  api.run({
      {"no type", "POST", "/api/logs/event", R"({"source":"a"})", 400, R"({"error":"Missing 'event_type' field"})"},
      {"object data", "POST", "/api/logs/event", R"({"event_type":"join","source":"license:1","target":"x","data":{"b":1,"a":[true]}})", 201, kSuccess},
      {"null data, numeric source", "POST", "/api/logs/event", R"({"event_type":"leave","source":5,"data":null})", 201, kSuccess},
      {"no data", "POST", "/api/logs/event", R"({"event_type":"tick"})", 201, kSuccess},
      {"string data keeps its quotes", "POST", "/api/logs/event", R"({"event_type":"say","data":"hi"})", 201, kSuccess},
  });
  const auto text = api.send(qbh::testing::api_call("POST", "/api/logs/event", R"({"event_type":"x"})"));
  EXPECT_EQ(text.status, 201);
  auto plain = qbh::testing::api_call("POST", "/api/logs/event", R"({"event_type":"x"})");
  // The body is the one accepted just before, so only the content type can cause the 415. The five
  // rows found below show that this request was not stored.
  plain.content_type = "text/plain";
  EXPECT_EQ(api.send(plain).status, 415);
  // Upper-case NULL comes from coalesce and means that the column is empty, while lower-case null
  // is stored JSON text. So data given as null and data left out remain distinguishable: leave
  // ends in null, tick in NULL. Object members are stored sorted by name.
  EXPECT_EQ(api.column("SELECT event_type || '|' || coalesce(source, 'NULL') || '|' || coalesce(target, 'NULL') || '|' || "
                       "coalesce(data, 'NULL') FROM framework_logs ORDER BY id"),
            (std::vector<std::string>{"join|license:1|x|{\"a\":[true],\"b\":1}", "leave|NULL|NULL|null", "tick|NULL|NULL|NULL",
                                      "say|NULL|NULL|\"hi\"", "x|NULL|NULL|NULL"}));
  // Five integers for five rows: the creation time is filled in for each event, though no request
  // sends one.
  EXPECT_EQ(api.column("SELECT count(*) FROM framework_logs WHERE typeof(created_at) = 'integer'"), std::vector<std::string>{"5"});
}

TEST(FrameworkRecordRoutes, TransactionsOverLoopback) {
  FrameworkApiHarness api;
  // Amounts must be written as integers, so 5.0 is refused although its value is whole.
  // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds. The first accepted
  // record gets id 1, so none of the refused requests before it left a row.
  api.run({
      {"type and amount missing names the type", "POST", "/api/logs/transaction", R"({"citizenid":"C1"})", 400, R"({"error":"Missing 'type'"})"},
      {"no citizenid", "POST", "/api/logs/transaction", R"({"type":"pay"})", 400, R"({"error":"Missing 'citizenid'"})"},
      {"fractional amount", "POST", "/api/logs/transaction", R"({"citizenid":"C1","type":"pay","amount":5.0,"reason":"r","balance_after":1})", 400,
       R"({"error":"Missing or invalid 'amount'"})"},
      {"amount beyond 64 bits", "POST", "/api/logs/transaction", R"({"citizenid":"C1","type":"pay","amount":9223372036854775808,"reason":"r","balance_after":1})", 400,
       R"({"error":"Missing or invalid 'amount'"})"},
      {"no reason", "POST", "/api/logs/transaction", R"({"citizenid":"C1","type":"pay","amount":5})", 400, R"({"error":"Missing 'reason'"})"},
      {"no balance", "POST", "/api/logs/transaction", R"({"citizenid":"C1","type":"pay","amount":5,"reason":"r","balance_after":"1"})", 400,
       R"({"error":"Missing or invalid 'balance_after'"})"},
      {"recorded", "POST", "/api/logs/transaction", R"({"citizenid":"C1","type":"withdraw","amount":-250,"reason":"atm","balance_after":750})", 201,
       R"({"amount":-250,"balance_after":750,"citizenid":"C1","created_at":"<int>","id":1,"reason":"atm","target_citizenid":null,"type":"withdraw"})"},
      {"with a target", "POST", "/api/logs/transaction", R"({"citizenid":"C1","type":"transfer","amount":10,"reason":"gift","balance_after":740,"target_citizenid":"C2"})", 201,
       R"({"amount":10,"balance_after":740,"citizenid":"C1","created_at":"<int>","id":2,"reason":"gift","target_citizenid":"C2","type":"transfer"})"},
      {"nobody's page", "GET", "/api/transactions/C9", std::nullopt, 200, R"({"total":0,"transactions":[]})"},
  });

  // 120 rows a second apart: pages come newest first.
  api.sql("DELETE FROM framework_transactions");
  // The recursive query counts i from 1 to 120 and uses it both as the amount and as the offset of
  // created_at. The amount therefore tells a row's place in time: 120 is the newest, 1 the oldest.
  std::string rows = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120) "
                     "INSERT INTO framework_transactions (citizenid, type, amount, reason, balance_after, created_at) "
                     "SELECT 'C1', 'pay', i, 'r', i, 1000 + i FROM n";
  api.sql(rows);
  struct Page {
    const char* query;
    std::size_t rows;
    // Checked only where rows is above 0.
    std::int64_t first_amount;
  };
  // With the newest first, a page starts at amount 120 minus its offset: offset 100 gives 20, and
  // the 20 rows left are fewer than the limit of 100. A missing or unreadable limit means 50, -1
  // means no limit, and 0 gives an empty page. An empty or negative offset counts as 0.
  const std::vector<Page> pages = {
      {"", 50, 120}, {"?limit=100&offset=100", 20, 20}, {"?limit=-1", 120, 120}, {"?limit=abc", 50, 120},
      {"?offset=", 50, 120}, {"?offset=-5", 50, 120}, {"?limit=5&offset=115", 5, 5}, {"?limit=0", 0, 0},
  };
  for (const Page& p : pages) {
    SCOPED_TRACE(p.query);
    const auto page = api.get(std::string("/api/transactions/C1") + p.query).json();
    // The total counts all rows of the citizen whatever the page, so it stays 120 even for the
    // empty page.
    EXPECT_EQ(page["total"], 120);
    // A fatal check, because the element read below must exist.
    ASSERT_EQ(page["transactions"].size(), p.rows);
    if (p.rows > 0) {
      EXPECT_EQ(page["transactions"][0]["amount"], p.first_amount);
    }
  }
}

TEST(FrameworkRecordRoutes, TransactionsOfOneSecondAreNewestFirst) {
  FrameworkApiHarness api;
  for (int i = 1; i <= 4; ++i) {
    ASSERT_EQ(api.post("/api/logs/transaction", R"({"citizenid":"C1","type":"pay","amount":)" + std::to_string(i) +
                                                    R"(,"reason":"r","balance_after":0})")
                  .status,
              201);
  }
  // With equal times, sorting by created_at alone would leave the order open. The expected order
  // is therefore that of the ids, descending.
  api.sql("UPDATE framework_transactions SET created_at = 1700000000");
  std::vector<std::int64_t> walked;
  // Pages of one row are the strictest test of a stable order: if ties were broken differently
  // between two requests, an id would appear twice and another would be missing from the walk.
  for (int offset = 0; offset < 4; ++offset) {
    const auto page = api.get("/api/transactions/C1?limit=1&offset=" + std::to_string(offset)).json();
    ASSERT_EQ(page["transactions"].size(), 1U);
    walked.push_back(page["transactions"][0]["id"].get<std::int64_t>());
  }
  EXPECT_EQ(walked, (std::vector<std::int64_t>{4, 3, 2, 1}));
}

}  // namespace
