// A repository-relative path as a .gitignore pattern that matches exactly that one file.
//
// Without escaping, a file named "a[1].txt" or "*.log" would become a glob that matches other
// files (or not itself), and a name without a slash would match at any depth.
export function gitignorePatternForPath(path: string): string | null {
  const rel = path.replace(/^\/+/, "");
  // A line break cannot be written into a pattern line.
  if (rel === "" || /[\r\n]/.test(rel)) return null;
  let escaped = rel.replace(/[\\*?[\]]/g, (c) => `\\${c}`);
  // Trailing blanks are dropped by git unless escaped.
  escaped = escaped.replace(/ +$/, (spaces) => spaces.replace(/ /g, "\\ "));
  // The leading slash anchors the pattern at the repository root; it also keeps a leading "!"
  // or "#" from reading as negation or comment.
  return `/${escaped}`;
}
