import { describe, expect, it } from "vitest";
import { orderedInput } from "./orderedInput";

// A send whose answers the test gives, one at a time, in the order it chooses.
function controlledSend() {
  const sent: string[] = [];
  const answers: Array<{ ok: () => void; fail: () => void }> = [];
  const send = (data: string) =>
    new Promise<void>((ok, fail) => {
      sent.push(data);
      answers.push({ ok, fail: () => fail(new Error("gone")) });
    });
  return { sent, answers, send };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("orderedInput", () => {
  it("sends one request at a time and joins what was typed meanwhile, in order", async () => {
    const c = controlledSend();
    const write = orderedInput(c.send);
    write("e");
    write("c");
    write("h");
    write("o");
    expect(c.sent).toEqual(["e"]);
    c.answers[0].ok();
    await settle();
    expect(c.sent).toEqual(["e", "cho"]);
    write("\r");
    c.answers[1].ok();
    await settle();
    expect(c.sent).toEqual(["e", "cho", "\r"]);
    c.answers[2].ok();
    await settle();
    write("x");
    expect(c.sent).toEqual(["e", "cho", "\r", "x"]);
  });

  it("goes on after a request fails", async () => {
    const c = controlledSend();
    const write = orderedInput(c.send);
    write("a");
    write("b");
    c.answers[0].fail();
    await settle();
    expect(c.sent).toEqual(["a", "b"]);
    c.answers[1].ok();
    await settle();
    write("c");
    expect(c.sent).toEqual(["a", "b", "c"]);
  });
});
