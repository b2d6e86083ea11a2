import { describe, expect, it } from "vitest";
import { answerPath, requestPath, usePathPrompt, type PathCheck } from "./pathPrompt";

const flush = () => new Promise((r) => setTimeout(r, 0));
const prompt = () => usePathPrompt.getState();

// Folders the checks below know; anything else is refused as a typo would be.
const known: Record<string, PathCheck<string>> = {
  "~/app": { value: "/home/u/app" },
  "~/typo": { error: "There is no folder at /home/u/typo." },
};
const check = async (path: string) => known[path] ?? { error: `unknown ${path}` };

describe("path prompt", () => {
  it("keeps the prompt open with the reason until a path is taken", async () => {
    const answer = requestPath("Open local folder", check);
    expect(prompt().title).toBe("Open local folder");
    answerPath("  ~/typo ");
    await flush();
    expect(prompt().title).toBe("Open local folder");
    expect(prompt().error).toBe("There is no folder at /home/u/typo.");
    answerPath("~/app");
    expect(prompt().error).toBeNull();
    expect(prompt().checking).toBe(true);
    expect(await answer).toBe("/home/u/app");
    expect(prompt().title).toBeNull();
  });

  it("a blank path is not checked; cancelling answers null", async () => {
    let checked = 0;
    const answer = requestPath("Open local folder", async (p) => {
      checked += 1;
      return check(p);
    });
    answerPath("   ");
    answerPath(null);
    expect(await answer).toBeNull();
    expect(checked).toBe(0);
  });

  it("a check that throws shows its text; an answer after cancelling is dropped", async () => {
    let release: (v: PathCheck<string>) => void = () => {};
    const answer = requestPath<string>("Open local folder", (p) =>
      p === "boom" ? Promise.reject("Command locate_folder not found") : new Promise((r) => (release = r)),
    );
    answerPath("boom");
    await flush();
    expect(prompt().error).toBe("Command locate_folder not found");
    answerPath("/slow");
    answerPath(null);
    release({ value: "/slow" });
    expect(await answer).toBeNull();
    expect(prompt().title).toBeNull();
  });

  it("only the last of two quick submissions decides", async () => {
    const releases: ((v: PathCheck<string>) => void)[] = [];
    const answer = requestPath<string>("Open local folder", () => new Promise((r) => releases.push(r)));
    answerPath("/first");
    answerPath("/second");
    releases[1]({ error: "second refused" });
    await flush();
    releases[0]({ value: "/first" });
    await flush();
    expect(prompt().error).toBe("second refused");
    expect(prompt().title).toBe("Open local folder");
    answerPath(null);
    expect(await answer).toBeNull();
  });

  it("a new prompt answers the one it replaces with null", async () => {
    const first = requestPath("One", check);
    const second = requestPath("Two", check);
    expect(await first).toBeNull();
    expect(prompt().title).toBe("Two");
    answerPath("~/app");
    expect(await second).toBe("/home/u/app");
  });
});
