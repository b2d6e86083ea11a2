import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.hoisted(() => vi.fn());
vi.mock("./ipc", () => ({ invoke, listen: vi.fn() }));

import { commandErrorMessage, copyText, externalUrl, handleCommandError, openExternal } from "./client";

beforeEach(() => {
  invoke.mockReset();
  vi.spyOn(console, "error").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});

describe("commandErrorMessage", () => {
  it.each([
    ["a string stays as it is", "Repository not found: x", "Repository not found: x"],
    ["an Error gives its message", new Error("boom"), "boom"],
    ["an object gives its string form", { code: 1 }, '{"code":1}'],
    ["an empty string stays empty", "", ""],
    ["a number", 42, "42"],
  ])("%s", (_n, value, expected) => {
    expect(commandErrorMessage(value)).toBe(expected);
  });
  it("handleCommandError hands the text to the setter and returns false", () => {
    const set = vi.fn();
    expect(handleCommandError("nope", set)).toBe(false);
    expect(set).toHaveBeenCalledWith("nope");
  });
});

describe("openExternal", () => {
  it.each([
    ["https://example.com/a?b=1", "https://example.com/a?b=1"],
    ["http://example.com", "http://example.com/"],
    ["file:///etc/passwd", null],
    ["mailto:someone@example.com", null],
    ["javascript:alert(1)", null],
    ["not a url", null],
    ["", null],
  ])("%s", (address, expected) => {
    expect(externalUrl(address)).toBe(expected);
  });
  it("sends only allowed addresses to the opener, normalised", () => {
    invoke.mockResolvedValue(null);
    openExternal("file:///tmp/x");
    openExternal("HTTPS://Example.com");
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(invoke).toHaveBeenCalledWith("plugin:opener|open_url", { url: "https://example.com/" });
  });
  it("a blocked scheme is logged with its name", () => {
    openExternal("file:///tmp/x");
    expect(console.error).toHaveBeenCalledWith("openExternal: blocked scheme", "file:");
  });
});

describe("copyText", () => {
  it("a refused clipboard plug-in falls back to the back-end command without a page clipboard", async () => {
    invoke.mockImplementation((name: string) =>
      name === "plugin:clipboard-manager|write_text" ? Promise.reject("not allowed") : Promise.resolve(null),
    );
    expect(await copyText("hello")).toBe(true);
    expect(invoke).toHaveBeenLastCalledWith("copy_to_clipboard", { text: "hello" });
  });
  it("is false when every way fails", async () => {
    invoke.mockRejectedValue("no");
    expect(await copyText("x")).toBe(false);
  });
  it("the plug-in alone suffices", async () => {
    invoke.mockResolvedValue(null);
    expect(await copyText("x")).toBe(true);
    expect(invoke).toHaveBeenCalledTimes(1);
  });
});
