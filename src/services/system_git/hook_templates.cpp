// The ready-made scripts the hooks view offers. Installing one is an ordinary save_hook.
#include "services/system_git/hooks.h"

namespace sarovel::hooks {

namespace {

constexpr const char* kLintStaged =
    "#!/bin/sh\n"
    "# Lint staged files before committing\n"
    "npx lint-staged\n";

constexpr const char* kLargeFiles =
    "#!/bin/sh\n"
    "# Prevent large files from being committed\n"
    "MAX_SIZE=5242880  # 5MB in bytes\n"
    "\n"
    "for file in $(git diff --cached --name-only --diff-filter=ACM); do\n"
    "    if [ -f \"$file\" ]; then\n"
    "        size=$(wc -c < \"$file\")\n"
    "        if [ \"$size\" -gt \"$MAX_SIZE\" ]; then\n"
    "            echo \"ERROR: $file is $(($size / 1048576))MB, exceeds 5MB limit\"\n"
    "            exit 1\n"
    "        fi\n"
    "    fi\n"
    "done\n";

constexpr const char* kDebugStatements =
    "#!/bin/sh\n"
    "# Check for debug statements in staged files\n"
    "PATTERNS=\"console\\.log\\|debugger\\|binding\\.pry\\|import pdb\\|breakpoint()\"\n"
    "\n"
    "if git diff --cached --name-only | xargs grep -l \"$PATTERNS\" 2>/dev/null; then\n"
    "    echo \"ERROR: Debug statements found in staged files\"\n"
    "    echo \"Remove them before committing, or use --no-verify to bypass\"\n"
    "    exit 1\n"
    "fi\n";

constexpr const char* kConventional =
    "#!/bin/sh\n"
    "# Enforce conventional commit format: type(scope): description\n"
    "# Types: feat, fix, docs, style, refactor, perf, test, build, ci, chore, revert\n"
    "MSG=$(cat \"$1\")\n"
    "PATTERN=\"^(feat|fix|docs|style|refactor|perf|test|build|ci|chore|revert)(\\(.+\\))?: "
    ".{1,}\"\n"
    "\n"
    "if ! echo \"$MSG\" | grep -qE \"$PATTERN\"; then\n"
    "    echo \"ERROR: Commit message does not follow Conventional Commits format\"\n"
    "    echo \"Expected: type(scope): description\"\n"
    "    echo \"Example:  feat(auth): add login page\"\n"
    "    exit 1\n"
    "fi\n";

constexpr const char* kTicket =
    "#!/bin/sh\n"
    "# Require ticket number in commit message (e.g. PROJ-123)\n"
    "MSG=$(cat \"$1\")\n"
    "PATTERN=\"^[A-Z]+-[0-9]+\"\n"
    "\n"
    "if ! echo \"$MSG\" | grep -qE \"$PATTERN\"; then\n"
    "    echo \"ERROR: Commit message must start with a ticket number (e.g. PROJ-123)\"\n"
    "    exit 1\n"
    "fi\n";

constexpr const char* kTests =
    "#!/bin/sh\n"
    "# Run tests before pushing\n"
    "echo \"Running tests...\"\n"
    "npm test\n"
    "if [ $? -ne 0 ]; then\n"
    "    echo \"ERROR: Tests failed. Push aborted.\"\n"
    "    exit 1\n"
    "fi\n";

// git hands pre-push the remote's name and URL as arguments (never the push's options) and one
// line per pushed reference on standard input; a forced update is one whose remote tip is not
// contained in what is pushed.
constexpr const char* kNoForcePush =
    "#!/bin/sh\n"
    "# Prevent force push to protected branches\n"
    "# Standard input: <local ref> <local oid> <remote ref> <remote oid>, one line per ref\n"
    "PROTECTED_BRANCHES=\"^refs/heads/(main|master|develop)$\"\n"
    "\n"
    "while read -r local_ref local_oid remote_ref remote_oid; do\n"
    "    if echo \"$remote_ref\" | grep -qE \"$PROTECTED_BRANCHES\"; then\n"
    "        # A new branch or a deletion replaces no history; anything else must fast-forward\n"
    "        case \"$remote_oid\" in *[!0]*) ;; *) continue ;; esac\n"
    "        case \"$local_oid\" in *[!0]*) ;; *) continue ;; esac\n"
    "        if ! git merge-base --is-ancestor \"$remote_oid\" \"$local_oid\" 2>/dev/null; then\n"
    "            echo \"ERROR: Force push to '${remote_ref#refs/heads/}' is not allowed\"\n"
    "            exit 1\n"
    "        fi\n"
    "    fi\n"
    "done\n"
    "exit 0\n";

}  // namespace

std::vector<models::HookTemplate> hook_templates() {
  return {
      {"pre-commit", "Lint staged files", "Run lint-staged to check only staged files",
       kLintStaged},
      {"pre-commit", "Prevent large files", "Block commits containing files larger than 5MB",
       kLargeFiles},
      {"pre-commit", "Check for debug statements", "Detect common debug statements in staged files",
       kDebugStatements},
      {"commit-msg", "Conventional commits", "Enforce conventional commit message format",
       kConventional},
      {"commit-msg", "Ticket number prefix",
       "Require a ticket number (e.g. JIRA-123) in commit messages", kTicket},
      {"pre-push", "Run tests before push", "Execute the test suite before allowing a push",
       kTests},
      {"pre-push", "Prevent force push to main", "Block force pushes to main/master branches",
       kNoForcePush},
  };
}

}  // namespace sarovel::hooks
