// GPG on this machine: keys, test signatures, the agent's passphrase cache and the verification
// of a commit's signature.
#include <git2.h>

#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "models/gpg.h"
#include "models/graph.h"
#include "services/system_git/gpg.h"

namespace {

using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
namespace gpg = sarovel::gpg;
namespace ipc = sarovel::ipc;
using sarovel::models::SignatureInfo;
using sarovel::models::SignatureStatus;

void register_gpg(ipc::Registry& r) {
  r.sync("is_gpg_available",
         [](Call&) -> Outcome { return ipc::ok(gpg::find_gpg_path().has_value()); });

  r.sync("get_gpg_version", [](Call&) -> Outcome {
    if (!gpg::find_gpg_path()) return ipc::ok();
    return ipc::reply(gpg::gpg_version());
  });

  r.sync("detect_gpg_keys", [](Call&) -> Outcome {
    if (!gpg::find_gpg_path()) return ipc::ok(std::vector<sarovel::models::GpgKeyInfo>{});
    return ipc::reply(gpg::list_secret_keys());
  });

  r.sync("generate_gpg_key", [](Call& c) -> Outcome {
    auto name = c.arg<std::string>("name");
    auto email = c.arg<std::string>("email");
    auto passphrase = c.opt<std::string>("passphrase");
    return ipc::reply(gpg::generate_key(name, email, passphrase));
  });

  r.sync("get_gpg_key_info", [](Call& c) -> Outcome {
    return ipc::reply(gpg::get_key_info(c.arg<std::string>("keyId")));
  });

  r.sync("test_gpg_signing", [](Call& c) -> Outcome {
    auto key = c.arg<std::string>("keyId");
    auto passphrase = c.opt<std::string>("passphrase");
    return ipc::reply(gpg::test_signing(key, passphrase));
  });

  r.sync("get_gpg_public_key", [](Call& c) -> Outcome {
    return ipc::reply(gpg::export_public_key(c.arg<std::string>("keyId")));
  });

  r.sync("cache_gpg_passphrase", [](Call& c) -> Outcome {
    auto key = c.opt<std::string>("keyId");
    auto repo_id = c.opt<std::string>("repoId");
    auto passphrase = c.arg<std::string>("passphrase");
    if (!key) {
      if (!repo_id) return ipc::fail("Either key_id or repo_id must be provided");
      auto& db = c.state<sarovel::db::Database>("db");
      auto row = sarovel::commands::lookup_repository(db, *repo_id);
      if (!row) return ipc::fail(row.error());
      key = sarovel::commands::find_signing_integration(db, row->profile_id);
      if (!key) return ipc::fail("No GPG key configured for this repository's profile");
    }
    auto signed_ = gpg::gpg_sign_with_passphrase("test signing content", *key, passphrase);
    if (!signed_) return ipc::fail(signed_.error());
    return ipc::ok(true);
  });

  r.sync("verify_commit_signature", [](Call& c) -> Outcome {
    auto repo_id = c.arg<std::string>("repoId");
    auto oid_text = c.arg<std::string>("commitOid");
    auto& db = c.state<sarovel::db::Database>("db");
    auto row = sarovel::commands::lookup_repository(db, repo_id);
    if (!row) return ipc::fail(row.error());
    auto repo = sarovel::services::GitService::open(row->path);
    if (!repo) return ipc::fail(repo.error());
    git_oid oid;
    if (int rc = git_oid_fromstrn(&oid, oid_text.data(), oid_text.size()); rc < 0)
      return ipc::fail(sarovel::git_error_text(rc));
    git_buf sig = GIT_BUF_INIT, data = GIT_BUF_INIT;
    SignatureInfo info;
    if (git_commit_extract_signature(&sig, &data, repo->raw(), &oid, nullptr) < 0) {
      info.status = SignatureStatus::None;
      return ipc::ok(info);
    }
    std::string signature(sig.ptr, sig.size), content(data.ptr, data.size);
    git_buf_dispose(&sig);
    git_buf_dispose(&data);
    if (!gpg::find_gpg_path()) {
      info.status = SignatureStatus::Unknown;
      return ipc::ok(info);
    }
    auto outcome = gpg::verify_signature(content, signature);
    if (!outcome) {
      info.status = SignatureStatus::Unknown;
      return ipc::ok(info);
    }
    info.status = outcome->valid ? SignatureStatus::Verified : SignatureStatus::Invalid;
    info.key_id = outcome->key_id;
    info.signer = outcome->signer;
    return ipc::ok(info);
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_gpg)
