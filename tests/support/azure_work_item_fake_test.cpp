// The fake's WIQL reader is what the injection tests lean on: a broken quote must show either as
// a refused query or as other clauses, never as the same ones.
#include "support/azure_work_item_fake.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sarovel::test {
namespace {

const std::string kSelect = "SELECT [System.Id] FROM WorkItems WHERE ";

TEST(AzureWorkItemFakeTest, TheWiqlReaderRefusesWhatItDoesNotKnow) {
  const std::vector<std::string> refused = {
      kSelect + "[System.State] = 'a' OR [System.Id] > 0",
      kSelect + "[System.AssignedTo] = @me",
      kSelect + "[System.Title] = 'O'Brien'",
      kSelect + "[System.Title] = \"x\"",
      kSelect + "([System.Id] = 1)",
      kSelect + "[System.Id] = 1; DROP",
      kSelect + "[System.Title] = 'open",
      "SELECT [System.Title] FROM WorkItems",
      "SELECT [System.Id] FROM WorkItemLinks WHERE [Source].[System.Id] = 1",
  };
  for (const auto& q : refused) EXPECT_FALSE(parse_wiql(q).has_value()) << q;

  auto q = parse_wiql(kSelect + "[System.Title] CONTAINS 'O''Brien''s' AND [System.Id] = 7 AND " +
                      "[System.AssignedTo] = @Me ORDER BY [System.ChangedDate] DESC");
  ASSERT_TRUE(q.has_value());
  EXPECT_EQ(q->clauses, (std::vector<WiqlQuery::Clause>{
                            {"System.Title", "CONTAINS", WiqlQuery::Kind::Literal, "O'Brien's"},
                            {"System.Id", "=", WiqlQuery::Kind::Number, "7"},
                            {"System.AssignedTo", "=", WiqlQuery::Kind::Macro, "@Me"}}));
  EXPECT_EQ(q->order_by, "System.ChangedDate");
  EXPECT_TRUE(q->descending);
}

}  // namespace
}  // namespace sarovel::test
