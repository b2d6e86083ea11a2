// A changed image: the old and the new version side by side, or one over the other with an
// opacity slider, with their sizes and the change.
import { useEffect, useState } from "react";
import { invokeCommand } from "../../core/client";
import { Spinner } from "../../views/shared/Spinner";
import { dataUrl, imageSideSize, sizeChange, type FileContent } from "./files";
import styles from "./Browse.module.css";

export function ImageDiffViewer({
  repoId,
  filePath,
  oldCommitOid,
  newCommitOid,
  onClose,
}: {
  repoId: string;
  filePath: string;
  oldCommitOid: string | null;
  newCommitOid: string | null;
  onClose?(): void;
}) {
  const [sides, setSides] = useState<{ old: FileContent | null; new: FileContent | null } | null>(null);
  const [mode, setMode] = useState<"side-by-side" | "overlay">("side-by-side");
  const [slider, setSlider] = useState(50);

  useEffect(() => {
    let live = true;
    setSides(null);
    const read = (oid: string | null) =>
      oid ? invokeCommand<FileContent>("get_file_at_commit", { repoId, commitOid: oid, filePath }).catch(() => null) : Promise.resolve(null);
    void Promise.all([read(oldCommitOid), read(newCommitOid)]).then(([o, n]) => live && setSides({ old: o, new: n }));
    return () => {
      live = false;
    };
  }, [repoId, filePath, oldCommitOid, newCommitOid]);

  if (!sides)
    return (
      <div className={styles.empty}>
        <Spinner size={14} /> Loading images…
      </div>
    );
  const oldUrl = sides.old?.content_type === "image" ? dataUrl(sides.old) : null;
  const newUrl = sides.new?.content_type === "image" ? dataUrl(sides.new) : null;
  const change = sizeChange(sides.old?.size ?? 0, sides.new?.size ?? 0);
  const sizes = (
    <span data-testid="image-size-change">
      {imageSideSize(sides.old?.size)} → {imageSideSize(sides.new?.size)}{" "}
      <span className={change.kind === "increase" ? styles.increase : change.kind === "decrease" ? styles.decrease : ""}>({change.text})</span>
    </span>
  );
  return (
    <div className={styles.root} data-testid="image-diff">
      <div className={styles.header}>
        <span className={styles.title}>{filePath.slice(filePath.lastIndexOf("/") + 1)}</span>
        <span className={styles.muted}>{sizes}</span>
        <span style={{ flex: 1 }} />
        {oldUrl && newUrl && (
          <>
            <button className={`btn ${mode === "side-by-side" ? "btn-secondary" : "btn-ghost"}`} onClick={() => setMode("side-by-side")}>
              Side by side
            </button>
            <button className={`btn ${mode === "overlay" ? "btn-secondary" : "btn-ghost"}`} onClick={() => setMode("overlay")}>
              Overlay
            </button>
          </>
        )}
        {onClose && (
          <button className="btn btn-ghost" aria-label="Close image diff" onClick={onClose}>
            ✕
          </button>
        )}
      </div>
      {!oldUrl && !newUrl && (sides.old?.content_type === "binary" || sides.new?.content_type === "binary") ? (
        <div className={styles.empty}>
          This file is a binary format and cannot be displayed as an image.
          {sides.new?.mime_type || sides.old?.mime_type ? ` Type: ${sides.new?.mime_type ?? sides.old?.mime_type}` : ""}
        </div>
      ) : mode === "overlay" && oldUrl && newUrl ? (
        <div>
          <div className={styles.overlayStack}>
            <img src={oldUrl} alt="before" style={{ opacity: 1 - slider / 100 }} />
            <img src={newUrl} alt="after" style={{ opacity: slider / 100 }} />
          </div>
          <label style={{ display: "flex", gap: 8, justifyContent: "center", fontSize: 12 }}>
            <input type="range" min={0} max={100} value={slider} aria-label="Opacity of the new version" onChange={(e) => setSlider(Number(e.target.value))} />
            {slider}%
          </label>
        </div>
      ) : (
        <div className={styles.panes}>
          <div className={styles.pane}>
            <span className={styles.muted}>{oldCommitOid ? "Before" : "No earlier version"}</span>
            {oldUrl ? <img src={oldUrl} alt="before" /> : <span className={styles.muted}>Not present</span>}
          </div>
          <div className={styles.pane}>
            <span className={styles.muted}>{newCommitOid ? "After" : "No later version"}</span>
            {newUrl ? <img src={newUrl} alt="after" /> : <span className={styles.muted}>File deleted in this commit</span>}
          </div>
        </div>
      )}
    </div>
  );
}
