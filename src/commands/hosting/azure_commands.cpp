// Azure DevOps repositories and pull requests. The set-up commands take the PAT itself as
// `token`; the others take the profile whose stored PAT they use, which never crosses to the page.
#include "app/command_families.h"
#include "commands/hosting/azure_command_support.h"
#include "models/azure.h"
#include "services/hosting/azure.h"

namespace {

using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
namespace ipc = sarovel::ipc;
namespace azure = sarovel::services::hosting::azure;
using sarovel::models::AzureOrganization;

using sarovel::commands::azure_support::answer;
using sarovel::commands::azure_support::with_token;

azure::Target target(Call& c) {
  azure::Target t;
  t.organization = c.arg<std::string>("organization");
  t.project = c.arg<std::string>("project");
  t.repo_id = c.arg<std::string>("repoId");
  return t;
}

void register_azure_commands(ipc::Registry& r) {
  r.async("get_azure_user", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("token");
    return with_token(c, profile, [](const std::string& pat) { return azure::current_user(pat); });
  });
  r.async("get_azure_organizations", [](Call& c) -> Outcome {
    c.arg<std::string>("token");
    return ipc::ok(std::vector<AzureOrganization>{});
  });
  r.async("get_azure_repos", [](Call& c) -> Outcome {
    auto pat = c.arg<std::string>("token");
    auto organization = c.arg<std::string>("organization");
    auto project = c.opt<std::string>("project");
    return answer(c.blocking([&] { return azure::list_repositories(pat, organization, project); }));
  });
  r.async("search_azure_repos", [](Call& c) -> Outcome {
    auto pat = c.arg<std::string>("token");
    auto organization = c.arg<std::string>("organization");
    auto query = c.arg<std::string>("query");
    return answer(c.blocking([&]() -> sarovel::Result<std::vector<sarovel::models::AzureRepo>> {
      auto all = azure::list_repositories(pat, organization, std::nullopt);
      if (!all) return sarovel::err(all.error());
      return azure::filter_repositories(std::move(*all), query);
    }));
  });

  r.async("azure_list_pull_requests", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("token");
    auto t = target(c);
    auto status = c.opt<std::string>("status");
    return with_token(c, profile, [&](const std::string& pat) {
      return azure::list_pull_requests(pat, t, status);
    });
  });
  r.async("azure_create_pull_request", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("token");
    auto t = target(c);
    auto input = c.arg<sarovel::models::CreateAzurePrInput>("input");
    return with_token(c, profile, [&](const std::string& pat) {
      return azure::create_pull_request(pat, t, input);
    });
  });
  r.async("azure_update_pull_request", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("token");
    auto t = target(c);
    auto pr = c.arg<uint64_t>("prId");
    auto title = c.opt<std::string>("title");
    auto description = c.opt<std::string>("description");
    auto work_items = c.opt<std::vector<uint64_t>>("workItemIds");
    return with_token(c, profile, [&](const std::string& pat) {
      return azure::update_pull_request(pat, t, pr, title, description, work_items);
    });
  });
  r.async("azure_complete_pull_request", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("token");
    auto t = target(c);
    auto pr = c.arg<uint64_t>("prId");
    auto strategy = c.arg<std::string>("mergeStrategy");
    return with_token(c, profile, [&](const std::string& pat) {
      return azure::complete_pull_request(pat, t, pr, strategy);
    });
  });
  r.async("azure_abandon_pull_request", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("token");
    auto t = target(c);
    auto pr = c.arg<uint64_t>("prId");
    return with_token(c, profile, [&](const std::string& pat) {
      return azure::abandon_pull_request(pat, t, pr);
    });
  });

  r.async("azure_add_pr_reviewer", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("token");
    auto t = target(c);
    auto pr = c.arg<uint64_t>("prId");
    auto reviewer = c.arg<std::string>("reviewerId");
    auto required = c.arg<bool>("isRequired");
    return with_token(c, profile, [&](const std::string& pat) {
      return azure::add_reviewer(pat, t, pr, reviewer, required);
    });
  });
  r.async("azure_remove_pr_reviewer", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("token");
    auto t = target(c);
    auto pr = c.arg<uint64_t>("prId");
    auto reviewer = c.arg<std::string>("reviewerId");
    return with_token(c, profile, [&](const std::string& pat) {
      return azure::remove_reviewer(pat, t, pr, reviewer);
    });
  });
  r.async("azure_update_pr_vote", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("token");
    auto t = target(c);
    auto pr = c.arg<uint64_t>("prId");
    auto reviewer = c.arg<std::string>("reviewerId");
    auto vote = c.arg<int32_t>("vote");
    return with_token(c, profile, [&](const std::string& pat) {
      return azure::update_vote(pat, t, pr, reviewer, vote);
    });
  });

  r.async("azure_list_pr_threads", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("token");
    auto t = target(c);
    auto pr = c.arg<uint64_t>("prId");
    return with_token(c, profile,
                      [&](const std::string& pat) { return azure::list_threads(pat, t, pr); });
  });
  r.async("azure_create_pr_thread", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("token");
    auto t = target(c);
    auto pr = c.arg<uint64_t>("prId");
    auto input = c.arg<sarovel::models::CreateAzurePrThreadInput>("input");
    return with_token(c, profile, [&](const std::string& pat) {
      return azure::create_thread(pat, t, pr, input);
    });
  });
  r.async("azure_reply_to_pr_thread", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("token");
    auto t = target(c);
    auto pr = c.arg<uint64_t>("prId");
    auto thread = c.arg<uint64_t>("threadId");
    auto input = c.arg<sarovel::models::ReplyAzurePrThreadInput>("input");
    return with_token(c, profile, [&](const std::string& pat) {
      return azure::reply_to_thread(pat, t, pr, thread, input);
    });
  });
  r.async("azure_update_pr_thread_status", [](Call& c) -> Outcome {
    auto profile = c.arg<std::string>("token");
    auto t = target(c);
    auto pr = c.arg<uint64_t>("prId");
    auto thread = c.arg<uint64_t>("threadId");
    auto status = c.arg<std::string>("status");
    return with_token(c, profile, [&](const std::string& pat) {
      return azure::update_thread_status(pat, t, pr, thread, status);
    });
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_azure_commands)
