// What the Azure DevOps command families share: a service result as the command's answer, and a
// command body run with the profile's stored PAT on the blocking pool, so that the PAT is read
// afresh for every command and never crosses to the page.
#pragma once

#include <string>

#include "ipc/dispatcher.h"
#include "services/hosting/azure.h"

namespace sarovel::commands::azure_support {

template <class T>
ipc::Outcome answer(const Result<T>& r) {
  if (!r) return ipc::fail(r.error());
  return ipc::ok(*r);
}
inline ipc::Outcome answer(const Status& s) {
  if (!s) return ipc::fail(s.error());
  return ipc::ok(true);
}

template <class F>
ipc::Outcome with_token(ipc::Call& c, const std::string& profile, F&& work) {
  using R = decltype(work(std::string{}));
  return answer(c.blocking([&]() -> R {
    auto pat = services::hosting::azure::require_token(profile);
    if (!pat) return err(pat.error());
    return work(*pat);
  }));
}

}  // namespace sarovel::commands::azure_support
