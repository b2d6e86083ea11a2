import { createElement } from "react";
import { renderToString } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { ConflictSuggestionButton, PrDescriptionButton } from "./AiTextButtons";
import { PrScanView } from "./PrScanDialog";
import type { PrScanResult } from "./types";

const noop = () => undefined;

describe("review scan", () => {
  it("groups the findings by category in the fixed order, each with its place", () => {
    const result: PrScanResult = {
      issues: [
        { category: "sensitive", file_path: "secrets/id_rsa.pem", line: null, snippet: "Sensitive file: secrets/id_rsa.pem", severity: "warning" },
        { category: "todo", file_path: "src/app.js", line: 2, snippet: "// TODO remove", severity: "info" },
        { category: "todo", file_path: "b.js", line: 9, snippet: "// TODO later", severity: "info" },
        { category: "unheard-of" as never, file_path: "x", line: 1, snippet: "x", severity: "info" },
      ],
      stats: { files_scanned: 2, lines_added: 3, issues_found: 4 },
    };
    const html = renderToString(createElement(PrScanView, { result }));
    expect(html).toContain("2 files");
    expect(html).toContain("3 lines added");
    const order = [...html.matchAll(/data-category="([a-z_]+)"/g)].map((m) => m[1]);
    expect(order).toEqual(["todo", "sensitive"]);
    expect(html).toContain("TODO Markers");
    expect(html).toContain('title="src/app.js">app.js</span><span>L2</span>');
    // a finding without a line has no L marker
    expect(html).toContain('title="secrets/id_rsa.pem">id_rsa.pem</span><span></span>');
    expect(html.match(/data-testid="scan-issue"/g)).toHaveLength(3);
  });

  it("says so when nothing was found", () => {
    const html = renderToString(createElement(PrScanView, { result: { issues: [], stats: { files_scanned: 1, lines_added: 1, issues_found: 0 } } }));
    expect(html).toContain("No issues found");
  });
});

describe("text buttons", () => {
  it.each([
    [createElement(PrDescriptionButton, { repoId: "r", baseBranch: "main", headBranch: "f", onText: noop }), "Write description with AI"],
    [createElement(ConflictSuggestionButton, { filePath: "a", ours: "o", theirs: "t", onText: noop }), "Suggest resolution with AI"],
  ])("%#: labelled and enabled", (el, label) => {
    const html = renderToString(el);
    expect(html).toContain(label);
    expect(html).not.toContain("disabled");
  });
});
