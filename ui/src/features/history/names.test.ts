import { describe, expect, it } from "vitest";
import {
  JUST_NOW,
  buildFileTree,
  clampMenuPosition,
  popupMaxHeight,
  detectRemoteService,
  formatRelativeTime,
  formatShortDate,
  groupBranchesByName,
  remoteBadge,
  splitRemoteBranchName,
  type RemoteService,
} from "./names";

describe("splitRemoteBranchName", () => {
  it.each([
    ["feature/x", false, "local", "feature/x"],
    ["upstream/feature/x", true, "upstream", "feature/x"],
    ["azure/main", true, "azure", "main"],
    ["origin/release/1.2", true, "origin", "release/1.2"],
    ["feature/x", true, "feature", "x"],
    ["fork/main", true, "fork", "main"],
    ["/odd", true, "origin", "/odd"],
    ["HEAD", true, "origin", "HEAD"],
  ])("%s (remote %s)", (name, is_remote, remote, baseName) => {
    expect(splitRemoteBranchName({ name, is_remote })).toEqual({ remote, baseName });
  });
});

describe("groupBranchesByName", () => {
  it("groups local and remote refs of one name, local first then remotes in order", () => {
    const groups = groupBranchesByName([
      { name: "upstream/main", is_remote: true, is_head: false },
      { name: "topic", is_remote: false, is_head: false },
      { name: "main", is_remote: false, is_head: true },
      { name: "fork/main", is_remote: true, is_head: false },
      { name: "origin/main", is_remote: true, is_head: false },
    ]);
    expect(groups.map((g) => g.baseName)).toEqual(["main", "topic"]);
    expect(groups[0].origins.map((o) => o.remote)).toEqual(["local", "fork", "origin", "upstream"]);
    expect(groups[0]).toMatchObject({ hasLocal: true, hasHead: true });
    expect(groups[1]).toMatchObject({ hasLocal: true, hasHead: false });
  });

  it("a remote-only group has no local origin", () => {
    const [g] = groupBranchesByName([{ name: "origin/dev", is_remote: true, is_head: false }]);
    expect(g).toMatchObject({ baseName: "dev", hasLocal: false, hasHead: false });
  });
});

describe("detectRemoteService and remoteBadge", () => {
  it.each([
    ["https://github.com/a/b.git", "github"],
    ["git@GitHub.com:a/b.git", "github"],
    ["https://x.github.dev/a", "github"],
    ["https://dev.azure.com/org/p/_git/r", "azure"],
    ["https://org.visualstudio.com/p/_git/r", "azure"],
    ["git@ssh.dev.azure.com:v3/org/p/r", "azure"],
    ["https://gitlab.com/a/b.git", "other"],
    ["/srv/git/b.git", "other"],
  ])("%s is %s", (url, service) => {
    expect(detectRemoteService(url)).toBe(service);
  });

  it("colours badges per service in turn and labels them", () => {
    const services = new Map<string, RemoteService>([
      ["origin", "github"],
      ["corp", "azure"],
    ]);
    const counters = new Map<string, number>();
    const badges = ["local", "origin", "github-mirror", "corp", "my-azure", "plain", "origin", "origin", "origin"].map(
      (r) => remoteBadge(r, services, counters),
    );
    expect(badges[0]).toMatchObject({ color: "#9ECE6A", service: "local" });
    expect(badges.map((b) => b.label).slice(1, 6)).toEqual([
      "GitHub (origin)",
      "GitHub (github-mirror)",
      "Azure DevOps (corp)",
      "Azure DevOps (my-azure)",
      "plain",
    ]);
    // the fourth GitHub badge takes the fourth colour, the fifth wraps to the first
    expect(badges[7].color).toBe("#8957e5");
    expect(badges[8].color).toBe(badges[1].color);
    expect(badges[1].color).not.toBe(badges[2].color);
    expect(counters.get("github")).toBe(5);
  });
});

describe("formatRelativeTime", () => {
  const now = 2_000_000_000 * 1000;
  const day = 86400;
  it.each([
    [0, JUST_NOW],
    [59, JUST_NOW],
    [-30, JUST_NOW],
    [60, "1m"],
    [3599, "59m"],
    [3600, "1h"],
    [day - 1, "23h"],
    [day, "1d"],
    [6 * day, "6d"],
    [7 * day, "1w"],
    [29 * day, "4w"],
    [30 * day, "1mo"],
    [364 * day, "12mo"],
    [365 * day, "1y"],
    [400 * day, "1y"],
    [800 * day, "2y"],
  ])("%i seconds old: %s", (age, text) => {
    expect(formatRelativeTime(now / 1000 - age, now)).toBe(text);
  });

  it("formats a short English date with year, month and day", () => {
    const text = formatShortDate(Date.UTC(2024, 2, 15, 12) / 1000);
    expect(text).toMatch(/Mar/);
    expect(text).toMatch(/2024/);
    expect(text).toMatch(/15/);
  });
});

describe("buildFileTree", () => {
  it("makes one node per path segment with the status on the file", () => {
    const root = buildFileTree([
      { path: "src/app/main.ts", status: "modified" },
      { path: "src/app/util.ts", status: "added" },
      { path: "README.md", status: "deleted" },
    ]);
    expect([...root.children.keys()]).toEqual(["src", "README.md"]);
    const app = root.children.get("src")!.children.get("app")!;
    expect(app).toMatchObject({ name: "app", path: "src/app", isFile: false });
    expect(app.children.get("util.ts")).toMatchObject({ path: "src/app/util.ts", isFile: true, status: "added" });
    expect(root.children.get("README.md")).toMatchObject({ isFile: true, status: "deleted" });
  });
});

describe("clampMenuPosition", () => {
  const viewport = { width: 1000, height: 800 };
  it.each([
    ["fits", { x: 100, y: 100 }, { x: 100, y: 100 }],
    ["past the right edge opens to the left", { x: 900, y: 100 }, { x: 700, y: 100 }],
    ["past the bottom opens upwards", { x: 100, y: 700 }, { x: 100, y: 400 }],
    ["near the left edge stays 8 in", { x: 2, y: 3 }, { x: 8, y: 8 }],
    ["past both edges opens left and up", { x: 950, y: 790 }, { x: 750, y: 490 }],
  ])("%s", (_name, point, expected) => {
    expect(clampMenuPosition(point, 200, 300, viewport)).toEqual(expected);
  });

  it("a box wider than the window keeps 8 from the left", () => {
    expect(clampMenuPosition({ x: 500, y: 10 }, 1200, 100, viewport).x).toBe(8);
  });
});

describe("popupMaxHeight", () => {
  const viewport = { width: 1000, height: 600 };
  it.each([
    ["room below the top, less the margin", 100, 492],
    ["a box placed up against the bottom margin", 592, 0],
    ["never below nothing", 700, 0],
  ])("%s", (_name, top, expected) => {
    expect(popupMaxHeight(top, viewport)).toBe(expected);
  });
});
