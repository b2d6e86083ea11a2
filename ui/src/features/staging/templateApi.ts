// The template commands; views take this as a property so tests and previews can pass their own.
import { invokeCommand } from "../../core/client";
import type { BranchTemplate, CommitTemplate } from "./types";

export interface TemplateApi {
  getCommitTemplates(): Promise<CommitTemplate[]>;
  createCommitTemplate(name: string, template: string, category: string): Promise<unknown>;
  updateCommitTemplate(id: string, name: string, template: string, category: string): Promise<unknown>;
  deleteCommitTemplate(id: string): Promise<unknown>;
  getBranchTemplates(): Promise<BranchTemplate[]>;
  createBranchTemplate(name: string, pattern: string): Promise<unknown>;
  deleteBranchTemplate(id: string): Promise<unknown>;
}

export const templateApi: TemplateApi = {
  getCommitTemplates: () => invokeCommand<CommitTemplate[]>("get_commit_templates", {}),
  createCommitTemplate: (name, template, category) => invokeCommand("create_commit_template", { name, template, category }),
  updateCommitTemplate: (id, name, template, category) =>
    invokeCommand("update_commit_template", { id, name, template, category }),
  deleteCommitTemplate: (id) => invokeCommand("delete_commit_template", { id }),
  getBranchTemplates: () => invokeCommand<BranchTemplate[]>("get_branch_templates", {}),
  createBranchTemplate: (name, pattern) => invokeCommand("create_branch_template", { name, pattern }),
  deleteBranchTemplate: (id) => invokeCommand("delete_branch_template", { id }),
};
