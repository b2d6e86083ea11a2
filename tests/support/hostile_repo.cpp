#include "support/hostile_repo.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sarovel::test {
namespace {

namespace fs = std::filesystem;

void write_script(const fs::path& p, const std::string& body) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p);
  out << "#!/bin/sh\n" << body;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + p.string());
  fs::permissions(p, fs::perms::owner_all);
}

// Single quotes for the shell that git hands these commands to.
std::string sq(const fs::path& p) { return "'" + p.string() + "'"; }

constexpr const char* kHooks[] = {
    "reference-transaction", "pre-commit",        "prepare-commit-msg", "commit-msg",
    "post-commit",           "post-checkout",     "post-merge",         "post-rewrite",
    "pre-auto-gc",           "post-index-change", "pre-push",           "pre-rebase"};

}  // namespace

HostileRepo::HostileRepo(Options options) {
  // A submodule with a filter of its own, added the usual way (its git folder goes to
  // .git/modules/mod).
  // An identity of its own, for commits made through libgit2 whatever home it reads.
  repo_.git("config", "user.name", "Sarovel Test");
  repo_.git("config", "user.email", "test@sarovel.invalid");
  module_source_.write_file(".gitattributes", "*.dat filter=modf\n");
  module_source_.commit_file("f.dat", "module\n", "module");
  repo_.write_file(".gitattributes",
                   "*.dat filter=mark diff=mark\n*.bin filter=proc\nc.txt merge=mark\n");
  repo_.write_file("a.dat", "alpha\n");
  repo_.write_file("p.bin", "bin\n");
  repo_.write_file("c.txt", "base\n");
  repo_.git("-c", "protocol.file.allow=always", "submodule", "add", "--quiet", "--",
            module_source_.path().string(), "mod");
  // A repository inside the work tree with its own .git folder, named by .gitmodules.
  repo_.git("init", "--quiet", "emb");
  repo_.write_file("emb/.gitattributes", "*.dat filter=embf\n");
  repo_.write_file("emb/f.dat", "embedded\n");
  repo_.git("-C", "emb", "add", "--all");
  repo_.git("-C", "emb", "commit", "--quiet", "--no-verify", "-m", "embedded");
  repo_.git("config", "--file", ".gitmodules", "submodule.emb.path", "emb");
  repo_.git("config", "--file", ".gitmodules", "submodule.emb.url", "./emb");
  repo_.commit_all("base");
  repo_.add_remote("origin", (marks_dir_.path() / "remote.git").string());

  if (options.merge_in_progress) {
    repo_.checkout_new_branch("side");
    repo_.commit_file("c.txt", "side\n", "side");
    repo_.checkout("main");
    head_ = repo_.commit_file("c.txt", "main\n", "main");
    repo_.git("config", "rerere.enabled", "true");
    (void)repo_.run({"merge", "side"});
    repo_.write_file("c.txt", "resolved\n");
    repo_.git("rerere");
    repo_.git("reset", "--quiet", "--hard");
    // The same conflict again, this time without rerere at the merge: the recorded resolution
    // waits for the next `git rerere`.
    if (repo_.run({"-c", "rerere.enabled=false", "merge", "side"}).success())
      throw std::runtime_error("the merge of side should have stopped on a conflict");
  } else {
    head_ = repo_.commit_file("b.txt", "b\n", "second");
  }

  // Armed last.
  const fs::path mark = marks_dir_.path() / "marks";
  const fs::path tools = marks_dir_.path() / "tools";
  write_script(tools / "mark.sh", "printf '%s\\n' \"$1\" >> " + sq(mark) + "\nexec /bin/cat\n");
  write_script(tools / "fsm.sh", "printf 'fsmonitor\\n' >> " + sq(mark) + "\nexit 1\n");
  const fs::path hooks = options.hooks == Hooks::InHooksPath ? marks_dir_.path() / "hooks"
                                                             : repo_.path() / ".git" / "hooks";
  for (const char* h : kHooks)
    write_script(hooks / h, "printf 'hook %s\\n' '" + std::string(h) + "' >> " + sq(mark) +
                                "\n/bin/cat > /dev/null\nexit 0\n");
  const std::string m = sq(tools / "mark.sh");
  auto set = [&](const char* key, const std::string& value) { repo_.git("config", key, value); };
  set("core.fsmonitor", (tools / "fsm.sh").string());
  if (options.hooks == Hooks::InHooksPath) set("core.hooksPath", hooks.string());
  set("filter.mark.clean", m + " filter-clean");
  set("filter.mark.smudge", m + " filter-smudge");
  set("filter.mark.required", "true");
  set("filter.proc.process", m + " filter-process");
  set("merge.mark.driver", m + " merge-driver %O %A %B");
  set("diff.mark.textconv", m + " textconv");
  set("diff.mark.command", m + " diff-driver");
  set("diff.external", m + " diff-external");
  set("diff.tool", "meld");
  set("merge.tool", "meld");
  set("difftool.meld.cmd", m + " difftool");
  set("mergetool.meld.cmd", m + " mergetool");
  set("core.sshCommand", m + " ssh");
  repo_.git("-C", "mod", "config", "filter.modf.clean", m + " module-filter-clean");
  repo_.git("-C", "mod", "config", "filter.modf.required", "true");
  repo_.git("-C", "emb", "config", "filter.embf.clean", m + " embedded-filter-clean");
  touch_tracked();
}

std::string HostileRepo::marks() const {
  std::ifstream in(marks_dir_.path() / "marks");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void HostileRepo::clear_marks() const { fs::remove(marks_dir_.path() / "marks"); }

void HostileRepo::touch_tracked() const {
  for (const char* rel : {"a.dat", "p.bin", "mod/f.dat", "emb/f.dat"}) {
    auto p = repo_.file(rel);
    fs::last_write_time(p, fs::last_write_time(p) - std::chrono::seconds(100));
  }
}

}  // namespace sarovel::test
