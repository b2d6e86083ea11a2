// The conflict editor for the file the staging panel opened, in place of the repository view.
import { useEffect } from "react";
import { useAppStore } from "../../core/appStore";
import { useUiStore } from "../../core/uiStore";
import { ConflictEditor } from "./ConflictEditor";
import { ModifyDeleteConflict } from "./ModifyDeleteConflict";

export interface ConflictFile {
  path: string;
  content: string | null;
  rerereResolved?: boolean;
  // a modify/delete conflict: the side that deleted the file
  deletedBy?: "us" | "them";
}

const isConflictFile = (f: unknown): f is ConflictFile =>
  !!f &&
  typeof (f as ConflictFile).path === "string" &&
  (typeof (f as ConflictFile).content === "string" || (f as ConflictFile).deletedBy !== undefined);

export function ConflictEditorHost() {
  const file = useUiStore((s) => s.conflictFile);
  // The file belongs to the repository it was opened in: applying it in another one would write
  // that repository's file with this one's text.
  useEffect(
    () =>
      useAppStore.subscribe((s, prev) => {
        if (s.currentRepo?.id !== prev.currentRepo?.id) useUiStore.getState().setConflictFile(null);
      }),
    [],
  );
  if (!isConflictFile(file)) return null;
  const close = () => useUiStore.getState().setConflictFile(null);
  if (file.deletedBy)
    return <ModifyDeleteConflict key={file.path} filePath={file.path} deletedBy={file.deletedBy} content={file.content} onClose={close} onResolved={close} />;
  return (
    <ConflictEditor
      key={file.path}
      filePath={file.path}
      initialContent={file.content ?? ""}
      rerereResolved={!!file.rerereResolved}
      onClose={close}
      onResolved={close}
    />
  );
}
