import { describe, expect, it } from "vitest";
import {
  addCoAuthor,
  coAuthorSuggestions,
  parseCoAuthorInput,
  splitCoAuthorTrailers,
  withCoAuthorTrailers,
} from "./coAuthors";

const ana = { name: "Ana Lind", email: "ana@example.com" };
const bo = { name: "Bo Ek", email: "bo@example.org" };

describe("co-author trailers", () => {
  it.each([
    { name: "no co-authors: the trimmed text", text: "  body \n", authors: [], out: "body" },
    { name: "nothing at all", text: "   ", authors: [], out: "" },
    { name: "trailers after one blank line", text: "body", authors: [ana, bo], out: "body\n\nCo-authored-by: Ana Lind <ana@example.com>\nCo-authored-by: Bo Ek <bo@example.org>" },
    { name: "trailers alone when there is no text", text: "\n", authors: [ana], out: "Co-authored-by: Ana Lind <ana@example.com>" },
    { name: "a line break in a name cannot start a trailer of its own", text: "", authors: [{ name: "Eve\nSigned-off-by: X", email: "e@x.io" }], out: "Co-authored-by: Eve Signed-off-by: X <e@x.io>" },
  ])("writing: $name", ({ text, authors, out }) => {
    expect(withCoAuthorTrailers(text, authors)).toBe(out);
  });

  it.each([
    {
      name: "two trailing trailers become the list",
      text: "Fix the parser.\n\nMore words.\n\nCo-authored-by: Ana Lind <ana@example.com>\nCo-authored-by: Bo Ek <bo@example.org>\n",
      description: "Fix the parser.\n\nMore words.",
      authors: [ana, bo],
    },
    {
      name: "the key in any case, blank lines between trailers skipped",
      text: "Body\n\nco-authored-by: Ana Lind <ana@example.com>\n\nCO-AUTHORED-BY:Bo Ek <bo@example.org>",
      description: "Body",
      authors: [ana, bo],
    },
    {
      name: "a trailer above ordinary text is not trailing",
      text: "Co-authored-by: Ana Lind <ana@example.com>\nthen a note",
      description: "Co-authored-by: Ana Lind <ana@example.com>\nthen a note",
      authors: [],
    },
    {
      name: "a line without an address in brackets stops the trailers",
      text: "Body\nCo-authored-by: nobody\nCo-authored-by: Bo Ek <bo@example.org>",
      description: "Body\nCo-authored-by: nobody",
      authors: [bo],
    },
    { name: "no description", text: null, description: "", authors: [] },
    { name: "only trailers", text: "Co-authored-by: Ana Lind <ana@example.com>", description: "", authors: [ana] },
  ])("reading: $name", ({ text, description, authors }) => {
    expect(splitCoAuthorTrailers(text)).toEqual({ description, coAuthors: authors });
  });

  it("what is written reads back the same", () => {
    const written = withCoAuthorTrailers("Line one\n\nLine two", [ana, bo]);
    expect(splitCoAuthorTrailers(written)).toEqual({ description: "Line one\n\nLine two", coAuthors: [ana, bo] });
  });
});

describe("co-author input", () => {
  it.each([
    ["Ana Lind <ana@example.com>", ana],
    ["  Ana Lind   <ana@example.com>  ", ana],
    ["Ana <a@b>", { name: "Ana", email: "a@b" }],
    ["ana@example.com", null],
    ["<ana@example.com>", null],
    ["Ana Lind <not an address>", null],
    ["Ana Lind <ana@example.com> extra", null],
    ["Ana Lind ana@example.com", null],
  ])("%j parses to %j", (input, out) => {
    expect(parseCoAuthorInput(input)).toEqual(out);
  });

  it("skips an address already in the list, in any case", () => {
    const list = addCoAuthor([], ana);
    expect(addCoAuthor(list, { name: "Other", email: "ANA@EXAMPLE.COM" })).toEqual([ana]);
    expect(addCoAuthor(list, bo)).toEqual([ana, bo]);
  });

  it("suggests authors not yet listed, matching name or address, at most 10", () => {
    const authors = [ana, bo, ...Array.from({ length: 15 }, (_, i) => ({ name: `Dev ${i}`, email: `dev${i}@corp.io` }))];
    expect(coAuthorSuggestions(authors, [{ name: "x", email: "Ana@Example.com" }], "")).toHaveLength(10);
    expect(coAuthorSuggestions(authors, [{ name: "x", email: "Ana@Example.com" }], "")[0]).toEqual(bo);
    expect(coAuthorSuggestions(authors, [], "EXAMPLE.COM").map((a) => a.email)).toEqual(["ana@example.com"]);
    expect(coAuthorSuggestions(authors, [], "bo").map((a) => a.name)).toEqual(["Bo Ek"]);
    expect(coAuthorSuggestions(authors, [], "dev1").map((a) => a.name)).toEqual(["Dev 1", "Dev 10", "Dev 11", "Dev 12", "Dev 13", "Dev 14"]);
  });
});
