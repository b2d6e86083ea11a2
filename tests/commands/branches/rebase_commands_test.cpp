// Rebases in process and through the system git, their state, continue and abort, the plan of
// an interactive rebase and its prediction, autosquash, and the undo of a rebase; every step
// checked with git itself.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "commands/branches/branch_merge_fixture.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;
using test::jq;
using test::trim;

class Rebase : public test::BranchMergeFixture {
 protected:
  // The subjects of HEAD's history, newest first, with git's graph lines.
  static std::string graph(const GitRepo& r, const std::string& rev = "HEAD") {
    return trim(r.git("log", "--graph", "--format=%s", rev));
  }
  static std::string symbolic_head(const GitRepo& r) {
    auto run = r.run({"symbolic-ref", "-q", "HEAD"});
    return run.exit_code == 0 ? trim(run.out) : "(detached)";
  }
  static bool rebasing(const GitRepo& r) {
    return fs::exists(r.file(".git/rebase-merge")) || fs::exists(r.file(".git/rebase-apply"));
  }
  static std::string status(const GitRepo& r) {
    return r.git("status", "--porcelain", "--untracked-files=all");
  }
  // "base" (a.txt) on main, and the branch work checked out with `n` commits on top: 1.txt
  // "one", 2.txt "two" and so on. Their ids, oldest first.
  template <size_t N>
  static std::array<std::string, N> work_branch(GitRepo& r) {
    static_assert(N <= 5);
    static const char* subjects[] = {"one", "two", "three", "four", "five"};
    r.commit_file("a.txt", "a\n", "base");
    r.checkout_new_branch("work");
    std::array<std::string, N> ids;
    for (size_t i = 0; i < N; ++i)
      ids[i] =
          r.commit_file(std::to_string(i + 1) + ".txt", std::to_string(i + 1) + "\n", subjects[i]);
    return ids;
  }
  // work, checked out, with "work one" (w.txt) and "work clash" (s.txt), the second in conflict
  // with main's "main clash". The two commits of work.
  static std::pair<std::string, std::string> clashing_work(GitRepo& r) {
    r.commit_file("s.txt", "base\n", "base");
    r.checkout_new_branch("work");
    auto w1 = r.commit_file("w.txt", "w\n", "work one");
    auto w2 = r.commit_file("s.txt", "work\n", "work clash");
    r.checkout("main");
    r.commit_file("s.txt", "main\n", "main clash");
    r.checkout("work");
    return {w1, w2};
  }
  // An editor that would wait (on a terminal, when `tty`), set in git's configuration and in
  // every variable git reads one from.
  void set_waiting_editor(GitRepo& r, bool tty) {
    std::string editor = tty ? "sh -c ': > \"$0.opened\"; exec 3</dev/tty; sleep 600'"
                             : "sh -c ': > \"$0.opened\"; sleep 600'";
    r.git("config", "core.editor", editor);
    env_.set("EDITOR", editor);
    if (tty) env_.set("VISUAL", editor);
    env_.set("GIT_EDITOR", editor);
  }
  std::string plan_json(const std::vector<std::tuple<std::string, std::string, std::string>>& p) {
    std::string out = "[";
    for (size_t i = 0; i < p.size(); ++i) {
      if (i) out += ",";
      out += "{\"action\":" + jq(std::get<0>(p[i])) + ",\"oid\":" + jq(std::get<1>(p[i])) +
             ",\"message\":" + jq(std::get<2>(p[i])) + "}";
    }
    return out + "]";
  }
};

// main moves on; feature has a clean step, one whose change main already has, and one that
// edits what main edited (a conflict) when `conflict` is set.
struct Forked {
  std::string base, clean, dup, clash, main_tip;
};
Forked fork(GitRepo& r, bool conflict) {
  Forked f;
  r.commit_file("shared.txt", "one\ntwo\nthree\n", "base");
  f.base = r.head();
  r.checkout_new_branch("feature");
  r.write_file("f1.txt", "f1\n");
  r.git("add", "-A");
  r.git("-c", "user.name=Alice Author", "-c", "user.email=alice@example.com", "commit", "-q", "-m",
        "feature one");
  f.clean = r.head();
  f.dup = r.commit_file("dup.txt", "same\n", "feature dup");
  if (conflict) f.clash = r.commit_file("shared.txt", "one\nFEATURE\nthree\n", "feature clash");
  r.checkout("main");
  r.commit_file("dup.txt", "same\n", "main dup");
  r.commit_file("shared.txt", conflict ? "one\nMAIN\nthree\n" : "one\ntwo\nthree\nfour\n",
                "main work");
  f.main_tip = r.head();
  r.checkout("feature");
  return f;
}

TEST_F(Rebase, CleanRebaseMovesTheBranchKeepsHeadOnItAndSkipsWhatIsUpstream) {
  GitRepo r;
  auto f = fork(r, false);
  auto id = add_row(r);
  r.write_file("untracked.txt", "u\n");
  auto done = ok("rebase_branch", id, R"(,"ontoBranch":"main")");
  EXPECT_EQ(done.dump(), "true");
  EXPECT_EQ(symbolic_head(r), "refs/heads/feature");
  EXPECT_FALSE(rebasing(r));
  // The duplicate is skipped; feature sits on main in one line.
  EXPECT_EQ(graph(r), "* feature one\n* main work\n* main dup\n* base");
  EXPECT_EQ(r.rev_parse("HEAD~1"), f.main_tip);
  EXPECT_EQ(trim(r.git("log", "-1", "--format=%an <%ae>|%cn")),
            "Alice Author <alice@example.com>|Test User");
  EXPECT_EQ(status(r), "?? untracked.txt\n");
  EXPECT_EQ(r.rev_parse("ORIG_HEAD"), f.dup);
  EXPECT_NE(r.git("reflog", "-1", "feature").find("rebase (finish)"), std::string::npos);
  EXPECT_EQ(last_log().status, models::RunStatus::Success);

  // Already on top: true at once, nothing new.
  auto tip = r.head();
  EXPECT_EQ(ok("rebase_branch", id, R"(,"ontoBranch":"main")").dump(), "true");
  EXPECT_EQ(r.head(), tip);
}

TEST_F(Rebase, ABranchBehindOntoMovesUpToIt) {
  GitRepo r;
  r.commit_file("a.txt", "a\n", "base");
  r.create_branch("behind");
  auto tip = r.commit_file("b.txt", "b\n", "main one");
  r.checkout("behind");
  auto id = add_row(r);
  EXPECT_EQ(ok("rebase_branch", id, R"(,"ontoBranch":"main")").dump(), "true");
  EXPECT_EQ(r.head(), tip);
  EXPECT_EQ(symbolic_head(r), "refs/heads/behind");
  EXPECT_EQ(r.read_file("b.txt"), "b\n");
  EXPECT_EQ(status(r), "");
}

TEST_F(Rebase, UncommittedChangesRefuseTheRebaseAndStay) {
  for (bool staged : {false, true}) {
    SCOPED_TRACE(staged ? "staged" : "unstaged");
    GitRepo r;
    fork(r, false);
    auto id = add_row(r);
    auto tip = r.head();
    r.write_file("f1.txt", "edited\n");
    if (staged) r.git("add", "f1.txt");
    auto refused = call("rebase_branch", id, R"(,"ontoBranch":"main")");
    ASSERT_FALSE(refused.ok);
    EXPECT_NE(refused.body.find("uncommitted changes"), std::string::npos) << refused.body;
    EXPECT_EQ(r.head(), tip);
    EXPECT_EQ(r.read_file("f1.txt"), "edited\n");
    EXPECT_EQ(status(r), staged ? "M  f1.txt\n" : " M f1.txt\n");
    EXPECT_FALSE(rebasing(r));
  }
}

TEST_F(Rebase, ConflictStopsThenContinueFinishesOnTheBranch) {
  GitRepo r;
  auto f = fork(r, true);
  auto id = add_row(r);
  EXPECT_EQ(ok("rebase_branch", id, R"(,"ontoBranch":"main")").dump(), "false");
  EXPECT_EQ(last_log().error, "Rebase with conflicts - requires manual resolution");
  EXPECT_TRUE(fs::exists(r.file(".git/rebase-merge")));
  EXPECT_NE(status(r).find("UU shared.txt"), std::string::npos) << status(r);

  auto state = ok("get_rebase_state", id);
  ASSERT_TRUE(state.is_object()) << state.dump();
  EXPECT_TRUE(state["has_conflicts"].get<bool>());
  EXPECT_EQ(state["onto"].get<std::string>(), f.main_tip);
  EXPECT_EQ(state["total_steps"].get<uint32_t>(), 3u);
  EXPECT_EQ(state["current_step"].get<uint32_t>(), 3u);
  EXPECT_EQ(state["current_commit"].get<std::string>(), f.clash);
  EXPECT_FALSE(state["is_interactive"].get<bool>());

  // Refused while the conflict stands; still in progress.
  auto early = call("continue_rebase", id);
  ASSERT_FALSE(early.ok);
  EXPECT_EQ(early.body.rfind("Error continuing rebase: ", 0), 0u) << early.body;
  EXPECT_TRUE(rebasing(r));

  r.write_file("shared.txt", "one\nBOTH\nthree\n");
  r.git("add", "shared.txt");
  EXPECT_EQ(ok("continue_rebase", id).dump(), "true");
  EXPECT_FALSE(rebasing(r));
  EXPECT_EQ(symbolic_head(r), "refs/heads/feature");
  EXPECT_EQ(graph(r), "* feature clash\n* feature one\n* main work\n* main dup\n* base");
  EXPECT_EQ(r.read_file("shared.txt"), "one\nBOTH\nthree\n");
  EXPECT_EQ(ok("get_rebase_state", id).dump(), "null");
}

TEST_F(Rebase, AStepResolvedToNothingIsSkippedOnContinue) {
  GitRepo r;
  fork(r, true);
  auto id = add_row(r);
  ASSERT_EQ(ok("rebase_branch", id, R"(,"ontoBranch":"main")").dump(), "false");
  // main's side taken whole: the step changes nothing any more
  r.write_file("shared.txt", "one\nMAIN\nthree\n");
  r.git("add", "shared.txt");
  EXPECT_EQ(ok("continue_rebase", id).dump(), "true");
  EXPECT_FALSE(rebasing(r));
  EXPECT_EQ(symbolic_head(r), "refs/heads/feature");
  EXPECT_EQ(graph(r), "* feature one\n* main work\n* main dup\n* base");
  EXPECT_EQ(status(r), "");
}

TEST_F(Rebase, AbortRestoresBranchHeadIndexAndTreeAndKeepsUntrackedFiles) {
  GitRepo r;
  auto f = fork(r, true);
  auto id = add_row(r);
  auto before_tip = r.head();
  r.write_file("notes.txt", "mine\n");
  EXPECT_EQ(ok("rebase_branch", id, R"(,"ontoBranch":"main")").dump(), "false");
  EXPECT_EQ(ok("abort_rebase", id).dump(), "null");
  EXPECT_FALSE(rebasing(r));
  EXPECT_EQ(symbolic_head(r), "refs/heads/feature");
  EXPECT_EQ(r.head(), before_tip);
  EXPECT_EQ(r.read_file("shared.txt"), "one\nFEATURE\nthree\n");
  EXPECT_EQ(status(r), "?? notes.txt\n");
  EXPECT_EQ(r.read_file("notes.txt"), "mine\n");
  (void)f;
}

TEST_F(Rebase, InteractivePlanReordersSquashesFixesUpAndDrops) {
  GitRepo r;
  auto [c1, c2, c3, c4, c5] = work_branch<5>(r);
  auto id = add_row(r);
  r.git("config", "core.editor", "false");
  // The squash carries git's combined message, as the dialog offers it.
  auto plan = plan_json({{"pick", c3, "three"},
                         {"pick", c1, "one"},
                         {"squash", c2, "one\n\ntwo"},
                         {"drop", c4, "four"},
                         {"f", c5, "five"}});
  auto done = ok("start_interactive_rebase", id, ",\"onto\":\"main\",\"plan\":" + plan);
  EXPECT_EQ(done.dump(), "true");
  EXPECT_FALSE(rebasing(r));
  EXPECT_EQ(symbolic_head(r), "refs/heads/work");
  EXPECT_EQ(graph(r), "* one\n* three\n* base");
  EXPECT_EQ(r.git("log", "-1", "--format=%s%n%b"), "one\ntwo\n\n");
  EXPECT_EQ(trim(r.git("show", "--format=", "--name-only", "HEAD")), "1.txt\n2.txt\n5.txt");
  EXPECT_FALSE(r.exists("4.txt"));
  auto entry = last_log();
  EXPECT_EQ(entry.status, models::RunStatus::Success);
  EXPECT_EQ(entry.args, (std::vector<std::string>{"rebase", "-i", "main"}));
  auto history = undo_->history(id);
  ASSERT_FALSE(history.empty());
  EXPECT_EQ(history.front().description, "Interactive rebase onto main");
  EXPECT_EQ(history.front().undo_data["previous_head"].get<std::string>(), c5);
}

TEST_F(Rebase, InteractiveConflictAndEditPauseAndAreContinuedOrAborted) {
  GitRepo r;
  auto [w1, w2] = clashing_work(r);
  auto id = add_row(r);

  // A conflicting pick pauses; the state is git's own, continued by git.
  auto plan = plan_json({{"pick", w1, "work one"}, {"pick", w2, "work clash"}});
  EXPECT_EQ(ok("start_interactive_rebase", id, ",\"onto\":\"main\",\"plan\":" + plan).dump(),
            "false");
  EXPECT_EQ(last_log().error, "Interactive rebase paused - conflicts or edit step");
  auto state = ok("get_rebase_state", id);
  EXPECT_TRUE(state["is_interactive"].get<bool>());
  EXPECT_TRUE(state["has_conflicts"].get<bool>());
  EXPECT_EQ(state["current_step"].get<uint32_t>(), 2u);
  EXPECT_EQ(state["total_steps"].get<uint32_t>(), 2u);
  EXPECT_FALSE(call("continue_rebase", id).ok);
  r.write_file("s.txt", "both\n");
  r.git("add", "s.txt");
  EXPECT_EQ(ok("continue_rebase", id).dump(), "true");
  EXPECT_FALSE(rebasing(r));
  EXPECT_EQ(symbolic_head(r), "refs/heads/work");
  EXPECT_EQ(graph(r), "* work clash\n* work one\n* main clash\n* base");

  // An edit step exits 0 but pauses; abort gives everything back.
  r.git("reset", "-q", "--hard", w2);
  auto tip = r.head();
  plan = plan_json({{"edit", w1, "work one"}, {"pick", w2, "work clash"}});
  EXPECT_EQ(ok("start_interactive_rebase", id,
               ",\"onto\":\"" + r.rev_parse("main~1") + "\",\"plan\":" + plan)
                .dump(),
            "false");
  EXPECT_TRUE(rebasing(r));
  EXPECT_EQ(ok("abort_rebase", id).dump(), "null");
  EXPECT_FALSE(rebasing(r));
  EXPECT_EQ(r.head(), tip);
  EXPECT_EQ(symbolic_head(r), "refs/heads/work");

  // The same edit step continued: it finishes.
  EXPECT_EQ(ok("start_interactive_rebase", id,
               ",\"onto\":\"" + r.rev_parse("main") + "~1\",\"plan\":" + plan)
                .dump(),
            "false");
  EXPECT_EQ(ok("continue_rebase", id).dump(), "true");
  EXPECT_FALSE(rebasing(r));
  EXPECT_EQ(r.head(), tip);
}

// The plan exactly as the rebase dialog sends it: no "useMessages", and a configured editor that
// would wait on a terminal (or any terminal editor of the environment) is never started: the
// reword takes the plan's message and the squash the plan's combined one, and the rebase ends.
TEST_F(Rebase, RewordAndSquashTakeThePlansMessagesAndNeverStartAnEditor) {
  GitRepo r;
  auto [c1, c2, c3] = work_branch<3>(r);
  auto id = add_row(r);
  set_waiting_editor(r, true);
  // A message's later lines never reach the todo as steps of their own.
  auto plan = plan_json({{"reword", c1, "feat: one\n\nwith a body\nexec touch pwned"},
                         {"pick", c2, "two\nexec touch pwned"},
                         {"squash", c3, "two\n\nthree folded in"}});
  EXPECT_EQ(ok("start_interactive_rebase", id, ",\"onto\":\"main\",\"plan\":" + plan).dump(),
            "true");
  EXPECT_FALSE(rebasing(r));
  EXPECT_EQ(r.git("log", "--format=%s%n%b", "main..work"),
            "two\nthree folded in\n\nfeat: one\nwith a body\nexec touch pwned\n\n");
  EXPECT_FALSE(r.exists("pwned"));
  for (const char* f : {".git/COMMIT_EDITMSG.opened", ".git/rebase-merge/message.opened"})
    EXPECT_FALSE(fs::exists(r.file(f))) << f;
  EXPECT_EQ(symbolic_head(r), "refs/heads/work");
}

// A plan with messages of its own (the squash planner's): reword and squash steps take them
// from the plan, without any editor; a step left without one still pauses.
TEST_F(Rebase, PlanMessagesBecomeTheMessagesOfRewordsAndSquashes) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> steps;  // action, message; commits 1..3
    std::string graph;
  };
  const std::vector<Case> cases = {
      {"reword then fixup, one pick",
       {{"reword", "feat: one and two"}, {"fixup", "feat: one and two"}, {"pick", "three"}},
       "* three\n* feat: one and two\n* base"},
      {"reword then squash: the squash's message is the group's",
       {{"reword", "feat: all"}, {"squash", "feat: all"}, {"squash", "feat: all"}},
       "* feat: all\n* base"},
      {"pick then squash",
       {{"pick", "one"}, {"squash", "both"}, {"reword", "3 it's \"$(x)\""}},
       "* 3 it's \"$(x)\"\n* both\n* base"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    GitRepo r;
    auto ids = work_branch<3>(r);
    r.git("config", "core.editor", "false");
    auto id = add_row(r);
    std::vector<std::tuple<std::string, std::string, std::string>> plan;
    for (size_t i = 0; i < k.steps.size(); ++i)
      plan.emplace_back(k.steps[i].first, ids[i], k.steps[i].second);
    EXPECT_EQ(ok("start_interactive_rebase", id,
                 ",\"onto\":\"main\",\"useMessages\":true,\"plan\":" + plan_json(plan))
                  .dump(),
              "true");
    EXPECT_FALSE(rebasing(r));
    EXPECT_EQ(graph(r), k.graph);
    EXPECT_EQ(symbolic_head(r), "refs/heads/work");
    EXPECT_EQ(trim(r.git("ls-tree", "--name-only", "HEAD")), "1.txt\n2.txt\n3.txt\na.txt");
  }
}

// A plan entry carries its commit's summary. Sent back unchanged it leaves git's message as
// git's own interactive rebase leaves it (a reword keeps the whole message, a squash gets git's
// combined one); a message that differs is the new one; "useMessages" false takes none of them.
// Each case is run by git itself on a clone with the same commits.
TEST_F(Rebase, PlanMessagesChangeOnlyWhatTheyChangeAsGitWould) {
  struct Case {
    const char* name;
    // the argument as sent, or "" for none
    const char* use_messages;
    std::vector<std::pair<std::string, std::string>> steps;  // action, message; commits x, y, z
    std::string git_message;  // what git's editor writes, or "" to leave git's text
  };
  const std::vector<Case> cases = {
      {"reword with the summary keeps the body",
       "",
       {{"reword", "x subject"}, {"pick", "y subject"}, {"pick", "z subject"}},
       ""},
      {"squash with the summaries gets git's combined message",
       "",
       {{"pick", "x subject"}, {"squash", "y subject"}, {"pick", "z subject"}},
       ""},
      {"a run of squash and fixup with the summaries",
       "",
       {{"pick", "x subject"}, {"squash", "y subject"}, {"fixup", "z subject"}},
       ""},
      {"a reword that says something new",
       "",
       {{"pick", "x subject"}, {"reword", "y new\n\nnew body"}, {"pick", "z subject"}},
       "y new\n\nnew body\n"},
      {"a squash that says something new",
       "",
       {{"pick", "x subject"}, {"squash", "x and y"}, {"pick", "z subject"}},
       "x and y\n"},
      {"useMessages false: the messages are for orientation only",
       "false",
       {{"reword", "x other"}, {"squash", "y other"}, {"pick", "z subject"}},
       ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    GitRepo r;
    r.use_fixed_dates();
    r.commit_file("a.txt", "a\n", "base");
    r.checkout_new_branch("work");
    std::vector<std::string> ids;
    for (const char* n : {"x", "y", "z"}) {
      r.write_file(std::string(n) + ".txt", std::string(n) + "\n");
      r.git("add", "-A");
      r.git("commit", "-q", "-m", std::string(n) + " subject", "-m",
            std::string(n) + " body\nsecond line");
      ids.push_back(r.head());
    }
    const std::string onto = r.rev_parse("main");
    GitRepo theirs = GitRepo::clone(r.path().string());
    auto id = add_row(r);
    std::vector<std::tuple<std::string, std::string, std::string>> plan;
    std::string todo;
    for (size_t i = 0; i < k.steps.size(); ++i) {
      plan.emplace_back(k.steps[i].first, ids[i], k.steps[i].second);
      todo += k.steps[i].first + " " + ids[i] + "\n";
    }
    std::string extra = ",\"onto\":" + jq(onto) + ",\"plan\":" + plan_json(plan);
    if (*k.use_messages) extra += std::string(",\"useMessages\":") + k.use_messages;
    EXPECT_EQ(ok("start_interactive_rebase", id, extra).dump(), "true");
    EXPECT_FALSE(rebasing(r));

    fs::path todo_file = theirs.path().parent_path() / "todo";
    fs::path message_file = theirs.path().parent_path() / "message";
    std::ofstream(todo_file) << todo;
    std::ofstream(message_file) << k.git_message;
    platform::ProcessOptions o;
    o.set("GIT_SEQUENCE_EDITOR", "cp '" + todo_file.string() + "'");
    o.set("GIT_EDITOR",
          k.git_message.empty() ? std::string("true") : "cp '" + message_file.string() + "'");
    auto run = theirs.run({"rebase", "-i", onto}, o);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(r.git("log", "--format=%B%x00", onto + "..work"),
              theirs.git("log", "--format=%B%x00", onto + "..HEAD"));
    EXPECT_EQ(r.git("rev-parse", "work^{tree}"), theirs.git("rev-parse", "HEAD^{tree}"));
  }
}

TEST_F(Rebase, ABlankPlanMessageIsRefusedBeforeGitRuns) {
  GitRepo r;
  auto [c1, c2] = work_branch<2>(r);
  auto id = add_row(r);
  auto plan = plan_json({{"pick", c1, "one"}, {"squash", c2, "  "}});
  auto refused = call("start_interactive_rebase", id,
                      ",\"onto\":\"main\",\"useMessages\":true,\"plan\":" + plan);
  ASSERT_FALSE(refused.ok);
  EXPECT_NE(refused.body.find("Step 2 of the plan: a commit message is required"),
            std::string::npos)
      << refused.body;
  EXPECT_FALSE(rebasing(r));
  EXPECT_EQ(r.head(), c2);
}

TEST_F(Rebase, SummariesReachTheTodoUnchangedAndRunNothing) {
  GitRepo r;
  auto [c1, c2] = work_branch<2>(r);
  auto id = add_row(r);
  fs::path tmp = env_.root() / "tmp";
  fs::create_directories(tmp);
  env_.set("TMPDIR", tmp.string());
  std::string hostile =
      R"(it's "x" `touch t1` $(touch t2) ; touch t3 & touch t4 | cat > t5 %PATH% 100%)";
  auto plan = plan_json({{"edit", c1, hostile}, {"pick", c2, hostile}});
  EXPECT_EQ(ok("start_interactive_rebase", id, ",\"onto\":\"main\",\"plan\":" + plan).dump(),
            "false");
  auto state = ok("get_rebase_state", id);
  ASSERT_EQ(state["remaining_entries"].size(), 1u) << state.dump();
  EXPECT_EQ(state["remaining_entries"][0]["message"].get<std::string>(), hostile);
  EXPECT_EQ(state["done_entries"][0]["message"].get<std::string>(), hostile);
  EXPECT_EQ(ok("continue_rebase", id).dump(), "true");
  for (const char* planted : {"t1", "t2", "t3", "t4", "t5"}) {
    EXPECT_FALSE(r.exists(planted)) << planted;
    EXPECT_FALSE(fs::exists(tmp / planted)) << planted;
  }
  // Only the process's own folder is left, holding git's two editor scripts and nothing of the
  // run.
  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(tmp))
    left.push_back(fs::relative(e.path(), tmp).filename().string());
  std::sort(left.begin(), left.end());
  ASSERT_EQ(left.size(), 3u) << "a temporary file outlived the run";
  EXPECT_EQ(left[0], "git-editor.sh");
  EXPECT_EQ(left[1], "git-todo-editor.sh");
  EXPECT_EQ(left[2].rfind("sarovel-" + std::to_string(::getpid()) + "-", 0), 0u) << left[2];
  EXPECT_EQ(graph(r), "* two\n* one\n* base");
}

// A reword whose pick conflicts: the plan's message is still the one git writes when the
// resolved step is continued (it waits beside git's own state, and goes with it).
TEST_F(Rebase, AConflictingRewordKeepsThePlansMessageThroughTheContinue) {
  GitRepo r;
  auto [w1, w2] = clashing_work(r);
  auto id = add_row(r);
  r.git("config", "core.editor", "false");
  auto plan = plan_json({{"pick", w1, "work one"}, {"reword", w2, "work clash, reworded\n\nwhy"}});
  EXPECT_EQ(ok("start_interactive_rebase", id, ",\"onto\":\"main\",\"plan\":" + plan).dump(),
            "false");
  ASSERT_TRUE(rebasing(r));
  r.write_file("s.txt", "both\n");
  r.git("add", "s.txt");
  EXPECT_EQ(ok("continue_rebase", id).dump(), "true");
  EXPECT_FALSE(rebasing(r));
  EXPECT_EQ(r.git("log", "--format=%s%n%b", "main..work"),
            "work clash, reworded\nwhy\n\nwork one\n\n");
}

// One writer at a time on a repository: while the interactive rebase's git is at work, an abort
// (and any other command of that repository) waits for it instead of answering beside it; the
// commands of another repository go on answering.
TEST_F(Rebase, AnAbortWaitsForTheInteractiveRebaseUnderWay) {
  GitRepo r;
  auto [c1, c2] = work_branch<2>(r);
  auto id = add_row(r);
  GitRepo other;
  other.commit_file("o.txt", "o\n", "other");
  auto other_id = add_row(other);
  fs::path gate = r.path().parent_path() / "gate";
  fs::path inside = r.path().parent_path() / "inside";
  fs::path hook = r.file(".git/hooks/post-commit");
  std::ofstream(hook) << "#!/bin/sh\n: > '" << inside.string() << "'\nwhile [ ! -e '" << gate.string()
                      << "' ]; do sleep 0.02; done\n";
  fs::permissions(hook, fs::perms::owner_all);
  auto plan = plan_json({{"pick", c1, "one"}, {"reword", c2, "two, reworded"}});
  auto rebase = h_.send("start_interactive_rebase",
                        "{\"repoId\":" + jq(id) + ",\"onto\":\"main\",\"plan\":" + plan + "}");
  for (int i = 0; i < 500 && !fs::exists(inside); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(inside)) << "git never reached the hook";
  auto abort = h_.send("abort_rebase", "{\"repoId\":" + jq(id) + "}");
  EXPECT_EQ(abort.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the abort answered while git was still working: " << abort.get().body;
  EXPECT_TRUE(call("get_rebase_state", other_id).ok) << "another repository is held up";
  std::ofstream(gate).close();
  ASSERT_EQ(rebase.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto done = rebase.get();
  EXPECT_TRUE(done.ok) << done.body;
  EXPECT_EQ(done.body, "true");
  ASSERT_EQ(abort.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto aborted = abort.get();
  EXPECT_FALSE(aborted.ok);
  EXPECT_NE(aborted.body.find("No rebase in progress"), std::string::npos) << aborted.body;
  EXPECT_EQ(r.git("log", "--format=%s", "main..work"), "two, reworded\none\n");
  EXPECT_FALSE(rebasing(r));
}

// The autosquash's squash! commit makes git ask for the combined message: with a terminal
// editor configured (and in the environment) it still ends at once, with git's message.
TEST_F(Rebase, AutosquashOfASquashCommitNeverStartsAnEditor) {
  GitRepo r;
  r.commit_file("a.txt", "a\n", "base");
  auto target = r.commit_file("t.txt", "t\n", "target");
  r.commit_file("t.txt", "t2\n", "squash! target");
  auto id = add_row(r);
  set_waiting_editor(r, false);
  EXPECT_EQ(ok("autosquash_rebase", id, ",\"targetCommitOid\":" + jq(target)).dump(), "true");
  // git's combined message, in which it comments the "squash!" subject out.
  EXPECT_EQ(r.git("log", "--format=%s%n%b"), "target\n\nbase\n\n");
  EXPECT_EQ(r.git("show", "HEAD:t.txt"), "t2\n");
  EXPECT_FALSE(fs::exists(r.file(".git/COMMIT_EDITMSG.opened")));
}

TEST_F(Rebase, AutosquashFoldsAFixupMadeByCreateFixupCommit) {
  GitRepo r;
  r.commit_file("a.txt", "a\n", "base");
  auto target = r.commit_file("t.txt", "t\n", "target");
  r.commit_file("o.txt", "o\n", "other");
  auto id = add_row(r);
  r.write_file("t.txt", "t fixed\n");
  r.git("add", "t.txt");
  ASSERT_TRUE(call("create_fixup_commit", id, R"(,"targetMessage":"target")").ok);
  EXPECT_EQ(graph(r), "* fixup! target\n* other\n* target\n* base");
  EXPECT_EQ(ok("autosquash_rebase", id, ",\"targetCommitOid\":" + jq(target)).dump(), "true");
  EXPECT_EQ(graph(r), "* other\n* target\n* base");
  EXPECT_EQ(r.git("show", "HEAD~1:t.txt"), "t fixed\n");
  EXPECT_EQ(symbolic_head(r), "refs/heads/main");
  EXPECT_EQ(last_log().args.back(), target);
}

// The commits get_rebase_commits lists: non-merge commits of onto..HEAD, oldest first, also on
// a criss-cross history where onto and HEAD have two merge bases.
TEST_F(Rebase, RebaseCommitsListsNonMergeCommitsOfTheRange) {
  GitRepo r;
  r.commit_file("a.txt", "a\n", "base");
  r.create_branch("side");
  r.commit_file("m.txt", "m\n", "main one");
  r.checkout("side");
  r.commit_file("s.txt", "s\n", "side one");
  // Criss-cross: each side merges the other's first commit.
  r.git("merge", "-q", "--no-edit", "main~0");
  r.checkout("main");
  r.git("merge", "-q", "--no-edit", "side~1");
  r.commit_file("m2.txt", "m\n", "main two");
  r.checkout("side");
  r.commit_file("s2.txt", "s\n", "side two");
  auto id = add_row(r);
  auto bases = trim(r.git("merge-base", "--all", "main", "side"));
  ASSERT_NE(bases.find('\n'), std::string::npos) << "not a criss-cross: " << bases;
  auto list = ok("get_rebase_commits", id, R"(,"ontoBranch":"main")");
  std::vector<std::string> got;
  for (auto& c : list) got.push_back(c["message"].get<std::string>());
  auto want_text = trim(r.git("rev-list", "--reverse", "--no-merges", "--topo-order", "--format=%s",
                              "--no-commit-header", "main..HEAD"));
  std::vector<std::string> want;
  std::istringstream in(want_text);
  for (std::string line; std::getline(in, line);) want.push_back(line);
  EXPECT_EQ(got, want);
  EXPECT_EQ(got, (std::vector<std::string>{"side two"}));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["short_oid"].get<std::string>(),
            list[0]["oid"].get<std::string>().substr(0, 7));
  EXPECT_EQ(ok("get_rebase_commits", id, R"(,"ontoBranch":"side")").size(), 0u);
}

// The prediction stops where the real rebase of the same plan stops.
TEST_F(Rebase, PredictionAgreesWithWhereTheRealRebaseStops) {
  struct Case {
    const char* name;
    std::vector<int> order;  // indexes into the feature commits
    int expected_stop;       // index into `order` of the first conflict, -1 when none
  };
  const std::vector<Case> cases = {
      {"in order, the third clashes with main", {0, 1, 2}, 2},
      {"the clash first", {2, 0, 1}, 0},
      {"reordered so that a later commit lands before the one it edits", {1, 0, 2}, 0},
      {"without the clash", {0, 1}, -1},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    GitRepo r;
    r.commit_file("s.txt", "base\n", "base");
    r.commit_file("x.txt", "1\n", "x base");
    r.checkout_new_branch("work");
    std::vector<std::string> c;
    c.push_back(r.commit_file("x.txt", "2\n", "x two"));
    c.push_back(r.commit_file("x.txt", "3\n", "x three"));
    c.push_back(r.commit_file("s.txt", "work\n", "s clash"));
    r.checkout("main");
    r.commit_file("s.txt", "main\n", "main clash");
    r.checkout("work");
    auto id = add_row(r);
    std::string oids = "[";
    std::vector<std::tuple<std::string, std::string, std::string>> plan;
    for (size_t i = 0; i < tc.order.size(); ++i) {
      oids += (i ? "," : "") + jq(c[tc.order[i]]);
      plan.emplace_back("pick", c[tc.order[i]], "");
    }
    oids += "]";
    for (size_t k = 0; k < c.size(); ++k)
      if (std::find(tc.order.begin(), tc.order.end(), static_cast<int>(k)) == tc.order.end())
        plan.emplace_back("drop", c[k], "");
    auto predicted =
        ok("predict_rebase_conflicts", id, ",\"ontoBranch\":\"main\",\"planOids\":" + oids);
    int first = -1;
    for (size_t i = 0; i < predicted.size(); ++i)
      if (predicted[i].get<bool>() && first < 0) first = static_cast<int>(i);
    EXPECT_EQ(first, tc.expected_stop) << predicted.dump();
    // Nothing was written by the prediction.
    EXPECT_EQ(status(r), "");

    auto done =
        ok("start_interactive_rebase", id, ",\"onto\":\"main\",\"plan\":" + plan_json(plan));
    if (tc.expected_stop < 0) {
      EXPECT_EQ(done.dump(), "true");
    } else {
      EXPECT_EQ(done.dump(), "false");
      auto state = ok("get_rebase_state", id);
      EXPECT_TRUE(state["has_conflicts"].get<bool>());
      EXPECT_EQ(state["current_step"].get<uint32_t>(), static_cast<uint32_t>(tc.expected_stop + 1));
      EXPECT_EQ(state["current_commit"].get<std::string>(), c[tc.order[tc.expected_stop]]);
      ASSERT_TRUE(call("abort_rebase", id).ok);
    }
  }
}

TEST_F(Rebase, UndoRestoresTheBranchAndRefusesOnAnotherBranchOrAMovedTip) {
  GitRepo r;
  auto f = fork(r, false);
  auto id = add_row(r);
  ASSERT_EQ(ok("rebase_branch", id, R"(,"ontoBranch":"main")").dump(), "true");
  auto entry = undo_->peek_latest(id);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->undo_data["branch"].get<std::string>(), "refs/heads/feature");
  EXPECT_EQ(entry->undo_data["expected_tip"].get<std::string>(), r.head());

  // On another branch: refused, nothing moves.
  r.checkout("main");
  auto main_tip = r.head();
  auto refused = call("undo_last_operation", id);
  ASSERT_FALSE(refused.ok);
  EXPECT_NE(refused.body.find("branch feature"), std::string::npos) << refused.body;
  EXPECT_EQ(r.head(), main_tip);

  // Back on it, but it moved since: refused too.
  r.checkout("feature");
  auto rebased = r.head();
  r.commit_file("later.txt", "l\n", "later");
  refused = call("undo_last_operation", id);
  ASSERT_FALSE(refused.ok);
  EXPECT_NE(refused.body.find("has moved"), std::string::npos) << refused.body;
  r.git("reset", "-q", "--hard", rebased);

  ASSERT_TRUE(call("undo_last_operation", id).ok);
  EXPECT_EQ(r.head(), f.dup);
  EXPECT_EQ(symbolic_head(r), "refs/heads/feature");
  EXPECT_EQ(r.rev_parse("main"), main_tip);
}

TEST_F(Rebase, UndoWhileTheRebaseRunsAbortsIt) {
  GitRepo r;
  auto f = fork(r, true);
  auto id = add_row(r);
  auto tip = r.head();
  ASSERT_EQ(ok("rebase_branch", id, R"(,"ontoBranch":"main")").dump(), "false");
  auto entry = undo_->peek_latest(id);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->undo_data["branch"].get<std::string>(), "refs/heads/feature");
  ASSERT_TRUE(call("undo_last_operation", id).ok);
  EXPECT_FALSE(rebasing(r));
  EXPECT_EQ(r.head(), tip);
  EXPECT_EQ(symbolic_head(r), "refs/heads/feature");
  EXPECT_EQ(status(r), "");
  (void)f;
}

TEST_F(Rebase, ALinkedWorktreeReportsItsOwnRebase) {
  GitRepo r;
  fork(r, true);
  auto id = add_row(r);
  r.checkout("main");
  fs::path wt = r.path().parent_path() / "linked";
  r.git("worktree", "add", "-q", wt.string(), "feature");
  models::Repository row;
  row.id = "linked";
  row.name = "linked";
  row.path = wt.string();
  ASSERT_TRUE(db_->upsert_repository(row).ok());
  EXPECT_EQ(ok("rebase_branch", "linked", R"(,"ontoBranch":"main")").dump(), "false");
  auto state = ok("get_rebase_state", "linked");
  ASSERT_TRUE(state.is_object()) << state.dump();
  EXPECT_TRUE(state["has_conflicts"].get<bool>());
  EXPECT_EQ(ok("get_rebase_state", id).dump(), "null");
  EXPECT_EQ(ok("abort_rebase", "linked").dump(), "null");
  EXPECT_EQ(ok("get_rebase_state", "linked").dump(), "null");
  r.git("worktree", "remove", "--force", wt.string());
}

// Bad input: a clear sentence, git never started (no console entry of a run that did
// something), and nothing changed.
TEST_F(Rebase, BadInputIsRefusedAndChangesNothing) {
  GitRepo r;
  auto f = fork(r, false);
  auto id = add_row(r);
  auto plan_of = [&](std::vector<std::tuple<std::string, std::string, std::string>> p) {
    return ",\"onto\":\"main\",\"plan\":" + plan_json(p);
  };
  std::string full = f.clean, dup = f.dup;
  struct Case {
    std::string name, command, args, expect;
  };
  std::vector<Case> cases = {
      {"unknown onto", "rebase_branch", R"(,"ontoBranch":"nowhere")", "Unknown revision: nowhere"},
      {"onto like an option", "rebase_branch", R"(,"ontoBranch":"--exec=touch x")",
       "Invalid revision"},
      {"interactive onto like an option", "start_interactive_rebase",
       ",\"onto\":\"-x\",\"plan\":" + plan_json({{"pick", full, ""}, {"pick", dup, ""}}),
       "Invalid revision"},
      {"interactive unknown onto", "start_interactive_rebase",
       ",\"onto\":\"nowhere\",\"plan\":" + plan_json({{"pick", full, ""}, {"pick", dup, ""}}),
       "Unknown revision"},
      {"short id in a plan", "start_interactive_rebase",
       plan_of({{"pick", full.substr(0, 7), ""}, {"pick", dup, ""}}), "is not a full commit id"},
      {"non-hex id in a plan", "start_interactive_rebase",
       plan_of({{"pick", std::string(40, 'z'), ""}, {"pick", dup, ""}}), "is not a full commit id"},
      {"unknown action", "start_interactive_rebase",
       plan_of({{"exec", full, ""}, {"pick", dup, ""}}), "unknown action 'exec'"},
      {"line feed in an action", "start_interactive_rebase",
       plan_of({{"pick\nexec", full, ""}, {"pick", dup, ""}}), "line break or control character"},
      {"commit outside the range", "start_interactive_rebase",
       plan_of({{"pick", f.base, ""}, {"pick", full, ""}, {"pick", dup, ""}}),
       "is not one of the commits"},
      {"a commit twice", "start_interactive_rebase",
       plan_of({{"pick", full, ""}, {"pick", full, ""}}), "appears twice"},
      {"a range commit left out", "start_interactive_rebase", plan_of({{"pick", full, ""}}),
       "leaves out commit"},
      {"short id to cherry-pick", "cherry_pick", ",\"commitOid\":" + jq(f.main_tip.substr(0, 7)),
       "is not a full commit id"},
      {"option as a revert id", "revert_commit", R"(,"commitOid":"--no-commit")",
       "is not a full commit id"},
      {"non-hex prediction id", "predict_rebase_conflicts",
       R"(,"ontoBranch":"main","planOids":["xyz"])", "Invalid OID 'xyz'"},
      {"autosquash target like an option", "autosquash_rebase", R"(,"targetCommitOid":"-i")",
       "Invalid revision"},
      {"continue with nothing in progress", "continue_rebase", "", "No rebase in progress"},
      {"abort with nothing in progress", "abort_rebase", "", "No rebase in progress"},
      {"continue a cherry-pick never started", "continue_cherry_pick", "",
       "No cherry-pick in progress"},
      {"abort a revert never started", "abort_revert", "", "No revert in progress"},
  };
  auto tip = r.head();
  auto refs = r.git("for-each-ref");
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto reply = call(tc.command, id, tc.args);
    ASSERT_FALSE(reply.ok) << reply.body;
    EXPECT_NE(reply.body.find(tc.expect), std::string::npos) << reply.body;
    EXPECT_EQ(r.head(), tip);
    EXPECT_EQ(r.git("for-each-ref"), refs);
    EXPECT_EQ(status(r), "");
    EXPECT_FALSE(rebasing(r));
    EXPECT_FALSE(r.exists("pwned"));
  }

  // A rebase while another operation runs.
  r.checkout("main");
  r.commit_file("f1.txt", "main\n", "main clash on f1");
  r.checkout("feature");
  ASSERT_EQ(ok("cherry_pick", id, ",\"commitOid\":" + jq(r.rev_parse("main"))).dump(), "false");
  auto busy_tip = r.head();
  for (const auto& [command, args] : std::vector<std::pair<std::string, std::string>>{
           {"rebase_branch", R"(,"ontoBranch":"main")"},
           {"start_interactive_rebase", plan_of({{"pick", full, ""}, {"pick", dup, ""}})},
           {"revert_commit", ",\"commitOid\":" + jq(full)}}) {
    SCOPED_TRACE(command);
    auto reply = call(command, id, args);
    ASSERT_FALSE(reply.ok) << reply.body;
    EXPECT_NE(reply.body.find("A cherry-pick is in progress"), std::string::npos) << reply.body;
    EXPECT_EQ(r.head(), busy_tip);
    EXPECT_FALSE(rebasing(r));
  }
  ASSERT_TRUE(call("abort_cherry_pick", id).ok);
}

}  // namespace
}  // namespace sarovel
