// The patch operations of the history view: a commit saved as a patch file, the commits after
// one saved into a folder, and a patch file applied. The file or folder comes from the native
// dialog; where the shell has none (a browser on the loopback server) the page asks for the path.
import { requestPath } from "../../core/pathPrompt";
import type { GraphOps, Invoke, OpsFeedback } from "./actions";

type PickKind = "save" | "open" | "folder";

async function pickPath(invoke: Invoke, kind: PickKind, title: string, defaultPath?: string): Promise<string | null> {
  try {
    const options = { title, defaultPath, directory: kind === "folder", multiple: false };
    const picked = await invoke<string | string[] | null>(kind === "save" ? "plugin:dialog|save" : "plugin:dialog|open", { options });
    return (Array.isArray(picked) ? picked[0] : picked) ?? null;
  } catch {
    return requestPath(title, async (path) => ({ value: path }), kind === "folder" ? "Folder path" : "File path");
  }
}

export function patchOps(
  invoke: Invoke,
  report: (e: unknown) => void,
  feedback: OpsFeedback,
): Pick<GraphOps, "createPatch" | "createPatchRange" | "applyPatch"> {
  return {
    async createPatch(repoId, commitOid, suggestedName) {
      const outputPath = await pickPath(invoke, "save", "Save patch", `${suggestedName}.patch`);
      if (!outputPath) return false;
      try {
        const written = await invoke<string>("create_patch", { repoId, commitOid, outputPath });
        feedback.notify?.("success", "Patch created", written ?? outputPath);
        return true;
      } catch (e) {
        report(e);
        return false;
      }
    },
    async createPatchRange(repoId, fromCommitOid) {
      const outputDir = await pickPath(invoke, "folder", "Folder for the patches");
      if (!outputDir) return null;
      try {
        const files = (await invoke<string[]>("create_patch_range", { repoId, fromCommitOid, outputDir })) ?? [];
        feedback.notify?.("success", "Patches created", `${files.length} ${files.length === 1 ? "file" : "files"} in ${outputDir}`);
        return files;
      } catch (e) {
        report(e);
        return null;
      }
    },
    async applyPatch(repoId) {
      const patchPath = await pickPath(invoke, "open", "Apply patch");
      if (!patchPath) return null;
      try {
        const text = await invoke<string>("apply_patch", { repoId, patchPath });
        feedback.notify?.("success", "Patch applied", text?.trim() || patchPath);
        return { success: true, text };
      } catch (e) {
        report(e);
        return null;
      }
    },
  };
}
