import { describe, expect, it } from "vitest";
import type { GpgKeyInfo } from "../../core/hooks/useGpg";
import { classifyTestFailure, expiryText, generateFormProblem, matchesProfile } from "./gpgSetup";

const key = (over: Partial<GpgKeyInfo> = {}): GpgKeyInfo => ({
  key_id: "AAAA1111BBBB2222",
  fingerprint: "F".repeat(40),
  name: "Ann",
  email: "ann@example.com",
  created: "2026-01-01",
  expires: null,
  can_sign: true,
  ...over,
});

describe("GPG set-up", () => {
  it.each([
    ["Error executing GPG: PASSPHRASE_REQUIRED", "passphrase"],
    ["Error executing GPG: WRONG_PASSPHRASE", "wrong-passphrase"],
    ["Error executing GPG: GPG signing failed: no secret key", "other"],
    ["", "other"],
  ])("%s", (error, kind) => {
    expect(classifyTestFailure(error).kind).toBe(kind);
  });

  it("refuses a generation whose passphrases differ", () => {
    expect(generateFormProblem({ name: "A", email: "a@b", passphrase: "x", confirm: "y" })).toBe("Passphrases do not match");
    expect(generateFormProblem({ name: " ", email: "a@b", passphrase: "", confirm: "" })).not.toBeNull();
    expect(generateFormProblem({ name: "A", email: "a@b", passphrase: "", confirm: "" })).toBeNull();
  });

  it("marks the key of the profile's e-mail and tells its expiry", () => {
    expect(matchesProfile(key(), "ANN@example.com")).toBe(true);
    expect(matchesProfile(key(), "bob@example.com")).toBe(false);
    expect(expiryText(key())).toBe("never expires");
    expect(expiryText(key({ expires: "1767225600" }))).toBe("expires 2026-01-01");
  });
});
