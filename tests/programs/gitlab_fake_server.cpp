// Serves the GitLab fake for the browser tests under GITLAB_FAKE_PREFIX (a self-hosted server's
// path), checking GITLAB_FAKE_TOKEN. Prints "{port} {control port}" and runs until its standard
// input closes. The control server shapes the documents and reads the record:
//   POST /mr?project=P            body: fields over the defaults; answers the merge request
//   POST /note?project=P&iid=N    body: fields over the defaults
//   POST /pipeline?project=P&mr=N body: fields over the defaults; answers the pipeline
//   POST /job?pipeline=ID         body: fields over the defaults
//   GET  /mr?project=P&iid=N      the merge request as it stands
//   GET  /seen                    every request: method, target, headers, body
#include <cstdlib>
#include <iostream>
#include <string>

#include "support/gitlab_fake.h"
#include "support/local_server.h"

namespace {

using nlohmann::json;
using sarovel::test::GitlabFake;

uint64_t number(const httplib::Request& req, const char* key) {
  return req.has_param(key) ? std::stoull(req.get_param_value(key)) : 0;
}

json body_of(const httplib::Request& req) {
  json v = json::parse(req.body.empty() ? "{}" : req.body, nullptr, false);
  return v.is_object() ? v : json::object();
}

void answer(httplib::Response& res, const json& v) {
  res.set_content(v.dump(), "application/json");
}

}  // namespace

int main() {
  const char* prefix = std::getenv("GITLAB_FAKE_PREFIX");
  const char* token = std::getenv("GITLAB_FAKE_TOKEN");
  GitlabFake fake(prefix ? prefix : "", token ? token : "glpat-fake-Token1");
  fake.project(7);

  sarovel::test::LocalServer control;
  auto& s = control.server();
  s.Post("/mr", [&](const httplib::Request& req, httplib::Response& res) {
    answer(res, fake.add_mr(number(req, "project"), body_of(req)));
  });
  s.Post("/note", [&](const httplib::Request& req, httplib::Response& res) {
    fake.add_note(number(req, "project"), number(req, "iid"), body_of(req));
    answer(res, json::object());
  });
  s.Post("/pipeline", [&](const httplib::Request& req, httplib::Response& res) {
    std::optional<uint64_t> mr;
    if (req.has_param("mr")) mr = number(req, "mr");
    answer(res, fake.add_pipeline(number(req, "project"), body_of(req), mr));
  });
  s.Post("/job", [&](const httplib::Request& req, httplib::Response& res) {
    fake.add_job(number(req, "pipeline"), body_of(req));
    answer(res, json::object());
  });
  s.Get("/mr", [&](const httplib::Request& req, httplib::Response& res) {
    answer(res, fake.mr(number(req, "project"), number(req, "iid")));
  });
  s.Get("/seen", [&](const httplib::Request&, httplib::Response& res) {
    json out = json::array();
    for (const auto& r : fake.seen())
      out.push_back(
          {{"method", r.method}, {"target", r.target}, {"headers", r.headers}, {"body", r.body}});
    answer(res, out);
  });

  std::cout << fake.server().port() << " " << control.port() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}
