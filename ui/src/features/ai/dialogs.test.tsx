import { createElement } from "react";
import { renderToString } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { ConflictSuggestionButton, PrDescriptionButton } from "./AiTextButtons";
import { PrScanView } from "./PrScanDialog";
import type { PrScanResult } from "./types";

const noop = () => undefined;

describe("review scan", () => {
  it("shows the counts and every finding with its place", () => {
    const result: PrScanResult = {
      issues: [
        { category: "sensitive", file_path: "secrets/id_rsa.pem", line: null, snippet: "Sensitive file: secrets/id_rsa.pem", severity: "warning" },
        { category: "todo", file_path: "app.js", line: 2, snippet: "// TODO remove", severity: "info" },
      ],
      stats: { files_scanned: 2, lines_added: 3, issues_found: 2 },
    };
    const html = renderToString(createElement(PrScanView, { result }));
    expect(html).toContain("2 files scanned");
    expect(html).toContain("3 lines added");
    expect(html).toContain("Sensitive file</span><span>secrets/id_rsa.pem</span>");
    expect(html).toContain("app.js<!-- -->:2");
    expect(html.match(/data-testid="scan-issue"/g)).toHaveLength(2);
  });

  it("says so when nothing was found", () => {
    const html = renderToString(createElement(PrScanView, { result: { issues: [], stats: { files_scanned: 1, lines_added: 1, issues_found: 0 } } }));
    expect(html).toContain("Nothing to look at");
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
