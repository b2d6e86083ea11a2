import { describe, expect, it } from "vitest";
import {
  DEFAULT_BRANCH_TEMPLATE,
  branchUserValue,
  expandBranchTemplate,
  groupCommitTemplates,
  slugify,
  templateCategory,
  withDefaultBranchTemplate,
} from "./templates";
import { popoverPlacement } from "./TemplateSelector";
import type { CommitTemplate } from "./types";

describe("slugify", () => {
  it.each([
    ["Fix Login: Crash on Start!", "fix-login-crash-on-start"],
    ["  spaces   and\ttabs  ", "-spaces-and-tabs"],
    ["a -- b", "a-b"],
    ["Ünïcode façade", "ncode-faade"],
    ["", ""],
  ])("%j -> %j", (input, out) => expect(slugify(input)).toBe(out));

  it("cuts a 60-character title to 50 and drops the trailing hyphen", () => {
    const title = "abcdefghi ".repeat(6); // 60 characters, a blank at every tenth
    const slug = slugify(title);
    expect(slugify(title.slice(0, 50))).toBe("abcdefghi-abcdefghi-abcdefghi-abcdefghi-abcdefghi");
    expect(slug).toBe("abcdefghi-abcdefghi-abcdefghi-abcdefghi-abcdefghi");
    expect(slug.length).toBe(49);
  });
});

describe("branch-name expansion", () => {
  it.each([
    { pattern: DEFAULT_BRANCH_TEMPLATE.pattern, v: { id: 42, title: "Login crash" }, out: "feature/42-login-crash" },
    { pattern: "{type}/{parentId}/{id}", v: { id: 7, title: "x", type: "User Story" }, out: "user-story/7" },
    { pattern: "{type}/{parent_id}/{id}", v: { id: 7, title: "x", type: "Bug", parentId: 3 }, out: "bug/3/7" },
    { pattern: "{TYPE}/{PARENT-ID}/{id}", v: { id: 7, title: "x", parentId: 3 }, out: "{TYPE}/3/7" },
    { pattern: "{user}/{id}-{title}/", v: { id: 9, title: "A b", user: "ana" }, out: "ana/9-a-b" },
    { pattern: "{user}//{id}", v: { id: 9, title: "", user: "" }, out: "/9" },
    { pattern: "{id}-{slug}", v: { id: "$&", title: "$1 money" }, out: "$&-1-money" },
  ])("$pattern with $v -> $out", ({ pattern, v, out }) => {
    expect(expandBranchTemplate(pattern, v)).toBe(out);
  });

  it.each([
    ["ana.lind@example.com", "analind"],
    ["Bo_Ek-99", "boek99"],
    ["Åsa", "åsa"],
    [null, ""],
  ])("user value of %j is %j", (field, out) => expect(branchUserValue(field)).toBe(out));

  it("the default template always comes first, once", () => {
    const t = withDefaultBranchTemplate([{ id: "b", name: "B", pattern: "{id}", sort_order: 1 }]);
    expect(t.map((x) => x.id)).toEqual(["__default__", "b"]);
  });
});

describe("commit template groups", () => {
  const t = (id: string, category: string): CommitTemplate => ({ id, name: id, template: id, category, is_builtin: false });
  it("groups by category in order of first appearance with fixed titles", () => {
    const groups = groupCommitTemplates([t("a", "custom"), t("b", "conventional"), t("c", "custom"), t("d", "team")]);
    expect(groups.map((g) => [g.title, g.templates.map((x) => x.id)])).toEqual([
      ["Custom", ["a", "c"]],
      ["Conventional Commits", ["b"]],
      ["team", ["d"]],
    ]);
  });
  it.each([["", "custom"], ["  ", "custom"], [" team ", "team"]])("category %j is stored as %j", (i, o) =>
    expect(templateCategory(i)).toBe(o),
  );
});

describe("template popover placement", () => {
  it.each([
    { rect: { top: 500, left: 100 }, vp: { width: 1400, height: 800 }, out: { bottom: 306, left: 100, maxHeight: 360 } },
    { rect: { top: 200, left: 100 }, vp: { width: 1400, height: 800 }, out: { bottom: 606, left: 100, maxHeight: 180 } },
    { rect: { top: 500, left: 1370 }, vp: { width: 1400, height: 800 }, out: { bottom: 306, left: 1112, maxHeight: 360 } },
    { rect: { top: 10, left: 0 }, vp: { width: 1400, height: 800 }, out: { bottom: 796, left: 0, maxHeight: 0 } },
  ])("$rect in $vp -> $out", ({ rect, vp, out }) => expect(popoverPlacement(rect, vp)).toEqual(out));
});
