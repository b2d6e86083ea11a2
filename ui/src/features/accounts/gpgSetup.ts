// What the GPG set-up decides without the back end: which failures ask for a passphrase, what a
// generation form may send, and how a key is named.
import type { GpgKeyInfo } from "../../core/hooks/useGpg";

export type TestFailure = { kind: "passphrase" } | { kind: "wrong-passphrase" } | { kind: "other"; text: string };

export function classifyTestFailure(error: unknown): TestFailure {
  const text = typeof error === "string" ? error : error instanceof Error ? error.message : "";
  if (text.includes("WRONG_PASSPHRASE")) return { kind: "wrong-passphrase" };
  if (text.includes("PASSPHRASE_REQUIRED")) return { kind: "passphrase" };
  return { kind: "other", text: text || "The test signature failed." };
}

export interface GenerateForm {
  name: string;
  email: string;
  passphrase: string;
  confirm: string;
}

// The problem that keeps the form from being sent, or null.
export function generateFormProblem(f: GenerateForm): string | null {
  if (f.name.trim() === "" || f.email.trim() === "") return "Name and e-mail are needed.";
  if (f.passphrase !== f.confirm) return "Passphrases do not match";
  return null;
}

export const keyLabel = (k: GpgKeyInfo) => `${k.name} <${k.email}>`;

export const matchesProfile = (k: GpgKeyInfo, profileEmail: string | null | undefined) =>
  !!profileEmail && k.email.toLowerCase() === profileEmail.toLowerCase();

export function expiryText(k: GpgKeyInfo): string {
  if (!k.expires) return "never expires";
  const when = new Date(Number(k.expires) * 1000);
  return Number.isFinite(when.getTime()) ? `expires ${when.toISOString().slice(0, 10)}` : `expires ${k.expires}`;
}
