// The variables of an action's command: "${NAME}", letters, digits and underscores.
export const BUILTIN_VARIABLES = ["BRANCH", "COMMIT", "REPO_PATH"] as const;

export function commandVariables(command: string): string[] {
  const seen: string[] = [];
  for (const m of command.matchAll(/\$\{([A-Za-z0-9_]+)\}/g)) if (!seen.includes(m[1])) seen.push(m[1]);
  return seen;
}

export function customVariables(command: string): string[] {
  return commandVariables(command).filter((v) => !(BUILTIN_VARIABLES as readonly string[]).includes(v));
}
