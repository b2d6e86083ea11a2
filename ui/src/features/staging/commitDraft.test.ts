import { describe, expect, it } from "vitest";
import { EMPTY_DRAFT, splitSummaryInput, useCommitDrafts } from "./commitDraft";

describe("splitSummaryInput", () => {
  it.each([
    ["one line stays", "Fix the parser", "", null],
    ["a pasted body moves to the description", "Fix the parser\n\nIt lost the last token.", "", { summary: "Fix the parser", description: "It lost the last token." }],
    ["it goes before what the description had", "Subject\r\nbody", "older text", { summary: "Subject", description: "body\n\nolder text" }],
    ["a trailing line break only ends the line", "Subject\n", "kept", { summary: "Subject", description: "kept" }],
  ])("%s", (_n, value, description, want) => expect(splitSummaryInput(value, description)).toEqual(want));
});

describe("commit drafts", () => {
  it("are kept per repository until cleared", () => {
    const s = useCommitDrafts.getState();
    s.update("a", { summary: "on a" });
    s.update("b", { description: "on b" });
    s.update("a", { coAuthors: [{ name: "Ann", email: "ann@example.com" }] });
    expect(useCommitDrafts.getState().drafts.a).toEqual({ ...EMPTY_DRAFT, summary: "on a", coAuthors: [{ name: "Ann", email: "ann@example.com" }] });
    s.clear("a");
    expect(useCommitDrafts.getState().drafts.a).toBeUndefined();
    expect(useCommitDrafts.getState().drafts.b.description).toBe("on b");
  });
});
