// The history view's tag labels and the tag list, against git's own answer on the same
// repository, for every way a tag can be stored: packed with and without packed-refs' peel
// lines, loose, moved after packing, and packed-refs files that are damaged or that lie.
#include <git2.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "services/branches/git_tags.h"
#include "services/history/graph_builder.h"
#include "services/history/graph_json.h"
#include "services/history/graph_refs.h"
#include "services/history/ref_listing.h"
#include "services/history/tag_objects.h"
#include "services/repository/git_service.h"
#include "support/git_repo.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;

struct Label {
  std::string at;  // the object the label goes to
  bool annotated = false;
  bool operator==(const Label&) const = default;
};
using Labels = std::map<std::string, Label>;  // by tag name

std::ostream& operator<<(std::ostream& os, const Label& l) {
  return os << l.at << (l.annotated ? " annotated" : " lightweight");
}

// git's answer: an annotated tag labels the object its tag object names (one level), a
// lightweight one its target.
Labels git_labels(const GitRepo& repo) {
  Labels out;
  auto text = repo.git("for-each-ref", "--format=%(refname)%09%(objecttype)%09%(objectname)%09%(*objectname)",
                       "refs/tags");
  for (const auto& line : test::nonempty_lines(text)) {
    auto f = test::split_fields(line, '\t');
    if (f.size() < 3) continue;  // a lightweight tag's last field is empty
    bool tag = f[1] == "tag";
    out[f[0].substr(10)] = {tag && f.size() > 3 ? f[3] : f[2], tag};
  }
  return out;
}

// The tag list's other fields as git gives them: the tagger and the tag's time for an annotated
// tag, the commit's time for a lightweight one (none for a tree's or a blob's).
std::map<std::string, std::string> git_taggers(const GitRepo& repo) {
  std::map<std::string, std::string> out;
  auto text = repo.git("for-each-ref", "--format=%(refname)%09%(taggername)%09%(taggerdate:unix)%09%(committerdate:unix)",
                       "refs/tags");
  for (const auto& line : test::nonempty_lines(text)) {
    auto f = test::split_fields(line, '\t');
    while (f.size() < 4) f.emplace_back();
    std::string when = !f[2].empty() ? f[2] : !f[3].empty() ? f[3] : "0";
    out[f[0].substr(10)] = f[1] + " " + when;
  }
  return out;
}

std::string hex(const services::RawOid& id) {
  git_oid o;
  std::memcpy(o.id, id.b.data(), 20);
  return git_oid_tostr_s(&o);
}

Labels from_map(const services::graph_refs::Labels& l) {
  Labels out;
  for (const auto& [at, tags] : l.tags)
    for (const auto& t : tags) out[t.name] = {hex(at), t.is_annotated};
  return out;
}

struct Opened {
  git_repository* r = nullptr;
  explicit Opened(const fs::path& p) {
    services::ensure_libgit2();
    if (git_repository_open(&r, p.c_str()) < 0) throw std::runtime_error("open failed");
  }
  ~Opened() { git_repository_free(r); }
};

void write(const fs::path& file, const std::string& content) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << content;
}

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the first occurrence of `from`.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  auto at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(TagLabels, EqualGitsForEveryWayATagIsStored) {
  GitRepo repo;
  repo.use_fixed_dates();
  const std::string a = repo.commit_file("a.txt", "1\n", "A");
  const std::string b = repo.commit_file("a.txt", "2\n", "B");
  const std::string c = repo.commit_file("a.txt", "3\n", "C");
  const std::string tree = repo.rev_parse("HEAD^{tree}");
  const std::string blob = repo.rev_parse("HEAD:a.txt");
  repo.tag("light", b);
  repo.annotated_tag("ann", "annotated", a);
  repo.git("-c", "advice.nestedTag=false", "tag", "-a", "outer", "-m", "tag of a tag", "ann");
  repo.annotated_tag("treetag", "a tree", tree);
  repo.annotated_tag("blobtag", "a blob", blob);
  repo.tag("lighttree", tree);
  repo.annotated_tag("moved", "first place", a);
  repo.git("pack-refs", "--all");
  // After packing: one tag moved (its loose file shadows the packed line), one new and loose.
  repo.git("tag", "-f", "-a", "moved", "-m", "second place", c);
  repo.annotated_tag("loose", "never packed", b);
  const fs::path packed = repo.path() / ".git" / "packed-refs";
  const std::string written = slurp(packed);
  ASSERT_TRUE(written.starts_with("# pack-refs with: peeled fully-peeled")) << written;
  const std::string ann_id = repo.rev_parse("refs/tags/ann");
  const std::string first_peel = "^" + a + "\n";
  ASSERT_NE(written.find(first_peel), std::string::npos);
  // A tag with a name longer than the peel reader trusts, written straight into packed-refs.
  std::string long_name = "refs/tags/long";
  while (long_name.size() < 5000) long_name += "/" + std::string(200, 'x');

  struct Case {
    const char* what;
    std::string content;
    bool git_refuses = false;  // git itself reports the file (then ours may fail, never crash)
    // A tag git lists whose look-up libgit2 fails (its loose file's path is too long for the
    // system): the graph passes over it, as the libgit2 build always did; the tag list keeps it.
    std::string libgit2_drops = {};
  };
  const std::string body = written.substr(written.find('\n') + 1);
  const std::vector<Case> cases = {
      {"as git writes it", written},
      {"without a header", body},
      {"peeled only for tags", "# pack-refs with: peeled \n" + body},
      {"a header of unknown traits", "# pack-refs with: sorted fully-peeledx \n" + body},
      // A peel line that lies: the label still goes where the tag object says.
      {"a peel line that names another commit", replaced(written, first_peel, "^" + c + "\n")},
      {"a peel line with a longer id", replaced(written, first_peel, "^" + a + "0\n"), true},
      {"a peel line naming the tag itself", replaced(written, first_peel, "^" + ann_id + "\n")},
      {"bad hex in a peel line", replaced(written, first_peel, "^" + a.substr(0, 39) + "z\n"), true},
      {"a peel line cut short", written + ann_id + " refs/tags/zcut\n^" + a.substr(0, 12), true},
      {"a reference line cut short", written + ann_id.substr(0, 20), true},
      {"a huge reference name",
       "# pack-refs with: peeled fully-peeled \n" + body + ann_id + " " + long_name + "\n^" + a + "\n", false,
       long_name.substr(10)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    write(packed, k.content);
    auto git_run = repo.run({"for-each-ref", "refs/tags"});
    EXPECT_EQ(git_run.exit_code != 0, k.git_refuses) << git_run.err;
    Labels truth = git_run.exit_code == 0 ? git_labels(repo) : Labels{};
    if (git_run.exit_code == 0) {
      ASSERT_EQ(truth.at("outer").at, ann_id);  // one level, as git names it
      ASSERT_EQ(truth.at("moved").at, c);
    }
    Labels graph_truth = truth;
    if (!k.libgit2_drops.empty()) {
      ASSERT_EQ(graph_truth.erase(k.libgit2_drops), 1u);
    }
    // A fresh handle and a fresh listing each time: the kept listing follows the file.
    services::forget_watched_refs();
    Opened opened(repo.path());

    services::graph_refs::RefListing refs;
    auto listed = services::graph_refs::list_refs(opened.r, refs);
    if (listed.ok()) {
      services::graph_refs::Labels fast;
      services::graph_refs::tag_labels(opened.r, refs, nullptr, fast);
      if (!k.git_refuses) {
        EXPECT_EQ(from_map(fast), graph_truth);
      }
    } else {
      EXPECT_TRUE(k.git_refuses) << listed.error();
    }
    services::graph_refs::Labels slow;
    auto read = services::graph_refs::read_labels(opened.r, slow);
    if (read.ok() && !k.git_refuses) {
      EXPECT_EQ(from_map(slow), graph_truth);
    }
    if (!read.ok()) {
      EXPECT_TRUE(k.git_refuses) << read.error();
    }

    // The graph's rows carry the labels of their commits, in the build that reads the commit
    // index as in libgit2's walk.
    auto graph = services::build_commit_graph(opened.r, 100);
    auto walked = services::build_commit_graph_revwalk(opened.r, 100);
    if (!k.git_refuses) {
      ASSERT_TRUE(graph.ok()) << graph.error();
      ASSERT_TRUE(walked.ok()) << walked.error();
      EXPECT_TRUE(*graph == *walked);
      for (const auto& node : graph->nodes) {
        std::set<std::string> want, got;
        for (const auto& [name, l] : graph_truth)
          if (l.at == node.oid) want.insert(name + (l.annotated ? "+" : ""));
        for (const auto& t : node.tags) got.insert(t.name + (t.is_annotated ? "+" : ""));
        EXPECT_EQ(got, want) << node.message;
      }
    }

    // The tag list: the object each tag names and whether it is annotated, as git names them.
    auto list = services::list_tags(opened.r);
    if (!k.git_refuses) {
      ASSERT_TRUE(list.ok()) << list.error();
      Labels listed_tags;
      std::map<std::string, std::string> taggers;
      for (const auto& t : list->local) {
        listed_tags[t.name] = {t.commit_oid, t.is_annotated};
        taggers[t.name] = t.author.value_or("") + " " + std::to_string(t.timestamp);
      }
      EXPECT_EQ(listed_tags, truth);
      EXPECT_EQ(taggers, git_taggers(repo));
    }
  }
  write(packed, written);
}

// A page of rows reads only the packed tags whose peel line names one of its rows: the rows of
// every page still carry git's labels when the peel lines lie about a shown commit, when a tag of
// a tag peels to one, or when a lightweight tag is given a peel line, and a lying line never puts
// a label on a row. Each page is checked against git, and against libgit2's walk (order within
// a row included), in the records and in the streamed text.
TEST(TagLabels, PagesOfRowsShowGitsLabelsWhateverThePeelLinesSay) {
  GitRepo repo;
  repo.use_fixed_dates();
  std::vector<std::string> c;
  for (int i = 0; i < 5; ++i) c.push_back(repo.commit_file("a.txt", std::to_string(i) + "\n", "C" + std::to_string(i)));
  const std::string tree = repo.rev_parse("HEAD^{tree}");
  repo.annotated_tag("ann", "annotated", c[1]);
  repo.git("-c", "advice.nestedTag=false", "tag", "-a", "outer", "-m", "tag of a tag", "ann");
  repo.tag("light", c[2]);
  repo.tag("d1", c[3]);
  repo.annotated_tag("d2", "beside lightweight ones", c[3]);
  repo.tag("d3", c[3]);
  repo.git("pack-refs", "--all");
  const fs::path packed = repo.path() / ".git" / "packed-refs";
  const std::string written = slurp(packed);
  ASSERT_TRUE(written.starts_with("# pack-refs with: peeled fully-peeled")) << written;
  const std::string ann_line = repo.rev_parse("refs/tags/ann") + " refs/tags/ann\n^" + c[1] + "\n";
  const std::string outer_line = repo.rev_parse("refs/tags/outer") + " refs/tags/outer\n^" + c[1] + "\n";
  const std::string light_line = c[2] + " refs/tags/light\n";
  ASSERT_NE(written.find(ann_line), std::string::npos) << written;
  ASSERT_NE(written.find(outer_line), std::string::npos) << written;
  ASSERT_NE(written.find(light_line), std::string::npos) << written;
  auto peel = [](const std::string& line, const std::string& to) {
    return line.substr(0, line.size() - 42) + "^" + to + "\n";
  };
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"as git writes it", written},
      {"an annotated tag's line naming the newest commit", replaced(written, ann_line, peel(ann_line, c[4]))},
      {"an annotated tag's line naming a tree", replaced(written, ann_line, peel(ann_line, tree))},
      {"a tag of a tag peeling to a shown commit", replaced(written, outer_line, peel(outer_line, c[4]))},
      {"a lightweight tag given a peel line", replaced(written, light_line, light_line + "^" + c[4] + "\n")},
  };
  for (const auto& [what, content] : cases) {
    SCOPED_TRACE(what);
    write(packed, content);
    const Labels truth = git_labels(repo);
    ASSERT_EQ(truth.at("ann").at, c[1]);
    // Every page shorter than the history, each on a fresh listing and the next ones on the
    // listing already kept.
    services::forget_watched_refs();
    for (uint32_t rows = 1; rows < c.size(); ++rows) {
      SCOPED_TRACE(rows);
      Opened opened(repo.path());
      auto graph = services::build_commit_graph(opened.r, rows);
      auto walked = services::build_commit_graph_revwalk(opened.r, rows);
      auto text = services::build_commit_graph_json(opened.r, rows);
      ASSERT_TRUE(graph.ok()) << graph.error();
      ASSERT_TRUE(walked.ok()) << walked.error();
      ASSERT_TRUE(text.ok()) << text.error();
      ASSERT_EQ(graph->nodes.size(), rows);
      EXPECT_TRUE(*graph == *walked);
      EXPECT_EQ(*text, services::graph_to_json_releasing(std::move(walked).value()));
      for (const auto& node : graph->nodes) {
        std::set<std::string> want, got;
        for (const auto& [name, l] : truth)
          if (l.at == node.oid) want.insert(name + (l.annotated ? "+" : ""));
        for (const auto& t : node.tags) got.insert(t.name + (t.is_annotated ? "+" : ""));
        EXPECT_EQ(got, want) << node.message;
      }
    }
  }
  write(packed, written);
}

// One process that keeps its listings and what it read follows the repository: a new tag, a
// fetch that brings a tag object the repository lacked, a repack that renames the packs, a tag
// deleted and made again on another commit.
TEST(TagLabels, KeptPeelsFollowNewTagsFetchesAndRepacks) {
  GitRepo upstream;
  upstream.use_fixed_dates();
  const std::string a = upstream.commit_file("a.txt", "1\n", "A");
  const std::string b = upstream.commit_file("a.txt", "2\n", "B");
  upstream.annotated_tag("v1", "first", a);
  upstream.annotated_tag("v2", "second", b);
  GitRepo repo = GitRepo::clone(upstream.path().string());
  repo.git("pack-refs", "--all");
  auto ours = [&] {
    Opened opened(repo.path());
    services::graph_refs::RefListing refs;
    EXPECT_TRUE(services::graph_refs::list_refs(opened.r, refs).ok());
    services::graph_refs::Labels labels;
    services::graph_refs::tag_labels(opened.r, refs, nullptr, labels);
    return from_map(labels);
  };
  EXPECT_EQ(ours(), git_labels(repo));
  struct Step {
    const char* what;
    std::function<void()> act;
  };
  const std::vector<Step> steps = {
      {"a new annotated tag, loose", [&] { repo.annotated_tag("v3", "third", a); }},
      {"the same packed", [&] { repo.git("pack-refs", "--all"); }},
      {"a fetch of a tag made upstream", [&] {
         upstream.annotated_tag("v4", "fourth", b);
         repo.git("fetch", "-q", "--tags", "origin");
       }},
      {"a repack into new pack names", [&] {
         repo.git("repack", "-adfq");
         repo.git("pack-refs", "--all");
       }},
      {"a tag made again on another commit", [&] {
         repo.git("tag", "-d", "v1");
         repo.git("pack-refs", "--all");
         repo.annotated_tag("v1", "first again", b);
       }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(ours(), git_labels(repo));
  }
}

// The quick reading of a tag object's text vouches only for texts libgit2's parser accepts, and
// then names the object libgit2 names; everything else is left to libgit2. Each text is written
// as a tag object with git and looked up through libgit2, and the tag labels built from it equal
// what libgit2 says of it.
TEST(TagLabels, QuickTagReadingNeverDisagreesWithLibgit2) {
  GitRepo repo;
  const std::string c = repo.commit_file("a.txt", "1\n", "A");
  const std::string tagger = "tagger T <t@example.com> 1700000000 +0000\n";
  const std::string head = "object " + c + "\ntype commit\ntag v1\n";
  std::string upper = c;
  for (auto& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  struct Text {
    const char* what;
    std::string text;
    bool quick;  // whether the quick reading vouches for it (git's own forms)
  };
  const std::vector<Text> texts = {
      {"as git writes it", head + tagger + "\nnotes\n", true},
      {"without a tagger", head + "\nnotes\n", true},
      {"without a message", head + tagger, true},
      {"a signature header before the message", head + tagger + "gpgsig x\n y\n\nnotes\n", true},
      {"upper-case hex", "object " + upper + "\ntype commit\ntag v1\n" + tagger + "\nnotes\n", true},
      {"a tagger without its line feed", head + tagger.substr(0, tagger.size() - 1), false},
      {"a tagger without an e-mail", head + "tagger T 1700000000 +0000\n\nnotes\n", false},
      {"a tagger with a cut time zone", head + "tagger T <t@example.com> 1700000000 +00\n\nnotes\n", false},
      {"more header without a blank line", head + tagger + "extra x", false},
      {"bad hex", "object " + c.substr(0, 39) + "g\ntype commit\ntag v1\n" + tagger, false},
      {"a short id", "object " + c.substr(0, 39) + "\ntype commit\ntag v1\n" + tagger, false},
      {"an unknown type", "object " + c + "\ntype commits\ntag v1\n" + tagger, false},
      {"no tag line", "object " + c + "\ntype commit\n" + tagger, false},
      {"a tag line cut", "object " + c + "\ntype commit\ntag v1", false},
      {"a type line cut", "object " + c + "\ntype comm", false},
      {"nothing", "", false},
  };
  for (const auto& [what, text, vouched] : texts) {
    SCOPED_TRACE(what);
    platform::ProcessOptions in;
    in.stdin_data = text;
    auto r = repo.run({"hash-object", "-t", "tag", "--literally", "-w", "--stdin"}, in);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string id = test::trim(r.out);
    Opened opened(repo.path());
    git_oid o;
    ASSERT_EQ(git_oid_fromstr(&o, id.c_str()), 0);
    git_tag* tag = nullptr;
    std::optional<std::string> libgit2;
    if (git_tag_lookup(&tag, opened.r, &o) == 0) {
      libgit2 = git_oid_tostr_s(git_tag_target_id(tag));
      git_tag_free(tag);
    }
    auto quick = services::tag_objects::named_object(text);
    EXPECT_EQ(quick.has_value(), vouched);
    if (quick) {
      ASSERT_TRUE(libgit2.has_value()) << "vouched for a text libgit2 refuses";
      EXPECT_EQ(hex(*quick), *libgit2);
    }
    // The labels' answer, whichever reading decided it.
    services::RawOid raw_id;
    std::memcpy(raw_id.b.data(), o.id, 20);
    auto targets = services::tag_objects::targets(opened.r, {raw_id});
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets[0].annotated, libgit2.has_value());
    EXPECT_EQ(hex(targets[0].at), libgit2.value_or(id));
  }
}

}  // namespace
}  // namespace sarovel
