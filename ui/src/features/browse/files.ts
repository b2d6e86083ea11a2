// Pure helpers of the commit file browser and the image diff: sizes, the folder tree of a
// commit's files, and what kind of view a path gets.

export interface FileContent {
  path: string;
  content_type: "text" | "image" | "binary" | string;
  text_content: string | null;
  base64_content: string | null;
  mime_type: string | null;
  size: number;
}
export interface FileTreeEntry {
  path: string;
  name: string;
  size: number;
}

export function formatFileSize(bytes: number): string {
  const n = Math.abs(bytes);
  if (n < 1024) return `${n} B`;
  if (n < 1024 * 1024) return `${(n / 1024).toFixed(1)} KB`;
  return `${(n / (1024 * 1024)).toFixed(1)} MB`;
}

// The size of one side of an image diff: a missing or empty side has none.
export function imageSideSize(bytes: number | null | undefined): string {
  return bytes ? formatFileSize(bytes) : "none";
}

// "+2.0 KB", "-512 B", or "0 B"; with how it reads.
export function sizeChange(before: number, after: number): { text: string; kind: "increase" | "decrease" | "unchanged" } {
  const d = after - before;
  if (d === 0) return { text: "0 B", kind: "unchanged" };
  return { text: `${d > 0 ? "+" : "-"}${formatFileSize(d)}`, kind: d > 0 ? "increase" : "decrease" };
}

const IMAGE_EXTENSIONS = new Set(["png", "jpg", "jpeg", "gif", "webp", "bmp", "ico", "svg", "tif", "tiff", "avif"]);
const MARKDOWN_EXTENSIONS = new Set(["md", "markdown", "mdx"]);

function extension(path: string): string {
  const name = path.slice(path.lastIndexOf("/") + 1);
  const dot = name.lastIndexOf(".");
  return dot <= 0 ? "" : name.slice(dot + 1).toLowerCase();
}
export const isImagePath = (path: string) => IMAGE_EXTENSIONS.has(extension(path));
export const isMarkdownPath = (path: string) => MARKDOWN_EXTENSIONS.has(extension(path));

export interface TreeNode {
  name: string;
  path: string;
  folder: boolean;
  size: number;
  children: TreeNode[];
}

// The paths folded into folders; in each folder the sub-folders first, then the files, each by
// name in the locale's order.
export function buildTree(entries: readonly FileTreeEntry[]): TreeNode[] {
  const root: TreeNode = { name: "", path: "", folder: true, size: 0, children: [] };
  for (const e of entries) {
    const parts = e.path.split("/");
    let at = root;
    parts.forEach((part, i) => {
      const path = parts.slice(0, i + 1).join("/");
      const last = i === parts.length - 1;
      let next = at.children.find((c) => c.name === part && c.folder === !last);
      if (!next) {
        next = { name: part, path, folder: !last, size: last ? e.size : 0, children: [] };
        at.children.push(next);
      }
      at = next;
    });
  }
  const sort = (nodes: TreeNode[]) => {
    nodes.sort((a, b) => (a.folder !== b.folder ? (a.folder ? -1 : 1) : a.name.localeCompare(b.name)));
    nodes.forEach((n) => sort(n.children));
  };
  sort(root.children);
  return root.children;
}

// The rows shown: every node whose folders are all open, with its depth.
export function visibleRows(nodes: readonly TreeNode[], open: ReadonlySet<string>, depth = 0): { node: TreeNode; depth: number }[] {
  return nodes.flatMap((n) => [{ node: n, depth }, ...(n.folder && open.has(n.path) ? visibleRows(n.children, open, depth + 1) : [])]);
}

export function dataUrl(c: FileContent | null, fallbackMime = "image/png"): string | null {
  if (!c || !c.base64_content) return null;
  return `data:${c.mime_type ?? fallbackMime};base64,${c.base64_content}`;
}
