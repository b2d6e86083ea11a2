// The pull-request templates a repository keeps in the places GitHub looks for one, read from
// the commit checked out.
import { invokeCommand } from "../../core/client";
import type { FileContent } from "../browse/files";

export interface PrTemplate {
  path: string;
  name: string;
  text: string;
}

export const PR_TEMPLATE_PATHS = [
  ".github/pull_request_template.md",
  ".github/PULL_REQUEST_TEMPLATE.md",
  "pull_request_template.md",
  "PULL_REQUEST_TEMPLATE.md",
  "docs/pull_request_template.md",
  "docs/PULL_REQUEST_TEMPLATE.md",
];

// A missing file is no template; an unborn branch has none at all.
export async function loadPrTemplates(repoId: string): Promise<PrTemplate[]> {
  const head = await invokeCommand<{ oid: string } | null>("get_head_commit", { repoId }).catch(() => null);
  if (!head?.oid) return [];
  const read = await Promise.all(
    PR_TEMPLATE_PATHS.map((filePath) =>
      invokeCommand<FileContent>("get_file_at_commit", { repoId, commitOid: head.oid, filePath }).catch(() => null),
    ),
  );
  const out: PrTemplate[] = [];
  read.forEach((c, i) => {
    if (c?.content_type === "text" && c.text_content !== null) out.push({ path: PR_TEMPLATE_PATHS[i], name: PR_TEMPLATE_PATHS[i], text: c.text_content });
  });
  return out;
}
