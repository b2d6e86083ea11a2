// Prompt helpers and the readers of model replies.
#include "services/ai/ai_prompts.h"

#include <gtest/gtest.h>

namespace sarovel::ai {
namespace {

TEST(AiLanguageLines, OneTableForEveryFeatureAndCode) {
  struct Case {
    LanguageLine feature;
    const char* code;
    const char* line;
  };
  const Case cases[] = {
      {LanguageLine::CommitMessage, "de", "Schreibe die Commit-Nachricht auf Deutsch."},
      {LanguageLine::CommitMessage, "fr", "Écris le message de commit en français."},
      {LanguageLine::CommitMessage, "pt", "Escreva a mensagem de commit em português."},
      {LanguageLine::CommitMessage, "es", "Write the commit message in Spanish."},
      {LanguageLine::CommitMessage, "en", "Write the commit message in English."},
      {LanguageLine::CommitMessage, "pt-BR", "Write the commit message in English."},
      {LanguageLine::CommitMessage, "DE", "Write the commit message in English."},
      {LanguageLine::CommitMessage, "", "Write the commit message in English."},
      {LanguageLine::CommitMessages, "de", "Schreibe die Commit-Nachrichten auf Deutsch."},
      {LanguageLine::CommitMessages, "fr", "Écris les messages de commit en français."},
      {LanguageLine::CommitMessages, "pt", "Escreva as mensagens de commit em português."},
      {LanguageLine::CommitMessages, "es", "Write commit messages in Spanish."},
      {LanguageLine::CommitMessages, "it", "Write commit messages in English."},
      {LanguageLine::Explanation, "de", "Schreibe die Erklärung auf Deutsch."},
      {LanguageLine::Explanation, "fr", "Écris l'explication en français."},
      {LanguageLine::Explanation, "pt", "Escreva a explicação em português."},
      {LanguageLine::Explanation, "es", "Write the explanation in Spanish."},
      {LanguageLine::Explanation, "en", "Write the explanation in English."},
      {LanguageLine::PrDescription, "de", "Schreibe die PR-Beschreibung auf Deutsch."},
      {LanguageLine::PrDescription, "fr", "Écris la description du PR en français."},
      {LanguageLine::PrDescription, "pt", "Escreva a descrição do PR em português."},
      {LanguageLine::PrDescription, "es", "Write the PR description in Spanish."},
      {LanguageLine::PrDescription, "xx", "Write the PR description in English."},
      {LanguageLine::Storyline, "de", "Schreibe die Zusammenfassung auf Deutsch."},
      {LanguageLine::Storyline, "fr", "Écris le résumé en français."},
      {LanguageLine::Storyline, "pt", "Escreva o resumo em português."},
      {LanguageLine::Storyline, "es", "Write the storyline in Spanish."},
      {LanguageLine::Storyline, "en", "Write the storyline in English."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(language_line(c.feature, c.code), c.line)
        << static_cast<int>(c.feature) << " " << c.code;
}

TEST(AiExtractJsonArray, CutsTheArrayOutOfTheReply) {
  struct Case {
    const char* reply;
    const char* result;  // the array text, or the error
    bool ok;
  };
  const Case cases[] = {
      {"Here you go: [1,2] and more [3]", "[1,2] and more [3]", true},
      {"```json\n[{\"a\":1}]\n```", "[{\"a\":1}]", true},
      {"```JSON\n[1]\n```", "[1]", true},
      {"  [ ]  ", "[ ]", true},
      {"no array here", "No JSON array found in AI response: no array here", false},
      {"] before [", "Invalid JSON array in AI response: ] before [", false},
      {"open [ only", "No closing bracket found in AI response: open [ only", false},
      {"```\nplain\n```", "No JSON array found in AI response: plain", false},
  };
  for (const auto& c : cases) {
    auto r = extract_json_array(c.reply);
    ASSERT_EQ(r.ok(), c.ok) << c.reply;
    EXPECT_EQ(c.ok ? r.value() : r.error(), c.result) << c.reply;
  }
}

TEST(AiCutUtf8, NeverEndsInsideACharacter) {
  EXPECT_EQ(cut_utf8("abc", 10), "abc");
  EXPECT_EQ(cut_utf8("abc", 0), "");
  EXPECT_EQ(cut_utf8("aé", 2), "a");   // é is two bytes
  EXPECT_EQ(cut_utf8("a€b", 3), "a");  // € is three bytes
  EXPECT_EQ(cut_utf8("a€b", 4), "a€");
  EXPECT_EQ(cut_utf8("😀x", 3), "");
}

TEST(AiDecompositionReply, GroupsAreCheckedAgainstTheRealFiles) {
  const std::vector<std::string> files = {"a.txt", "b.txt", "c.txt"};
  struct Case {
    const char* name;
    const char* reply;
    const char* expect;  // groups as "message:file,file|..." and the total, or the error
  };
  const Case cases[] = {
      {"fenced",
       "```json\n[{\"message\":\"feat: "
       "a\",\"description\":\"d\",\"files\":[\"a.txt\",\"b.txt\",\"c.txt\"]}]\n```",
       "feat: a:a.txt,b.txt,c.txt|3"},
      {"invented paths only", R"([{"message":"feat: x","description":"d","files":["nope.txt"]}])",
       "chore: remaining changes:a.txt,b.txt,c.txt|3"},
      {"file in two groups stays in the first",
       R"([{"message":"feat: a","description":"d","files":["a.txt","b.txt"]},{"message":"fix: b","description":"d","files":["b.txt","c.txt"]}])",
       "feat: a:a.txt,b.txt|fix: b:c.txt|3"},
      {"left-out file", R"([{"message":"feat: a","description":"d","files":["a.txt"]}])",
       "feat: a:a.txt|chore: remaining changes:b.txt,c.txt|3"},
      {"empty list", "[]", "AI returned an empty list of groups."},
  };
  for (const auto& c : cases) {
    auto r = read_decomposition(c.reply, files);
    std::string got;
    if (!r) {
      got = r.error();
    } else {
      for (const auto& g : r->groups) {
        got += g.message + ":";
        for (std::size_t i = 0; i < g.files.size(); ++i) got += (i ? "," : "") + g.files[i];
        got += "|";
      }
      got += std::to_string(r->total_files);
    }
    EXPECT_EQ(got, c.expect) << c.name;
  }
  auto missing = read_decomposition(R"([{"message":"feat: a","files":["a.txt"]}])", files);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(
      missing.error().rfind("Failed to parse AI response as JSON: missing field `description`", 0),
      0u)
      << missing.error();
  EXPECT_NE(missing.error().find(". Response: [{\"message\""), std::string::npos);
}

TEST(AiSquashReply, APlanNamesEveryOutgoingCommitOnce) {
  const std::string a(40, 'a'), b = "b" + std::string(39, '1'), c = "c" + std::string(39, '2');
  const std::vector<std::string> outgoing = {a, b, c};
  auto group = [](const char* action, std::vector<std::string> ids, const char* msg = "feat: x") {
    std::string s = std::string("{\"action\":\"") + action + "\",\"message\":\"" + msg +
                    "\",\"description\":\"d\",\"commit_oids\":[";
    for (std::size_t i = 0; i < ids.size(); ++i) s += (i ? ",\"" : "\"") + ids[i] + "\"";
    return s + "]}";
  };
  struct Case {
    const char* name;
    std::string reply;
    std::string expect;  // "ok" or the error
  };
  const Case cases[] = {
      {"short ids written out",
       "[" + group("squash", {"aaaaaaa", "b111111"}) + "," + group("keep", {c}) + "]", "ok"},
      {"omitted commit", "[" + group("squash", {a, b}) + "]",
       "The AI's squash plan leaves out the commit c222222."},
      {"commit twice", "[" + group("squash", {a, b}) + "," + group("keep", {b, c}) + "]",
       "The AI's squash plan names the commit b111111 twice."},
      {"unknown commit", "[" + group("squash", {a, b, c, "deadbeef"}) + "]",
       "The AI's squash plan names 'deadbeef', which is not an outgoing commit."},
      {"unknown action", "[" + group("drop", {a, b, c}) + "]",
       "The AI's squash plan uses an unknown action 'drop'. Please try again."},
      {"empty", "[]", "AI returned an empty squash plan."},
      {"fenced", "```json\n[" + group("fixup", {a, b, c}) + "]\n```", "ok"},
  };
  for (const auto& c : cases) {
    auto r = read_squash_plan(c.reply, outgoing);
    EXPECT_EQ(r.ok() ? std::string("ok") : r.error(), c.expect) << c.name;
  }
  auto plan =
      read_squash_plan("[" + group("squash", {"aaaaaaa", "b111111"}, "feat: one\\nsecond line") +
                           "," + group("keep", {c}) + "]",
                       outgoing);
  ASSERT_TRUE(plan.ok()) << plan.error();
  EXPECT_EQ(plan->groups[0].commit_oids, (std::vector<std::string>{a, b}));
  EXPECT_EQ(plan->groups[0].message, "feat: one");
  EXPECT_EQ(plan->total_commits, 3u);
  auto missing =
      read_squash_plan(R"([{"action":"keep","message":"m","commit_oids":[]}])", outgoing);
  EXPECT_EQ(missing.error().rfind("Failed to parse AI response: missing field `description`", 0),
            0u)
      << missing.error();
}

TEST(AiSquashFileNames, NamesFromTheHeadersKeptTo200Bytes) {
  EXPECT_EQ(
      squash_file_names("diff --git a/src/old name.txt b/src/new name.txt\nsimilarity index 90%\n"),
      "src/new name.txt");
  EXPECT_EQ(squash_file_names(""), "(unknown)");
  EXPECT_EQ(squash_file_names("diff --git a/x b/x\r\ndiff --git a/y b/y\n"), "x, y");
  std::string many;
  for (int i = 0; i < 100; ++i)
    many += "diff --git a/file" + std::to_string(i) + ".txt b/file" + std::to_string(i) + ".txt\n";
  auto names = squash_file_names(many);
  EXPECT_LE(names.size(), 200u);
  EXPECT_EQ(names.rfind("file0.txt, file1.txt", 0), 0u);
}

TEST(AiConflictReply, FencesAreTakenOff) {
  struct Case {
    const char* reply;
    const char* expect;
  };
  const Case cases[] = {
      {"```cpp\nint a;\nint b;\n```", "int a;\nint b;"},
      {"```", "AI returned an empty resolution. Please try manually."},
      {"```\n```", "AI returned an empty resolution. Please try manually."},
      {"```\nint a;\nint b;", "int a;\nint b;"},
      {"```\r\nx\r\ny\r\n```", "x\ny"},
      {"   ", "AI returned an empty resolution. Please try manually."},
      // The file's own indentation stays, byte for byte; only blank lines at either end and the
      // final line end go.
      {"  plain\r\ntext  ", "  plain\r\ntext  "},
      {"    print(\"sum\", add(10, 20))\n", "    print(\"sum\", add(10, 20))"},
      {"\n  \n\tif x:\n\t\treturn 1\n\n", "\tif x:\n\t\treturn 1"},
      {"```python\n    print(1)\n```\n", "    print(1)"},
      {"\n```\n\tx = 1\n```", "\tx = 1"},
  };
  for (const auto& c : cases) {
    auto r = read_conflict_reply(c.reply);
    EXPECT_EQ(r.ok() ? r.value() : r.error(), c.expect) << c.reply;
  }
}

TEST(AiBoundedFileList, StopsAtALineEnd) {
  std::size_t listed = 0;
  EXPECT_EQ(bounded_file_list({"aa", "bb", "cc"}, 5, &listed), "aa\nbb");
  EXPECT_EQ(listed, 2u);
  EXPECT_EQ(bounded_file_list({"aa", "bb"}, 1, &listed), "");
  EXPECT_EQ(listed, 0u);
}

}  // namespace
}  // namespace sarovel::ai
