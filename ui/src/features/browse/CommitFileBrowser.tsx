// Every file of a commit as a folder tree, and the selected file: its text with line numbers,
// a markdown preview, an image, or a note for binary content.
import { useEffect, useMemo, useRef, useState } from "react";
import { invokeCommand } from "../../core/client";
import type { SanitizedHtml } from "../../core/sanitize";
import { Icon } from "../../views/shared/icons";
import { OutsideHtml } from "../../views/shared/OutsideHtml";
import { Spinner } from "../../views/shared/Spinner";
import { LineContent } from "../staging/LineContent";
import { shikiTokenizer } from "../staging/shikiTokenizer";
import type { SyntaxToken } from "../staging/wordDiff";
import { buildTree, dataUrl, formatFileSize, isImagePath, isMarkdownPath, visibleRows, type FileContent, type FileTreeEntry } from "./files";
import { fileLines, tokenizeFile } from "./fileTokens";
import { useEscapeClose } from "../../views/shared/useEscapeClose";
import styles from "./Browse.module.css";

export function CommitFileBrowser({
  repoId,
  commitOid,
  commitMessage,
  onClose,
}: {
  repoId: string;
  commitOid: string;
  commitMessage: string;
  onClose(): void;
}) {
  const [entries, setEntries] = useState<FileTreeEntry[] | null>(null);
  const [open, setOpen] = useState<Set<string>>(new Set());
  const [selected, setSelected] = useState<string | null>(null);
  const [content, setContent] = useState<FileContent | null>(null);
  const [loadingFile, setLoadingFile] = useState(false);
  const [mdMode, setMdMode] = useState<"preview" | "source">("preview");
  const [markdown, setMarkdown] = useState<SanitizedHtml | null>(null);
  const [tokens, setTokens] = useState<(SyntaxToken[] | null)[] | null>(null);
  const live = useRef(true);
  // Which selection answers may still land: a file chosen before the current one is dropped
  // when its content or colours arrive late.
  const selection = useRef(0);

  useEffect(() => {
    live.current = true;
    invokeCommand<FileTreeEntry[]>("get_commit_file_tree", { repoId, commitOid }).then(
      (list) => live.current && setEntries(list ?? []),
      () => live.current && setEntries([]),
    );
    return () => {
      live.current = false;
    };
  }, [repoId, commitOid]);
  useEscapeClose(onClose);

  const tree = useMemo(() => buildTree(entries ?? []), [entries]);
  const rows = useMemo(() => visibleRows(tree, open), [tree, open]);
  const lines = useMemo(() => (content?.content_type === "text" ? fileLines(content.text_content ?? "") : []), [content]);

  const select = (path: string) => {
    const mine = ++selection.current;
    const current = () => live.current && selection.current === mine;
    setSelected(path);
    setContent(null);
    setMarkdown(null);
    setTokens(null);
    setMdMode("preview");
    setLoadingFile(true);
    invokeCommand<FileContent>("get_file_at_commit", { repoId, commitOid, filePath: path })
      .then(async (c) => {
        if (!current()) return;
        setContent(c);
        setLoadingFile(false);
        if (c?.content_type !== "text") return;
        const text = c.text_content ?? "";
        tokenizeFile(path, fileLines(text), shikiTokenizer).then(
          (t) => current() && setTokens(t),
          (e: unknown) => console.error("syntax highlighting failed", e),
        );
        if (isMarkdownPath(path)) {
          // the renderer is loaded the first time a markdown file is shown
          const { renderMarkdown } = await import("./markdown");
          if (current()) setMarkdown(renderMarkdown(text));
        }
      })
      .catch(() => current() && setLoadingFile(false));
  };

  const body = () => {
    if (!selected) return <div className={styles.empty}>Choose a file.</div>;
    if (loadingFile)
      return (
        <div className={styles.empty}>
          <Spinner size={14} /> Loading…
        </div>
      );
    if (!content) return <div className={styles.empty}>The file could not be read.</div>;
    if (content.content_type === "text") {
      if (isMarkdownPath(selected) && mdMode === "preview" && markdown !== null)
        return <OutsideHtml className={styles.markdown} testId="markdown-preview" html={markdown} />;
      return (
        <table className={styles.code} data-testid="file-text" data-highlighted={tokens ? "true" : "false"}>
          <tbody>
            {lines.map((l, i) => {
              const t = tokens?.[i];
              return (
                <tr key={i}>
                  <td className={styles.lineNo}>{i + 1}</td>
                  <td>
                    <LineContent text={l} entry={t ? { syntaxTokens: t, wordDiffTokens: null } : undefined} />
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      );
    }
    const url = isImagePath(selected) || content.content_type === "image" ? dataUrl(content) : null;
    if (url)
      return (
        <div className={styles.image}>
          <img src={url} alt={selected} />
        </div>
      );
    return (
      <div className={`${styles.empty} ${styles.binary}`} data-testid="binary-file">
        <Icon name="file" size={32} />
        <span>Binary file ({formatFileSize(content.size)})</span>
      </div>
    );
  };

  return (
    <div className={styles.root} data-testid="file-browser">
      <div className={styles.header}>
        <span className={styles.title}>Files at</span>
        <code>{commitOid.slice(0, 7)}</code>
        <span className={styles.muted}>{commitMessage}</span>
        <span style={{ flex: 1 }} />
        <button className="btn btn-ghost" aria-label="Close file browser" title="Close (Esc)" onClick={onClose}>
          ✕
        </button>
      </div>
      <div className={styles.body}>
        <div className={styles.side}>
          <div className={styles.sideHeader}>Files ({entries?.length ?? 0})</div>
          {entries === null ? (
            <div className={styles.empty}>
              <Spinner size={14} /> Loading…
            </div>
          ) : (
            rows.map(({ node, depth }) => (
              <button
                key={node.path}
                className={`${styles.row} ${selected === node.path ? styles.selected : ""}`}
                style={{ paddingLeft: 8 + 16 * depth + (node.folder ? 0 : 16) }}
                data-testid="tree-row"
                data-path={node.path}
                onClick={() => {
                  if (!node.folder) return select(node.path);
                  const next = new Set(open);
                  if (next.has(node.path)) next.delete(node.path);
                  else next.add(node.path);
                  setOpen(next);
                }}
              >
                {node.folder ? (open.has(node.path) ? "▾ " : "▸ ") : ""}
                {node.name}
              </button>
            ))
          )}
        </div>
        <div className={styles.content}>
          {selected && (
            <div className={styles.contentHeader}>
              <span>{selected}</span>
              {content?.content_type === "text" && isMarkdownPath(selected) && (
                <>
                  <button className={`btn ${mdMode === "preview" ? "btn-secondary" : "btn-ghost"}`} onClick={() => setMdMode("preview")}>
                    Preview
                  </button>
                  <button className={`btn ${mdMode === "source" ? "btn-secondary" : "btn-ghost"}`} onClick={() => setMdMode("source")}>
                    Source
                  </button>
                </>
              )}
              <span style={{ flex: 1 }} />
              {content && <span className={styles.muted}>{formatFileSize(content.size)}</span>}
            </div>
          )}
          {body()}
        </div>
      </div>
    </div>
  );
}
