#include "services/ai/ai_prompts.h"

#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "ipc/json.h"

namespace sarovel::ai {

std::string_view language_line(LanguageLine feature, std::string_view code) {
  int col = code == "de" ? 0 : code == "fr" ? 1 : code == "pt" ? 2 : code == "es" ? 3 : 4;
  static constexpr std::string_view kLines[5][5] = {
      {"Schreibe die Commit-Nachricht auf Deutsch.", "Écris le message de commit en français.",
       "Escreva a mensagem de commit em português.", "Write the commit message in Spanish.",
       "Write the commit message in English."},
      {"Schreibe die Commit-Nachrichten auf Deutsch.", "Écris les messages de commit en français.",
       "Escreva as mensagens de commit em português.", "Write commit messages in Spanish.",
       "Write commit messages in English."},
      {"Schreibe die Erklärung auf Deutsch.", "Écris l'explication en français.",
       "Escreva a explicação em português.", "Write the explanation in Spanish.",
       "Write the explanation in English."},
      {"Schreibe die PR-Beschreibung auf Deutsch.", "Écris la description du PR en français.",
       "Escreva a descrição do PR em português.", "Write the PR description in Spanish.",
       "Write the PR description in English."},
      {"Schreibe die Zusammenfassung auf Deutsch.", "Écris le résumé en français.",
       "Escreva o resumo em português.", "Write the storyline in Spanish.",
       "Write the storyline in English."},
  };
  return kLines[static_cast<int>(feature)][col];
}

std::string cut_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

std::string trim_text(std::string_view s) {
  auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string_view::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n\f\v");
  return std::string(s.substr(b, e - b + 1));
}

Result<std::string> extract_json_array(std::string_view reply) {
  std::string text = trim_text(reply);
  if (text.rfind("```", 0) == 0) {
    text.erase(0, text.rfind("```json", 0) == 0 ? 7 : 3);
    if (text.size() >= 3 && text.compare(text.size() - 3, 3, "```") == 0)
      text.erase(text.size() - 3);
    text = trim_text(text);
  }
  auto open = text.find('[');
  if (open == std::string::npos) return err("No JSON array found in AI response: " + text);
  auto close = text.rfind(']');
  if (close == std::string::npos) return err("No closing bracket found in AI response: " + text);
  if (close < open) return err("Invalid JSON array in AI response: " + text);
  return text.substr(open, close - open + 1);
}

namespace {

std::string fmt(std::string_view tpl, std::initializer_list<std::string_view> args) {
  std::string out;
  auto it = args.begin();
  for (std::size_t i = 0; i < tpl.size(); ++i) {
    if (tpl[i] == '{' && i + 1 < tpl.size() && tpl[i + 1] == '}' && it != args.end()) {
      out += *it++;
      ++i;
    } else {
      out += tpl[i];
    }
  }
  return out;
}

}  // namespace

std::string commit_message_prompt(std::string_view language, std::string_view diff) {
  return fmt(
      "You are a Git commit message generator. Analyze the following diff and generate a commit "
      "message following "
      "the Conventional Commits format.\n\nRules:\n"
      "- First line: type(scope): description (max 72 characters, imperative mood)\n"
      "- Types: feat, fix, refactor, docs, style, test, chore, perf, ci, build\n"
      "- Scope is optional, use it only if clearly applicable\n"
      "- After a blank line, add a brief body (1-3 lines) explaining the \"why\" if the change is "
      "not trivial\n"
      "- Do NOT include the diff in the response\n"
      "- Do NOT add any explanation before or after the commit message\n"
      "- {}\n\nDiff:\n```\n{}\n```",
      {language_line(LanguageLine::CommitMessage, language), diff});
}

std::string explanation_prompt(std::string_view language, std::string_view message,
                               std::string_view diff) {
  return fmt(
      "You are a Git commit analyzer. Explain in plain language what the following commit does and "
      "why, based on "
      "its message and diff.\n\nRules:\n"
      "- Write a concise summary paragraph (3-6 sentences)\n"
      "- Focus on WHAT changed and WHY, not line-by-line details\n"
      "- Use simple, non-technical language where possible\n"
      "- Do NOT reproduce the diff or commit message verbatim\n"
      "- Do NOT add any prefix like \"This commit...\" \u2014 just start explaining\n"
      "- {}\n\nCommit message:\n{}\n\nDiff:\n```\n{}\n```",
      {language_line(LanguageLine::Explanation, language), message, diff});
}

std::string decomposition_prompt(std::string_view language, std::string_view file_list,
                                 std::string_view diff) {
  return fmt(
      "You are a Git commit decomposition assistant. Analyze the following diff and split the "
      "changes into logical "
      "atomic commits grouped by concern.\n\nRules:\n"
      "- Each file must appear in EXACTLY one group. No duplicates, no omissions.\n"
      "- Target 2-5 groups. Use fewer if changes are closely related.\n"
      "- Each group should represent a single logical concern (e.g., feature, bugfix, refactor, "
      "style, tests, "
      "docs).\n"
      "- Use Conventional Commits format for messages: type(scope): description (max 72 chars, "
      "imperative mood)\n"
      "- Types: feat, fix, refactor, docs, style, test, chore, perf, ci, build\n"
      "- Description should explain WHY this group of changes belongs together (1-2 sentences).\n"
      "- {}\n\nRespond with ONLY a JSON array, no other text:\n"
      "[{\"message\": \"type(scope): description\", \"description\": \"Why these changes belong "
      "together\", "
      "\"files\": [\"path/to/file1\", \"path/to/file2\"]}]\n\n"
      "Files in working tree:\n{}\n\nDiff:\n```\n{}\n```",
      {language_line(LanguageLine::CommitMessages, language), file_list, diff});
}

std::string bounded_file_list(const std::vector<std::string>& files, std::size_t max_bytes,
                              std::size_t* listed) {
  std::string out;
  std::size_t n = 0;
  for (const auto& f : files) {
    std::size_t add = f.size() + (out.empty() ? 0 : 1);
    if (out.size() + add > max_bytes) break;
    if (!out.empty()) out += '\n';
    out += f;
    ++n;
  }
  if (listed) *listed = n;
  return out;
}

std::string pr_description_prompt(std::string_view language, const models::BranchComparison& cmp,
                                  std::size_t file_bytes) {
  std::string commits;
  for (std::size_t i = 0; i < cmp.ahead_commits.size() && i < 50; ++i) {
    if (i) commits += '\n';
    commits += cmp.ahead_commits[i].short_oid + " " + cmp.ahead_commits[i].message;
  }
  std::vector<std::string> lines;
  for (const auto& f : cmp.files_changed)
    lines.push_back(f.status + " " + f.path + " (+" + std::to_string(f.additions) + " -" +
                    std::to_string(f.deletions) + ")");
  std::string files = bounded_file_list(lines, file_bytes, nullptr);
  return fmt(
      "You are a Pull Request description generator. Analyze the following commits and changed "
      "files and generate "
      "a structured PR description in Markdown.\n\nRules:\n"
      "- Start with a `## Summary` section: 1-3 bullet points explaining what this PR does at a "
      "high level\n"
      "- Then a `## Changes` section: categorized list of changes (e.g. Features, Bug Fixes, "
      "Refactors, Tests, "
      "Docs, etc.). Only include categories that apply.\n"
      "- Be concise and focused. Do not repeat information.\n"
      "- Do NOT include the raw commit list or file list in the output\n"
      "- Do NOT add any explanation before or after the PR description\n"
      "- {}\n\nStats: +{} -{}\n\nCommits:\n{}\n\nChanged files:\n{}",
      {language_line(LanguageLine::PrDescription, language), std::to_string(cmp.total_additions),
       std::to_string(cmp.total_deletions), commits, files});
}

std::string storyline_prompt(std::string_view language, std::string_view branch,
                             std::string_view base, const models::BranchComparison& cmp) {
  std::string commits;
  for (std::size_t i = 0; i < cmp.ahead_commits.size() && i < 50; ++i) {
    const auto& c = cmp.ahead_commits[i];
    if (i) commits += '\n';
    commits += c.short_oid + " " + c.message + " (" + c.author + ")";
  }
  std::string files;
  for (std::size_t i = 0; i < cmp.files_changed.size() && i < 100; ++i) {
    const auto& f = cmp.files_changed[i];
    if (i) files += '\n';
    files += f.status + " " + f.path + " (+" + std::to_string(f.additions) + " -" +
             std::to_string(f.deletions) + ")";
  }
  return fmt(
      "You are a Git branch analyst. Analyze the following branch and generate a narrative summary "
      "of what happened "
      "on this branch.\n\nRules:\n"
      "- Start with a 1-2 sentence summary of the branch's purpose\n"
      "- Group changes into logical phases, referencing commit hashes\n"
      "- List the most impacted files (top 5-10) with brief explanations of what changed\n"
      "- Categorize the work: features, bug fixes, refactors, tests, docs, etc.\n"
      "- Use Markdown formatting (headings, bullet points)\n"
      "- Keep it concise (~300 words max)\n"
      "- Do NOT reproduce raw commit messages or file lists verbatim\n"
      "- Do NOT add any prefix explanation \u2014 just start with the summary\n"
      "- {}\n\nBranch: `{}` (compared to `{}`)\nStats: +{} -{}\n\nCommits:\n{}\n\nChanged "
      "files:\n{}",
      {language_line(LanguageLine::Storyline, language), branch, base,
       std::to_string(cmp.total_additions), std::to_string(cmp.total_deletions), commits, files});
}

std::string squash_prompt(std::string_view language, std::string_view commit_list) {
  std::string line =
      language.empty() || language == "en"
          ? std::string()
          : "\nWrite all messages and descriptions in " + std::string(language) + ".";
  return fmt(
      "You are a Git history optimization expert. Analyze the following commits on a branch and "
      "suggest how to "
      "consolidate them into a cleaner history before merge.\n\nRules:\n"
      "- Group related commits together (same feature, same fix, same refactor).\n"
      "- For each group, choose an action:\n"
      "  - \"squash\": combine commits into one with a new message\n"
      "  - \"fixup\": fold commits into the first commit of the group (discard their messages)\n"
      "  - \"keep\": leave the commit as-is (already clean and atomic)\n"
      "- Every commit OID must appear in exactly one group.\n"
      "- Prefer fewer groups. A branch with 15 WIP commits should become 2-5 clean commits.\n"
      "- Write clear Conventional Commits messages for squash groups (type(scope): description, "
      "max 72 chars, "
      "imperative mood).\n"
      "- Preserve commits that are already well-written and self-contained.{}\n\n"
      "Respond with ONLY a JSON array, no other text:\n"
      "[{\"action\": \"squash\", \"message\": \"feat(auth): add login endpoint\", \"description\": "
      "\"Why these are "
      "grouped\", \"commit_oids\": [\"abc1234\", \"def5678\"]}]\n\n"
      "Commits on the branch (oldest first):\n{}",
      {line, commit_list});
}

std::string conflict_prompt(std::string_view language, std::string_view path, std::string_view ours,
                            std::string_view theirs) {
  std::string_view line =
      language == "de"   ? "Falls Sie Kommentare hinzufügen, schreiben Sie auf Deutsch."
      : language == "es" ? "If you include any comments, write them in Spanish."
      : language == "pt" ? "Se incluir comentários, escreva em português."
      : language == "fr" ? "Si vous ajoutez des commentaires, écrivez en français."
                         : "";
  return fmt(
      "You are a Git merge conflict resolution expert. Resolve the following merge conflict for "
      "file `{}`.\n\n"
      "OURS (current branch / HEAD):\n```\n{}\n```\n\nTHEIRS (incoming "
      "branch):\n```\n{}\n```\n\nRules:\n"
      "- Output ONLY the resolved code. No explanations, no markdown fencing, no comments about "
      "what you did.\n"
      "- Merge the intent of both sides intelligently:\n"
      "  - If one side adds new code and the other modifies existing code, include both changes.\n"
      "  - If both sides modify the same lines differently, combine them logically.\n"
      "  - If one side deletes code and the other modifies it, prefer the modification unless it's "
      "clearly "
      "obsolete.\n"
      "- Preserve correct syntax, indentation, and formatting of the original code.\n"
      "- Do NOT include conflict markers (<<<<<<, ======, >>>>>>).\n"
      "- Do NOT add any extra code, comments, or explanations.\n{}\n\nResolved code:",
      {path, ours, theirs, line});
}

Result<models::DecomposeResult> read_decomposition(std::string_view reply,
                                                   const std::vector<std::string>& files) {
  auto array = extract_json_array(reply);
  if (!array) return array.take_error();
  auto groups = json::from_text<std::vector<models::DecomposeGroup>>(*array);
  if (!groups)
    return err("Failed to parse AI response as JSON: " + groups.error() +
               ". Response: " + cut_utf8(reply, 200));
  if (groups->empty()) return err("AI returned an empty list of groups.");
  std::unordered_set<std::string> changed(files.begin(), files.end());
  std::unordered_set<std::string> taken;
  models::DecomposeResult out;
  for (auto& g : *groups) {
    std::vector<std::string> kept;
    for (auto& f : g.files)
      // A path the model invented is dropped; a file named twice stays in its first group, so
      // that making the commits never meets one file in two of them.
      if (changed.count(f) && taken.insert(f).second) kept.push_back(std::move(f));
    g.files = std::move(kept);
  }
  std::vector<std::string> rest;
  for (const auto& f : files)
    if (!taken.count(f)) rest.push_back(f);
  if (!rest.empty())
    groups->push_back(
        {"chore: remaining changes", "Files not assigned to any other group", std::move(rest)});
  for (auto& g : *groups) {
    if (g.files.empty()) continue;
    out.total_files += static_cast<uint32_t>(g.files.size());
    out.groups.push_back(std::move(g));
  }
  return out;
}

Result<models::SquashPlan> read_squash_plan(std::string_view reply,
                                            const std::vector<std::string>& outgoing) {
  auto array = extract_json_array(reply);
  if (!array) return array.take_error();
  auto groups = json::from_text<std::vector<models::SquashSuggestion>>(*array);
  if (!groups)
    return err("Failed to parse AI response: " + groups.error() +
               ". Response: " + cut_utf8(reply, 200));
  if (groups->empty()) return err("AI returned an empty squash plan.");
  // A rebase drops every commit its list leaves out, so a plan that does not name each outgoing
  // commit exactly once is refused rather than handed on.
  std::map<std::string, int> seen;
  for (auto& g : *groups) {
    if (g.action != "keep" && g.action != "squash" && g.action != "fixup")
      return err("The AI's squash plan uses an unknown action '" + g.action +
                 "'. Please try again.");
    if (g.commit_oids.empty())
      return err("The AI's squash plan has a group without commits. Please try again.");
    if (g.message.find('\n') != std::string::npos)
      g.message = trim_text(g.message.substr(0, g.message.find('\n')));
    for (auto& id : g.commit_oids) {
      std::string full;
      if (id.size() >= 4)
        for (const auto& o : outgoing)
          if (o.compare(0, id.size(), id) == 0) {
            if (!full.empty())
              return err("The AI's squash plan names the commit '" + id + "' ambiguously.");
            full = o;
          }
      if (full.empty())
        return err("The AI's squash plan names '" + id + "', which is not an outgoing commit.");
      if (++seen[full] > 1)
        return err("The AI's squash plan names the commit " + full.substr(0, 7) + " twice.");
      id = full;
    }
  }
  for (const auto& o : outgoing)
    if (!seen.count(o))
      return err("The AI's squash plan leaves out the commit " + o.substr(0, 7) + ".");
  models::SquashPlan plan;
  plan.groups = std::move(groups).value();
  plan.total_commits = static_cast<uint32_t>(outgoing.size());
  return plan;
}

std::string squash_file_names(std::string_view patch) {
  std::string names;
  std::size_t pos = 0;
  while (pos < patch.size()) {
    auto nl = patch.find('\n', pos);
    std::string_view line =
        patch.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? patch.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.rfind("diff --git", 0) != 0) continue;
    auto b = line.rfind(" b/");
    std::string_view name = b == std::string_view::npos ? line : line.substr(b + 3);
    if (!names.empty()) names += ", ";
    names += name;
    if (names.size() > 200) break;
  }
  if (names.empty()) return "(unknown)";
  return cut_utf8(names, 200);
}

namespace {

// The text without its blank lines at either end and without its final line end. The spaces and
// tabs that begin the first line stay: in a resolution they are the file's own indentation.
std::string without_blank_lines(std::string_view s) {
  const auto blank = [](std::string_view line) {
    return line.find_first_not_of(" \t\r\f\v") == std::string_view::npos;
  };
  while (!s.empty()) {
    auto nl = s.find('\n');
    std::string_view line = s.substr(0, nl);
    if (!blank(line)) break;
    s.remove_prefix(nl == std::string_view::npos ? s.size() : nl + 1);
  }
  while (!s.empty()) {
    auto nl = s.rfind('\n');
    std::string_view line = nl == std::string_view::npos ? s : s.substr(nl + 1);
    if (!blank(line)) break;
    s.remove_suffix(nl == std::string_view::npos ? s.size() : s.size() - nl);
  }
  return std::string(s);
}

}  // namespace

Result<std::string> read_conflict_reply(std::string_view reply) {
  std::string text = without_blank_lines(reply);
  if (trim_text(text).rfind("```", 0) == 0) {
    text = trim_text(text);
    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (true) {
      auto nl = text.find('\n', pos);
      std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(std::move(line));
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
    lines.erase(lines.begin());
    if (!lines.empty() && trim_text(lines.back()) == "```") lines.pop_back();
    text.clear();
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  }
  if (text.empty()) return err("AI returned an empty resolution. Please try manually.");
  return text;
}

}  // namespace sarovel::ai
