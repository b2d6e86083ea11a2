import { describe, expect, it } from "vitest";
import { commandVariables, customVariables } from "./variables";

describe("action variables", () => {
  it.each([
    ["log ${BRANCH} ${TICKET} ${TICKET}", ["BRANCH", "TICKET"], ["TICKET"]],
    ["push origin ${REPO_PATH}", ["REPO_PATH"], []],
    ["show ${COMMIT} ${bad-name} ${} $PLAIN", ["COMMIT"], []],
    ["commit -m '${MSG_1} ${x}'", ["MSG_1", "x"], ["MSG_1", "x"]],
  ])("%s", (command, all, custom) => {
    expect(commandVariables(command)).toEqual(all);
    expect(customVariables(command)).toEqual(custom);
  });
});
