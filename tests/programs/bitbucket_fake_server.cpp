// Serves the Bitbucket fake for the browser tests: prints its base address and runs until its
// standard input closes. The credentials it accepts come from BITBUCKET_FAKE_USER and
// BITBUCKET_FAKE_PASSWORD. Under "/__control/": POST "seed" adds documents
// ({"prs": [...], "comments": {"<id>": [...]}, "pipelines": [{..., "steps": [...]}],
// "repos": [{"workspace": …, "slug": …}]}),
// GET "seen" answers the record, POST "forget" empties it, GET "pr/<id>" answers a pull request,
// POST "script?method=…&path=…" makes that call answer {"status": …, "body": "…"} from then on.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "support/bitbucket_fake.h"

namespace {

using nlohmann::json;

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

void seed(sarovel::test::BitbucketFake& fake, const json& docs) {
  for (const auto& pr : docs.value("prs", json::array())) fake.add_pr(pr);
  const json comments = docs.value("comments", json::object());
  for (const auto& [id, list] : comments.items())
    for (const auto& c : list) fake.add_comment(std::stoull(id), c);
  for (auto pipeline : docs.value("pipelines", json::array())) {
    json steps = pipeline.value("steps", json::array());
    pipeline.erase("steps");
    std::string uuid = fake.add_pipeline(pipeline)["uuid"];
    for (const auto& step : steps) fake.add_step(uuid, step);
  }
  for (const auto& repo : docs.value("repos", json::array()))
    fake.add_repo(repo.value("workspace", ""), repo.value("slug", ""));
}

}  // namespace

int main() {
  sarovel::test::BitbucketFake fake(env_or("BITBUCKET_FAKE_USER", "bucket"),
                                    env_or("BITBUCKET_FAKE_PASSWORD", "app-password"));
  fake.set_control([&fake](const httplib::Request& req, httplib::Response& res) {
    const std::string what = req.path.substr(std::string("/__control/").size());
    json out = json::object();
    if (what == "seed" && req.method == "POST") {
      json docs = json::parse(req.body, nullptr, false);
      if (!docs.is_object()) {
        res.status = 400;
        return;
      }
      seed(fake, docs);
    } else if (what == "seen" && req.method == "GET") {
      out = json::array();
      for (const auto& s : fake.seen())
        out.push_back(
            {{"method", s.method}, {"target", s.target}, {"headers", s.headers}, {"body", s.body}});
    } else if (what == "forget" && req.method == "POST") {
      fake.forget();
    } else if (what == "script" && req.method == "POST") {
      json reply = json::parse(req.body, nullptr, false);
      if (!reply.is_object() || !req.has_param("method") || !req.has_param("path")) {
        res.status = 400;
        return;
      }
      fake.script(req.get_param_value("method"), req.get_param_value("path"),
                  {reply.value("status", 200), reply.value("body", ""), {}, {}});
    } else if (what.rfind("pr/", 0) == 0 && req.method == "GET") {
      out = fake.pr(std::strtoull(what.c_str() + 3, nullptr, 10));
    } else {
      res.status = 404;
      return;
    }
    res.set_content(out.dump(), "application/json");
  });
  std::cout << fake.base() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
