// Collection commands and the repositories filed under them.
#include <gtest/gtest.h>

#include "support/store_fixture.h"

namespace sarovel::test {
namespace {

using Rows = std::vector<std::vector<std::string>>;

class StoreCollections : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    profile_ = create_profile("Work");
  }
  std::string create(const std::string& name, const std::string& profile = "") {
    auto c = ok("create_collection", R"({"profileId":")" + (profile.empty() ? profile_ : profile) + R"(","name":")" +
                                         name + "\"}");
    return c.value("id", std::string());
  }
  std::string general() {
    return ok("get_or_create_default_collection", R"({"profileId":")" + profile_ + "\"}")["id"].get<std::string>();
  }
  void file(const std::string& repo, const std::optional<std::string>& coll) {
    ok("set_repository_collection",
       R"({"repoId":")" + repo + R"(","collectionId":)" + (coll ? "\"" + *coll + "\"" : "null") + "}");
  }
  std::string profile_;
};

TEST_F(StoreCollections, DefaultIsMadeOnceAsGeneral) {
  auto a = ok("get_or_create_default_collection", R"({"profileId":")" + profile_ + "\"}");
  EXPECT_EQ(a.dump(), R"({"id":")" + a["id"].get<std::string>() + R"(","is_default":true,"name":"General","profile_id":")" +
                          profile_ + R"(","sort_order":0})");
  EXPECT_EQ(h_.invoke("get_or_create_default_collection", R"({"profileId":")" + profile_ + "\"}").body,
            R"({"id":")" + a["id"].get<std::string>() + R"(","profile_id":")" + profile_ +
                R"(","name":"General","is_default":true,"sort_order":0})");
  EXPECT_EQ(sql_->value("SELECT count(*) FROM collections"), "1");
}

TEST_F(StoreCollections, NewPositionsFollowTheMaximum) {
  auto early = ok("create_collection", R"({"profileId":")" + profile_ + R"(","name":""})");
  EXPECT_EQ(early["sort_order"], 0);
  EXPECT_FALSE(early["is_default"].get<bool>());
  general();  // also at 0
  auto b = create("B");
  auto dup = create("B");
  EXPECT_EQ(sql_->rows("SELECT name, sort_order, is_default FROM collections ORDER BY sort_order, is_default"),
            (Rows{{"", "0", "0"}, {"General", "0", "1"}, {"B", "1", "0"}, {"B", "2", "0"}}));
  ok("delete_collection", R"({"id":")" + b + "\"}");
  auto c = ok("create_collection", R"({"profileId":")" + profile_ + R"(","name":"C"})");
  EXPECT_EQ(c["sort_order"], 3);
  // Another profile counts from 0.
  auto other = create_profile("Home");
  EXPECT_EQ(ok("create_collection", R"({"profileId":")" + other + R"(","name":"X"})")["sort_order"], 0);
  EXPECT_EQ(ok("get_collections", R"({"profileId":")" + other + "\"}").size(), 1u);
  EXPECT_TRUE(ok("get_collections", R"({"profileId":"nobody"})").empty());
  (void)dup;
}

TEST_F(StoreCollections, RenameAndReorder) {
  auto a = create("A"), b = create("B"), c = create("C");
  EXPECT_TRUE(ok("update_collection", R"({"id":")" + a + R"(","name":"Alpha"})").get<bool>());
  EXPECT_FALSE(ok("update_collection", R"({"id":"nope","name":"x"})").get<bool>());
  EXPECT_TRUE(ok("reorder_collections", R"({"collectionIds":[")" + c + R"(","nope",")" + a + R"(",")" + b + "\"]}")
                  .get<bool>());
  std::vector<std::pair<std::string, int>> got;
  for (const auto& x : ok("get_collections", R"({"profileId":")" + profile_ + "\"}"))
    got.emplace_back(x["name"], x["sort_order"]);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{"C", 0}, {"Alpha", 2}, {"B", 3}}));
  EXPECT_TRUE(ok("reorder_collections", R"({"collectionIds":[]})").get<bool>());
}

TEST_F(StoreCollections, RepositoriesOfTheDefaultIncludeTheUnfiled) {
  auto def = general();
  auto apps = create("Apps");
  auto other = create_profile("Home");
  add_repo("filed-default", "/r/1", profile_, 1, 3);
  add_repo("unfiled", "/r/2", profile_, 1, 1);
  add_repo("in-apps", "/r/3", profile_, 1, 2);
  add_repo("closed", "/r/4", profile_, 1, 0);
  add_repo("foreign", "/r/5", other, 1, 0);
  file("filed-default", def);
  file("in-apps", apps);
  ok("close_repository", R"({"id":"closed"})");

  auto ids = [&](const std::string& coll) {
    std::vector<std::string> out;
    for (const auto& r : ok("get_repositories_by_collection", R"({"collectionId":")" + coll + "\"}"))
      out.push_back(r["id"]);
    return out;
  };
  EXPECT_EQ(ids(def), (std::vector<std::string>{"unfiled", "filed-default"}));
  EXPECT_EQ(ids(apps), (std::vector<std::string>{"in-apps"}));
  EXPECT_TRUE(ids("nope").empty());
  // A flag of 2 is not the default: only rows filed under it.
  sql_->exec("UPDATE collections SET is_default = 2 WHERE id = '" + def + "'");
  EXPECT_EQ(ids(def), (std::vector<std::string>{"filed-default"}));

  EXPECT_TRUE(ok("set_repository_collection", R"({"repoId":"in-apps"})").get<bool>());
  EXPECT_EQ(sql_->value("SELECT collection_id FROM repositories WHERE id = 'in-apps'"), "NULL");
  EXPECT_FALSE(ok("set_repository_collection", R"({"repoId":"nope","collectionId":null})").get<bool>());
}

TEST_F(StoreCollections, DeletingAnOrdinaryCollectionMovesItsRepositoriesToTheDefault) {
  auto def = general();
  auto apps = create("Apps");
  add_repo("r1", "/r/1", profile_);
  add_repo("r2", "/r/2", profile_);
  file("r1", apps);
  file("r2", apps);
  ok("close_repository", R"({"id":"r2"})");
  EXPECT_TRUE(ok("delete_collection", R"({"id":")" + apps + "\"}").get<bool>());
  EXPECT_EQ(sql_->rows("SELECT id, collection_id, is_open FROM repositories ORDER BY id"),
            (Rows{{"r1", def, "1"}, {"r2", def, "0"}}));
  EXPECT_FALSE(ok("delete_collection", R"({"id":"nope"})").get<bool>());
}

TEST_F(StoreCollections, WithoutADefaultTheRepositoriesEndUnfiled) {
  auto apps = create("Apps");
  add_repo("r1", "/r/1", profile_);
  file("r1", apps);
  EXPECT_TRUE(ok("delete_collection", R"({"id":")" + apps + "\"}").get<bool>());
  EXPECT_EQ(sql_->rows("SELECT collection_id, is_open FROM repositories"), (Rows{{"NULL", "1"}}));
}

TEST_F(StoreCollections, DeletingTheDefaultClosesItsRepositoriesAndPromotesTheLowest) {
  auto def = general();
  auto late = create("Late");
  auto early = create("Early");
  ok("reorder_collections", R"({"collectionIds":[")" + def + R"(",")" + early + R"(",")" + late + "\"]}");
  add_repo("r1", "/r/1", profile_);
  add_repo("r2", "/r/2", profile_);
  file("r1", def);
  file("r2", late);
  EXPECT_TRUE(ok("delete_collection", R"({"id":")" + def + "\"}").get<bool>());
  EXPECT_EQ(sql_->rows("SELECT id, collection_id, is_open FROM repositories ORDER BY id"),
            (Rows{{"r1", "NULL", "0"}, {"r2", late, "1"}}));
  EXPECT_EQ(sql_->rows("SELECT name, is_default, sort_order FROM collections ORDER BY sort_order"),
            (Rows{{"Early", "1", "1"}, {"Late", "0", "2"}}));
  // The last collection goes without a successor.
  ok("delete_collection", R"({"id":")" + late + "\"}");
  EXPECT_TRUE(ok("delete_collection", R"({"id":")" + early + "\"}").get<bool>());
  EXPECT_EQ(sql_->value("SELECT count(*) FROM collections"), "0");
  // The next request makes a new General.
  EXPECT_NE(general(), def);
}

}  // namespace
}  // namespace sarovel::test
