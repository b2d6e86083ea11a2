import { describe, expect, it } from "vitest";
import {
  INDEX_LOCKED,
  MISSING_IDENTITY,
  NOTHING_STAGED,
  isPassphraseRejection,
  messageHistory,
  needsPassphrase,
  simplifyCommitError,
  splitGeneratedMessage,
} from "./commitMessages";

describe("simplifyCommitError", () => {
  it.each([
    ["Error creating commit: no changes added to commit", NOTHING_STAGED],
    ["nothing to commit, working tree clean", NOTHING_STAGED],
    ["Error creating commit: config value 'user.email' was not found", MISSING_IDENTITY],
    ["fatal: empty ident name (for <root@host>) not allowed", MISSING_IDENTITY],
    ["Error creating commit: USER.NAME is not set", MISSING_IDENTITY],
    ["Error creating commit: failed to lock file '/r/.git/index.lock' for writing", INDEX_LOCKED],
    ["  Error creating commit: the hook said no  ", "Error creating commit: the hook said no"],
  ])("%j", (input, out) => expect(simplifyCommitError(input)).toBe(out));

  it.each([
    [240, 240, false],
    [241, 240, true],
    [300, 240, true],
  ])("a failure of %d characters is shown as %d characters (cut: %s)", (len, shown, cut) => {
    const text = "x".repeat(len);
    const out = simplifyCommitError(text);
    expect(out.startsWith("x".repeat(shown))).toBe(true);
    expect(out).toBe(cut ? "x".repeat(shown) + "…" : text);
  });

  it("cuts whole characters, never half of one", () => {
    const out = simplifyCommitError("é".repeat(239) + "😀😀");
    expect(Array.from(out)).toHaveLength(241);
    expect(out.endsWith("😀…")).toBe(true);
  });

  it("tells a passphrase request from other failures", () => {
    expect(needsPassphrase("Error creating commit: PASSPHRASE_REQUIRED")).toBe(true);
    expect(needsPassphrase("Error creating commit: WRONG_PASSPHRASE")).toBe(false);
    expect(isPassphraseRejection("WRONG_PASSPHRASE")).toBe(true);
    expect(isPassphraseRejection("hook failed")).toBe(false);
  });
});

describe("message history", () => {
  it("keeps 20 distinct trimmed summaries and skips merges, fixups and empty ones", () => {
    const nodes = [
      { message: "  Add parser ", short_oid: "a1" },
      { message: "Merge branch 'x'", short_oid: "m1" },
      { message: "", short_oid: "e1" },
      { message: "Add parser", short_oid: "a2" },
      { message: "fixup! Add parser", short_oid: "f1" },
      ...Array.from({ length: 30 }, (_, i) => ({ message: `Change ${i}`, short_oid: `c${i}` })),
    ];
    const h = messageHistory(nodes);
    expect(h).toHaveLength(20);
    expect(h[0]).toEqual({ message: "Add parser", short_oid: "a1" });
    expect(h[1]).toEqual({ message: "Change 0", short_oid: "c0" });
    expect(h.some((e) => e.message.startsWith("Merge ") || e.message.startsWith("fixup! "))).toBe(false);
  });

  it("takes a short id from the full id when the node has none", () => {
    expect(messageHistory([{ message: "x", oid: "0123456789abcdef" }])).toEqual([{ message: "x", short_oid: "0123456" }]);
  });
});

describe("generated message", () => {
  it.each([
    ["  Fix bug  ", { message: "Fix bug", description: "" }],
    ["Fix bug\n\n  Details here.\nMore.\n", { message: "Fix bug", description: "Details here.\nMore." }],
    ["   \n ", null],
  ])("%j", (reply, out) => expect(splitGeneratedMessage(reply)).toEqual(out));
});
